#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>

#include <tinyxml.h>

#include "../packages/RepositoryFixture.h"
#include "common/error.h"
#include "components/InstTypesData.h"
#include "reports/PackagesReporter.h"
#include "reports/ReportError.h"
#include "common/ReportStorage.h"

namespace {

using fixtures::RepoBuilder;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

std::string print(const Reporter& r)
{
    std::ostringstream out;
    r.put(out);
    return out.str();
}

// A typical resolved set: an install, an upgrade, a kernel, a build package,
// a remover that names its victim, and a rename that removes the old name.
class PackagesReporterTest : public ::testing::Test {
protected:
    RepoBuilder b;
    cpkgs_t list;

    void SetUp() override
    {
        b.installed("panel", "1.0-1");
        b.installed("oldlib", "0.9-1");
        b.installed("victim", "1.0-1");
        list.push_back(b.offered("zeta", "2.0-3"));
        list.push_back(b.offered("panel", "1.1-2"));
        list.push_back(b.offered("alpha", "1.0-1", "noarch"));
        list.push_back(b.offered("newlib", "1.0-1").obsoletes("oldlib"));
        list.push_back(b.build("kernel-plugin", "3.0-1").provides("kernel = 3.0"));
        list.push_back(b.build("panel-build", "5.0-1"));
        list.push_back(b.add("dummy_obsoleter_victim", "1", "", Package::DUMMY).obsoletes("victim"));
        for (const Package* p : list)
            const_cast<Package*>(p)->size = 1000;
        xmlOutput = false;
    }
};

TEST_F(PackagesReporterTest, TextSortsByKindThenName)
{
    EXPECT_EQ("  1. [I] alpha-1.0-1.noarch\n"
              "  2. [I] kernel-plugin-3.0-1.x86_64\n"
              "  3. [I] newlib-1.0-1.x86_64\n"
              "  4. [I] panel-build-5.0-1.x86_64\n"
              "  5. [I] zeta-2.0-3.x86_64\n"
              "  6. [U] panel-1.1-2.x86_64\n"
              "  7. [R] oldlib-0.9-1.x86_64\n"
              "  8. [R] victim-1.0-1.x86_64\n"
              "Note: new kernel installation required\n",
              print(PackagesReporter(0, "", "", &list, &b.repo, false)));
}

TEST_F(PackagesReporterTest, XmlGroupsAndCountsRemovals)
{
    xmlOutput = false; // the reporter's own flag decides
    std::string text = print(PackagesReporter(0, "", "", &list, &b.repo, true));
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><packages>"
                     "<system_packages install_num=\"3\" upgrade_num=\"1\" remove_num=\"2\" bytes=\"4000\">"
                     "<package action=\"install\" name=\"alpha\" version=\"1.0\" release=\"1\" arch=\"noarch\" size=\"1000\" />"
                     "<package action=\"install\" name=\"newlib\" version=\"1.0\" release=\"1\" arch=\"x86_64\" size=\"1000\" />"
                     "<package action=\"install\" name=\"zeta\" version=\"2.0\" release=\"3\" arch=\"x86_64\" size=\"1000\" />"
                     "<package action=\"upgrade\" name=\"panel\" version=\"1.1\" release=\"2\" arch=\"x86_64\" size=\"1000\" />"
                     "<package action=\"remove\" name=\"oldlib\" version=\"0.9\" release=\"1\" arch=\"x86_64\" size=\"0\" />"
                     "<package action=\"remove\" name=\"victim\" version=\"1.0\" release=\"1\" arch=\"x86_64\" size=\"0\" />"
                     "</system_packages>"
                     "<kernel_packages install_num=\"1\" bytes=\"1000\">"
                     "<package action=\"install\" name=\"kernel-plugin\" version=\"3.0\" release=\"1\" arch=\"x86_64\" size=\"1000\" />"
                     "</kernel_packages>"
                     "<build_packages install_num=\"1\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"1000\">"
                     "<package action=\"install\" name=\"panel-build\" version=\"5.0\" release=\"1\" arch=\"x86_64\" size=\"1000\" />"
                     "</build_packages></packages></quillomat>\n",
              text);
}

TEST_F(PackagesReporterTest, ByteSumsPastTwoGigabytes)
{
    cpkgs_t big = {b.offered("a", "1"), b.offered("b", "1"), b.offered("c", "1")};
    for (const Package* p : big)
        const_cast<Package*>(p)->size = INT32_MAX;
    TiXmlDocument doc;
    doc.Parse(print(PackagesReporter(0, "", "", &big, &b.repo, true)).c_str());
    ASSERT_FALSE(doc.Error());
    EXPECT_STREQ("6442450941", doc.RootElement()
                                   ->FirstChildElement("packages")
                                   ->FirstChildElement("system_packages")
                                   ->Attribute("bytes"));
}

TEST_F(PackagesReporterTest, NumberingAndEmptyListsTable)
{
    cpkgs_t many;
    for (int i = 0; i < 100; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%03d", i);
        many.push_back(b.offered(name, "1", ""));
    }
    std::string text = print(PackagesReporter(0, "", "", &many, &b.repo, false));
    EXPECT_EQ(0u, text.find("  1. [I] p000-1.noarch\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\n 10. [I] p009-1.noarch\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\n100. [I] p099-1.noarch\n")) << text;

    const std::string none = "No additional packages are required for installation of selected components.\n";
    cpkgs_t empty;
    cpkgs_t removers = {b.add("dummy_obsoleter_x", "1", "", Package::DUMMY)};
    EXPECT_EQ(none, print(PackagesReporter(0, "", "", &empty, &b.repo, false)));
    EXPECT_EQ(none, print(PackagesReporter(0, "", "", &removers, &b.repo, false)));
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><packages>"
                     "<system_packages install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\" />"
                     "<kernel_packages install_num=\"0\" bytes=\"0\" />"
                     "<build_packages install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\" />"
                     "</packages></quillomat>\n",
              print(PackagesReporter(0, "", "", &empty, &b.repo, true)));
    EXPECT_THROW(print(PackagesReporter(0, "", "", &empty, nullptr, false)), error);
}

TEST(InstallationTypesReporterTest, TextXmlAndNoProducts)
{
    InstTypesData data;
    data.add("p", "Panel <&\"> Pro", InstallationType("Typical", "Common set", InstallationType::DECLARED));
    data.add("p", "Panel <&\"> Pro", InstallationType("Custom", "Pick & choose", InstallationType::CUSTOM));
    xmlOutput = false;
    EXPECT_EQ("Installation types for Panel <&\"> Pro:\n    Typical - Common set\n    Custom - Pick & choose\n",
              print(InstallationTypesReporter(&data)));
    xmlOutput = true;
    std::string text = print(InstallationTypesReporter(&data));
    EXPECT_NE(std::string::npos, text.find("<installation_types><type name=\"Typical\" description=\"Common set\" />"
                                           "<type name=\"Custom\" description=\"Pick &amp; choose\" />"))
        << text;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error()) << text;
    TiXmlElement* product = doc.RootElement()->FirstChildElement("products")->FirstChildElement("product");
    EXPECT_STREQ("p", product->Attribute("id"));
    EXPECT_STREQ("Panel <&\"> Pro", product->Attribute("name"));
    xmlOutput = false;
    InstTypesData none;
    try {
        print(InstallationTypesReporter(&none));
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(ERR_USER, e.e_class);
    }
}

} // namespace

namespace {

TEST_F(PackagesReporterTest, ErrorReportKeepsTextListingInXmlRuns)
{
    xmlOutput = true;
    cpkgs_t one = {list[2]};
    setErrorReportPackages(one, &b.repo);
    xmlOutput = false;
    EXPECT_EQ("==== Packages ======================\n  1. [I] alpha-1.0-1.noarch\n",
              reportStorage().packagesSection);
    setErrorReportPackagesText("");
}

} // namespace
