#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include "../catalog/CatalogFixture.h"
#include "catalog/Build.h"
#include "common/error.h"
#include "reports/ReleasesReporter.h"
#include "updates/MUInstalledDB.h"
#include "updates/MicroUpdateManager.h"
#include "updates/MicroUpdatePatch.h"

namespace {

namespace pt = boost::posix_time;
using namespace xml;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Product "p": R1 12.1 installed (with API versions), R2 12.2 an update of it,
// R3 11.0 older than the installed one; product "q": Q1 not installed.
std::string catalogXml()
{
    return vendors(entry("product", "p", "p.inf3") + entry("product", "q", "q.inf3"));
}

class ReleasesReporterTest : public ::testing::Test {
protected:
    CatalogDir src;
    TempDir home;
    std::unique_ptr<BuildManager> bm;
    std::unique_ptr<MUInstalledDB> db;

    void SetUp() override
    {
        src.file("products.inf3", catalogXml());
        src.file("p.inf3",
                 product("p",
                         release("R1", "12.1",
                                 "whp_api_version=\"3\" dispatcher_api_version=\"1.2\"",
                                 build("CentOS", "7", "x86_64", "", "p/12.1/build-centos7.inf3") +
                                     build("Debian", "12", "x86_64", "", "build-debian.inf3")) +
                             release("R2", "12.2") + release("R3", "11.0")));
        src.file("q.inf3", product("q", release("Q1", "1.0"), "q-core"));
        bm = src.load();
        for (const std::shared_ptr<Release>& r : bm->getReleases())
            r->checkStateFor(r->product->id == "p" ? "12.1" : "", centos());
        db.reset(new MUInstalledDB(home / "mu.xml", home / "summary"));
        xmlOutput = false;
        xmlStatusPrefix.clear();
    }
    void TearDown() override { xmlOutput = false; }

    std::string print(const Reporter& r)
    {
        std::ostringstream out;
        r.put(out);
        return out.str();
    }

    // The XML listing parsed back; fails the test when it is not one line of
    // well-formed XML.
    std::unique_ptr<TiXmlDocument> parse(const std::string& text)
    {
        EXPECT_EQ(text.size() - 1, text.find('\n')) << text;
        std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument);
        doc->Parse(text.c_str());
        EXPECT_FALSE(doc->Error()) << text;
        return doc;
    }
};

TEST_F(ReleasesReporterTest, TextListsEveryReleaseWithItsTier)
{
    // Hidden from the listing: the tier goes, the release stays.
    bm->findRelease("R2")->hide_policy = HIDE_IN_QUERY | HIDE_NONFILTERED;
    bm->findRelease("Q1")->display_tag = "beta";
    EXPECT_EQ("---  prod_id  release_id  (description) (branch) ---\n"
              "p R1 (Release R1) (currently installed)\n"
              "p R2 (Release R2)\n"
              "p R3 (Release R3) (stable)\n"
              "q Q1 (Release Q1) (beta)\n",
              print(ReleasesReporter(0, "", "", bm.get(), nullptr, 0, [](const std::string& id) {
                  return id == "q";
              })));
}

TEST_F(ReleasesReporterTest, XmlListsSelectedProductsWithActions)
{
    xmlOutput = true;
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><releases>"
                     "<release id=\"R1\" action=\"up2date\"><description>Release R1</description>"
                     "<version>12.1</version><whp_api_version>3</whp_api_version>"
                     "<dispatcher_api_version>1.2</dispatcher_api_version></release>"
                     "<release id=\"R2\" action=\"update\"><description>Release R2</description>"
                     "<version>12.2</version></release>"
                     "<release id=\"R3\" action=\"none\"><description>Release R3</description>"
                     "<version>11.0</version></release>"
                     "</releases></quillomat>\n",
              print(ReleasesReporter(0, "", "", bm.get(), nullptr, 0,
                                     [](const std::string& id) { return id == "p"; }, db.get())));
}

TEST_F(ReleasesReporterTest, UpdateModeDropsUp2dateAndWritesGrade)
{
    xmlOutput = true;
    bm->findRelease("R2")->micro_update_available = true;
    bm->findRelease("R3")->component_upgrade_available = true;
    auto doc = parse(print(ReleasesReporter(0, "", "", bm.get(), nullptr, 1, ProductSelection(), db.get())));
    std::string seen;
    for (TiXmlElement* e = doc->RootElement()->FirstChildElement("releases")->FirstChildElement("release");
         e; e = e->NextSiblingElement("release")) {
        const char* grade = e->Attribute("update_grade");
        seen += std::string(e->Attribute("id")) + "=" + (grade ? grade : "-") + " ";
    }
    EXPECT_EQ("R2=minor R3=major Q1=- ", seen);
}

TEST_F(ReleasesReporterTest, InstalledReleaseShowsPatchesAndLastUpdate)
{
    xmlOutput = true;
    const pt::ptime releaseTime(pt::time_from_string("2024-03-01 10:00:00"));
    const pt::ptime patchTime(pt::time_from_string("2024-03-05 08:30:15.250000"));
    const struct {
        const char* name;
        pt::ptime releaseAt;
        pt::ptime patchAt;
        const char* expected; // last_update, or null for none
    } cases[] = {
        {"both real, patch later", releaseTime, patchTime, "2024-Mar-05 08:30:15.250000"},
        {"both real, release later", patchTime + pt::hours(24), releaseTime,
         "2024-Mar-06 08:30:15.250000"},
        {"release unknown", pt::ptime(pt::not_a_date_time), releaseTime, "2024-Mar-01 10:00:00"},
        {"both special", pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin), nullptr},
    };
    for (const auto& c : cases) {
        MUInstalledDB local(home / (std::string(c.name) + ".xml"), home / "s");
        MUInstalledDB::InstalledProduct& rec = local.prod("p", "12.1", c.releaseAt);
        rec.installedAt = c.releaseAt;
        rec.patches.push_back({Version("3"), "ts", c.patchAt});
        MicroUpdateManager mu(nullptr, nullptr);
        mu.productPatches("p", "12.1").patches.insert(
            std::make_shared<MUPatch>("p", "12.1", "4", "20240310", true, false, "hotfix"));
        mu.productPatches("p", "12.1").patches.insert(
            std::make_shared<MUPatch>("p", "12.1", "5", "", false, true, ""));
        auto doc = parse(print(ReleasesReporter(0, "", "", bm.get(), &mu, 0, ProductSelection(), &local)));
        TiXmlElement* r1 = doc->RootElement()->FirstChildElement("releases")->FirstChildElement("release");
        ASSERT_TRUE(r1) << c.name;
        EXPECT_STREQ("3", r1->Attribute("installed_patch")) << c.name;
        EXPECT_STREQ("5", r1->Attribute("available_patch")) << c.name;
        if (c.expected)
            EXPECT_STREQ(c.expected, r1->Attribute("last_update")) << c.name;
        else
            EXPECT_EQ(nullptr, r1->Attribute("last_update")) << c.name;
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        r1->FirstChildElement("patches")->Accept(&printer);
        EXPECT_EQ("<patches><patch version=\"4\" timestamp=\"20240310\" type=\"hotfix\" security=\"true\" />"
                  "<patch version=\"5\" forced=\"true\" /></patches>",
                  std::string(printer.CStr()))
            << c.name;
    }
}

TEST_F(ReleasesReporterTest, InstalledReleaseWithoutPatchesOrManager)
{
    xmlOutput = true;
    MicroUpdateManager mu(nullptr, nullptr);
    std::string withManager = print(ReleasesReporter(0, "", "", bm.get(), &mu, 0, ProductSelection(), db.get()));
    EXPECT_NE(std::string::npos, withManager.find("<release id=\"R1\" action=\"up2date\"><patches />"))
        << withManager;
    std::string without = print(ReleasesReporter(0, "", "", bm.get(), nullptr, 0, ProductSelection(), db.get()));
    EXPECT_EQ(std::string::npos, without.find("patches")) << without;
    EXPECT_EQ(std::string::npos, without.find("available_patch")) << without;
}

TEST_F(ReleasesReporterTest, ServerTextsAreEscaped)
{
    CatalogDir other;
    other.file("products.inf3", vendors(entry("product", "p", "p.inf3")));
    other.file("p.inf3", product("p", "<release id=\"R1\" name=\"A &lt;b&gt; &amp; &quot;c&quot;\" "
                                      "version=\"1.0\" upgrade_allowed_from=\"0.1\">" +
                                          centos7() + "</release>"));
    auto catalog = other.load();
    catalog->getReleases().front()->checkStateFor("", centos());
    xmlOutput = true;
    std::string text = print(ReleasesReporter(0, "", "", catalog.get(), nullptr, 0, ProductSelection(), db.get()));
    EXPECT_NE(std::string::npos, text.find("<description>A &lt;b&gt; &amp; &quot;c&quot;</description>"))
        << text;
    auto doc = parse(text);
    EXPECT_STREQ("A <b> & \"c\"", doc->RootElement()
                                      ->FirstChildElement("releases")
                                      ->FirstChildElement("release")
                                      ->FirstChildElement("description")
                                      ->GetText());
}

TEST_F(ReleasesReporterTest, EmptyCatalogTable)
{
    CatalogDir other;
    other.file("products.inf3", vendors(""));
    auto empty = other.load();
    const struct {
        bool xml;
        int mode;
        std::string expected;
    } cases[] = {
        {false, 0, "\nERROR: There are no suitable product versions\n"},
        {false, 1, "\nThere are no updates. You have up-to-date versions of installed components\n"},
        {true, 0, DECL + "<quillomat status=\"error\" error_message=\"There are no suitable product versions\" />\n"},
        {true, 1, DECL + "<quillomat status=\"ok\" error_message=\"There are no updates. You have up-to-date "
                         "versions of installed components\" />\n"},
    };
    for (const auto& c : cases) {
        xmlOutput = c.xml;
        EXPECT_EQ(c.expected, print(ReleasesReporter(0, "", "", empty.get(), nullptr, c.mode)));
    }
}

TEST_F(ReleasesReporterTest, OsListOfSelectedReleases)
{
    bm->findRelease("R1")->selected = true;
    bm->findRelease("Q1")->selected = true;
    bm->findRelease("Q1")->addBuild(std::make_shared<Build>(bm->findRelease("Q1"), "Linux",
                                                             "RedHatEnterprise", "8", "x86_64", "", "",
                                                             "a/b/q.inf3", ""));
    EXPECT_EQ("      CentOS7: build-centos7.inf3\n"
              "     Debian12: build-debian.inf3\n"
              "      CentOS7: build.inf3\n"
              "RedHatEnterprise8: q.inf3\n",
              print(OSListReporter(0, "", "", bm.get())));
    xmlOutput = true;
    std::ostringstream out;
    try {
        OSListReporter(0, "", "", bm.get()).put(out);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(ERR_USER, e.e_class);
        EXPECT_EQ("You cannot use the options --enable-xml-output and --show-os-list at once.",
                  e.lines.front());
    }
    EXPECT_EQ("", out.str());
}

TEST_F(ReleasesReporterTest, MissingCatalogIsInternalError)
{
    EXPECT_THROW(print(ReleasesReporter(0, "", "", nullptr, nullptr, 0)), error);
    EXPECT_THROW(print(OSListReporter(0, "", "", nullptr)), error);
}

} // namespace
