/*
 * Checks which build of a release is chosen for an operating system. The table test builds a
 * release from each row, asks for the best build and compares the result with an index into that
 * row; the second test looks at the fit of single builds. Together they show that fitting is
 * looser than matching exactly, and that the order of builds matters.
 */
#include <gtest/gtest.h>

#include "CatalogFixture.h"
#include "catalog/BuildList.h"
#include "catalog/Release.h"

namespace {

struct B {
    const char* vendor;
    const char* version;
    const char* arch;
    const char* environment;
    bool deprecated;
};

struct Case {
    const char* name;
    std::vector<B> builds;
    Opsys system;
    int chosen;  // index into builds, -1 for none
};

TEST(BestBuildTest, ChoiceTable)
{
    const Opsys centos72 = centos("7.2");
    // For CentOS 7.2 the "6" build does not fit, while "7.1" and "7" both do through the major
    // version, so the first fitting one, index 1, wins. Two exact matches go the other way: the
    // later replaces the earlier.
    const Case cases[] = {
        {"exact version beats the first fit",
         {{"CentOS", "7", "x86_64", "", false}, {"CentOS", "7.2", "x86_64", "", false}}, centos72, 1},
        {"an own environment loses to none",
         {{"CentOS", "7.2", "x86_64", "korvane", false}, {"CentOS", "7.2", "x86_64", "", false}}, centos72, 1},
        {"a fitting build without the environment does not replace",
         {{"CentOS", "7.2", "x86_64", "", false}, {"CentOS", "7.2", "x86_64", "korvane", false}}, centos72, 0},
        {"the later of two exact matches",
         {{"CentOS", "7.2", "x86_64", "", false}, {"CentOS", "7.2", "x86_64", "", false}}, centos72, 1},
        {"first fit when nothing matches exactly",
         {{"CentOS", "6", "x86_64", "", false}, {"CentOS", "7.1", "x86_64", "", false},
          {"CentOS", "7", "x86_64", "", false}},
         centos72, 1},
        {"no major-version tolerance for Ubuntu",
         {{"Ubuntu", "18", "x86_64", "", false}}, Opsys("Linux", "Ubuntu", "18.04", "x86_64", ""), -1},
        {"i386 build on i686", {{"CentOS", "7.2", "i386", "", false}}, centos("7.2", "i686"), 0},
        {"i686 build on i386", {{"CentOS", "7.2", "i686", "", false}}, centos("7.2", "i386"), -1},
        {"deprecated builds take part", {{"CentOS", "7.2", "x86_64", "", true}}, centos72, 0},
        {"nothing fits", {{"Debian", "12", "x86_64", "", false}}, centos72, -1},
        {"no builds", {}, centos72, -1},
    };
    for (const Case& c : cases) {
        auto product = std::make_shared<Product>();
        auto r = std::make_shared<Release>(product, "r", "R", "1", "1", "1");
        // Builds are added in row order, which makes the chosen index valid for the release's own
        // list.
        for (const B& b : c.builds)
            r->addBuild(std::make_shared<Build>(r, "Linux", b.vendor, b.version, b.arch, "", b.environment,
                                                "b.inf3", b.deprecated ? "true" : ""));
        std::shared_ptr<Build> best = r->SelectBestBuild(c.system);
        // The release and its build list must give the same object, not just equal builds.
        EXPECT_EQ(best, r->builds.getBestBuild(c.system)) << c.name;
        if (c.chosen < 0) {
            EXPECT_FALSE(best) << c.name;
            EXPECT_FALSE(r->hasNonDeprecatedBuild(c.system)) << c.name;
        } else {
            EXPECT_EQ(r->builds[c.chosen], best) << c.name;
            // Deprecation does not keep a build from being chosen, but a row whose chosen build is
            // deprecated has to report no non-deprecated one.
            EXPECT_EQ(!c.builds[c.chosen].deprecated, r->hasNonDeprecatedBuild(c.system)) << c.name;
        }
    }
}

TEST(BestBuildTest, FitIgnoresEnvironmentAndToleratesMinorVersions)
{
    // The build names an environment and the system has none, yet it fits: 12 covers 12.5 but not
    // 11. An empty build version fits no 12 either.
    Build b(nullptr, "Linux", "Debian", "12", "x86_64", "", "korvane", "b", "");
    EXPECT_TRUE(b.fitsOs(Opsys("Linux", "Debian", "12.5", "x86_64", "")));
    EXPECT_FALSE(b.fitsOs(Opsys("Linux", "Debian", "11", "x86_64", "")));
    Build empty(nullptr, "Linux", "Debian", "", "x86_64", "", "", "b", "");
    EXPECT_FALSE(empty.fitsOs(Opsys("Linux", "Debian", "12", "x86_64", "")));
}

} // namespace
