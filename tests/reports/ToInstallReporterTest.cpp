/*
 * Checks the plain text that ToInstallReporter prints about the releases and components of a run.
 * SetUp() builds a small catalogue and component tree with different kinds of rows, among them a
 * release and a component whose queries fail. summary() renders both, and the tests take the text
 * apart by column width or compare it with the section kept for error reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "../catalog/CatalogFixture.h"
#include "../components/ComponentTreeFixture.h"
#include "common/error.h"
#include "reports/ReportError.h"
#include "common/ReportStorage.h"
#include "reports/ToInstallReporter.h"

namespace {

using namespace xml;

class ToInstallReporterTest : public ::testing::Test, public TreeFixture {
protected:
    CatalogDir src;
    std::unique_ptr<BuildManager> bm;

    void SetUp() override
    {
        src.file("products.inf3", vendors(entry("product", "p", "p.inf3") + entry("product", "q", "q.inf3")));
        src.file("p.inf3", product("p", release("R1", "12.1") + release("R2", "12.2") + release("R3", "11.0")));
        src.file("q.inf3", product("q", release("Q1", "1.0") + release("Q2", "2.0"), "q-core"));
        bm = src.load();
        // Classifies the releases with 12.1 installed for p and nothing for q: R1 is then the
        // installed one, R2 an update and R3, at 11.0, not installable. The values set by hand
        // below replace parts of this result, so they come after it.
        for (const std::shared_ptr<Release>& r : bm->getReleases())
            r->checkStateFor(r->product->id == "p" ? "12.1" : "", centos());
        bm->findRelease("R2")->selected = true;
        bm->findRelease("R3")->selected = true;
        // Not installable, but with a mode to show.
        bm->findRelease("R3")->update_mode = UM_INSTALL;
        // Never classified: its queries fail.
        bm->findRelease("Q2")->state = RS_NOT_CHECKED;
        bm->findRelease("Q2")->selected = true;

        QmComponent* a = top("alpha", S);
        a->requestLeave();
        a->installedVersion = a->availableVersion = "1.0";
        QmComponent* b = top("beta", U);
        b->requestLeave();
        b->installedVersion = "1.0";
        b->availableVersion = "2.0";
        top("gamma", I)->requestRemove();
        // Left unchecked and without a request, so its row shows an error where the mode would be.
        // epsilon comes after it to show that the table goes on.
        top("delta", QmComponent::NOT_CHECKED);
        top("epsilon", I)->requestInstall();
    }

    std::string summary()
    {
        std::ostringstream out;
        ToInstallReporter(0, "", "", bm.get(), &manager).put(out);
        return out.str();
    }
};

TEST_F(ToInstallReporterTest, ReleasesAndComponents)
{
    std::string text = summary();
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_GE(got.size(), 11u) << text;
    EXPECT_EQ("==== Releases ======================", got[0]);
    EXPECT_EQ("Installed p               R1              [up2date]", got[1]);
    EXPECT_EQ("Selected  p               R2              [update]", got[2]);
    EXPECT_EQ("Selected  p               R3              [install] (release not installable!)", got[3]);
    // The error's lines each end with a line break, so " >" starts a line.
    EXPECT_EQ(0u, got[4].find("Selected  q               Q2              < ")) << got[4];
    EXPECT_EQ(" >", got[5]);
    // Q1 is neither selected nor installed.
    EXPECT_EQ(std::string::npos, text.find(" Q1 ")) << text;
    // Later searches start from this heading, so nothing in the release list can match them.
    size_t c = text.find("==== Components ====================\n");
    ASSERT_NE(std::string::npos, c) << text;
    std::string comps = text.substr(c);
    // The versions heading has 42 characters and is padded to the column's 70.
    EXPECT_NE(std::string::npos,
              comps.find("chked component                mode      'from => to' versions (use only as a hint)" +
                         std::string(70 - 42, ' ') + "   description\n"))
        << comps;
    const struct {
        const char* name;
        const char* letter;
        const char* mode;
        const char* versions;
    } rows[] = {
        {"alpha", "L", "[up2date] ", "'1.0 => 1.0'"},
        {"beta", "L", "[       ] ", "'1.0 => 2.0'"},
        {"gamma", "R", "[       ] ", "' => '"},
        {"epsilon", "I", "[install] ", "' => '"},
    };
    for (const auto& r : rows) {
        std::string name = std::string(r.name) + std::string(25 - std::strlen(r.name), ' ');
        size_t at = comps.find("] " + name + r.mode);
        ASSERT_NE(std::string::npos, at) << r.name << "\n" << comps;
        // The match lies in the middle of the row, so go back to the row's start for the letter.
        size_t start = comps.rfind('\n', at) + 1;
        EXPECT_EQ(std::string(r.letter) + " [", comps.substr(start, 3)) << r.name;
        // Skips the bracket and its space, 25 characters of name and 10 of mode to reach the
        // versions. '1.0 => 2.0' with its quotes has 12 characters, so 58 spaces follow it.
        std::string rest = comps.substr(at + 2 + 25 + 10);
        EXPECT_EQ(0u, rest.find(std::string(r.versions) + std::string(70 - std::strlen(r.versions), ' ') +
                                " - " + r.name + " description\n"))
            << r.name << "\n" << comps;
    }
    size_t delta = comps.find("delta                    < ");
    EXPECT_NE(std::string::npos, delta) << comps;
    EXPECT_LT(delta, comps.find("epsilon")) << comps;
}

// One missing manager is enough for an exception; the section isn't just left empty.
TEST_F(ToInstallReporterTest, MissingManagersAreInternalErrors)
{
    std::ostringstream out;
    EXPECT_THROW(ToInstallReporter(0, "", "", nullptr, &manager).put(out), error);
    EXPECT_THROW(ToInstallReporter(0, "", "", bm.get(), nullptr).put(out), error);
}

} // namespace

namespace {

TEST_F(ToInstallReporterTest, ErrorReportKeepsTheSummary)
{
    setErrorReportToInstall(bm.get(), &manager);
    EXPECT_EQ(summary(), reportStorage().toInstallSection);
    // The stored section outlives this test, so it's emptied again for whatever runs next.
    setErrorReportToInstallText("");
}

} // namespace
