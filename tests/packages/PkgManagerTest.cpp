/*
 * Runs the package resolver on small repositories built in code and compares the outcome as text:
 * the resolved list, the black list, the error and the report. A table of cases feeds one test
 * that resolves every row twice. Most tests go through resolve(), which links requirements to
 * providers, black-lists, searches and then prints the lists. The start list is input and output
 * at once: the resolver edits it in place, so its content after the run is the result. The report
 * and pass-limit tests drive the resolver directly instead. Log settings are static state shared
 * by all tests and are reset around each one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"

namespace {

using fixtures::RepoBuilder;

// Adds the type letter to the printed name, because name and version alone can't tell two sources
// apart. In the table, tool-1.0.x86_64~b is the build package and tool-1.0.x86_64~u the offered
// one. The cast makes the type print as a letter, not as a number.
std::string describe(const Package* p)
{
    std::ostringstream out;
    out << *p << "~" << static_cast<char>(p->type);
    return out.str();
}

// Holds text instead of package pointers, so a result stays valid after the resolver and the
// repository are gone. On success error and report stay empty.
struct Outcome {
    std::string list;
    std::string black;
    std::string error;
    std::string report;
};

// Takes start by value: the resolver changes this copy, and the caller's list keeps the packages
// first asked for.
Outcome resolve(RepoBuilder& b, cpkgs_t start, const ResolverOptions& options)
{
    // Has to wait until the whole repository is built, because the cases name a requirement before
    // they make the package that provides it.
    b.resolveRequires();
    Outcome out;
    PkgManager resolver(b.repo, start, options);
    // Fixes the architecture so that the results don't depend on the machine running the tests.
    resolver.os_arch = "x86_64";
    try {
        // Must precede the search: packages that can never be installed are then ruled out before
        // the first pass, and they appear on the black list even when the search succeeds.
        resolver.blackListUnresolved();
        resolver.findNecessaryPackages(false);
    } catch (error& e) {
        // The error is kept and not rethrown, so both lists are still collected below. A failing
        // case can therefore check its black list too.
        out.error = e.getText();
        if (!resolver.reportLines.empty())
            out.report = resolver.report();
    }
    // The lists hold raw pointers, some to packages made during the run such as the dummy
    // obsoleter, so they are printed while resolver and b still exist.
    for (const Package* p : start)
        out.list += (out.list.empty() ? "" : " ") + describe(p);
    // The key of each entry is the black-listed package. Text order is the container's own order,
    // so the expected strings check that order as well.
    for (const auto& entry : resolver.blackList)
        out.black += (out.black.empty() ? "" : " ") + describe(entry.first);
    return out;
}

class PkgManagerTest : public ::testing::Test {
protected:
    // The reset comes before the levels are set, so nothing left from an earlier test mixes with
    // them. Tests may change the log path or capture level without restoring them, since TearDown
    // resets again.
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        // Every trace line is built, so its formatting runs too.
        Log::file_level = 3;
    }
    void TearDown() override { Log::reset(); }
};

// One row of the table. build fills an empty repository and returns the requested packages, which
// belong to the builder and must not be used after it is gone.
struct Case {
    const char* name;
    std::function<cpkgs_t(RepoBuilder&)> build;
    bool upgrade;
    bool forceRemove;
    const char* list;  // the resolved list, in order
    const char* black; // the black list, in creation order
    const char* error; // part of the error text; empty for success
};

// The order in which a lambda makes its packages is part of the case: it settles ties and the
// order of the black list. Reordering the calls can change the expected text.
const Case cases[] = {
    {"chain",
     [](RepoBuilder& b) {
         Package* app = b.offered("app", "1.0").requires("b");
         b.offered("b", "1.0").requires("c");
         b.offered("c", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u b-1.0.x86_64~u c-1.0.x86_64~u", "", ""},
    {"diamond",
     [](RepoBuilder& b) {
         // Both b and c need d, yet d is listed once. It comes after c, so the requirements of app
         // are placed before those of b.
         Package* app = b.offered("app", "1.0").requires("b").requires("c");
         b.offered("b", "1.0").requires("d");
         b.offered("c", "1.0").requires("d");
         b.offered("d", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u b-1.0.x86_64~u c-1.0.x86_64~u d-1.0.x86_64~u", "", ""},
    {"the system's architecture wins",
     [](RepoBuilder& b) {
         // The i686 build is made first, so taking the first provider would give the wrong one.
         // Only the architecture separates the two.
         Package* app = b.offered("app", "1.0").requires("lib");
         b.offered("lib", "1.0", "i686");
         b.offered("lib", "1.0", "x86_64");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u lib-1.0.x86_64~u", "", ""},
    {"a build package beats a repository package",
     [](RepoBuilder& b) {
         // Both tools have version 1.0 and the offered one is made first, so neither version nor
         // order can explain the choice of ~b.
         Package* app = b.offered("app", "1.0").requires("tool");
         b.offered("tool", "1.0");
         b.build("tool", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u tool-1.0.x86_64~b", "", ""},
    {"the installed package is kept",
     [](RepoBuilder& b) {
         // The requirement has no version, so the installed 1.0 already meets it and the offered
         // 2.0 is left alone. The installed package itself joins the list, as ~s.
         Package* app = b.offered("app", "1.0").requires("lib");
         b.installed("lib", "1.0");
         b.offered("lib", "2.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u lib-1.0.x86_64~s", "", ""},
    {"upgrading system packages takes the newer one",
     [](RepoBuilder& b) {
         // Same packages as in the case above. Only the upgrade flag differs, and it turns
         // lib-1.0~s into lib-2.0~u.
         Package* app = b.offered("app", "1.0").requires("lib");
         b.installed("lib", "1.0");
         b.offered("lib", "2.0");
         return cpkgs_t{app};
     },
     true, false, "app-1.0.x86_64~u lib-2.0.x86_64~u", "", ""},
    {"an obsoleting upgrade brings the newer requirer",
     [](RepoBuilder& b) {
         // Obsoleting foo takes away what the installed bar 1.0 needs. Nobody requested bar, but
         // bar 2.0 works with foong and is added to keep the system consistent.
         b.installed("foo", "1.0");
         b.installed("bar", "1.0").requires("foo");
         Package* foong = b.offered("foong", "2.0").obsoletes("foo");
         b.offered("bar", "2.0").requires("foong");
         return cpkgs_t{foong};
     },
     false, false, "foong-2.0.x86_64~u bar-2.0.x86_64~u", "", ""},
    {"a conflict is resolved by black-listing",
     [](RepoBuilder& b) {
         // app accepts any version of c, so dropping c 2.0 leaves c 1.0, which a doesn't conflict
         // with.
         Package* app = b.offered("app", "1.0").requires("a").requires("c");
         b.offered("a", "1.0").conflicts("c >= 2");
         b.offered("c", "1.0");
         b.offered("c", "2.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u a-1.0.x86_64~u c-1.0.x86_64~u", "c-2.0.x86_64~u", ""},
    {"of two equally good conflicting packages the one made first goes",
     [](RepoBuilder& b) {
         // l 2.0 and m 2.0 exclude each other and both have a 1.0 to fall back on. Creation order
         // breaks the tie: l 2.0 was made first, so it is black-listed.
         Package* app = b.offered("app", "1.0").requires("l").requires("m");
         b.offered("l", "2.0").conflicts("m = 2.0");
         b.offered("m", "2.0");
         b.offered("l", "1.0");
         b.offered("m", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u l-1.0.x86_64~u m-2.0.x86_64~u", "l-2.0.x86_64~u", ""},
    {"the same, made the other way round",
     [](RepoBuilder& b) {
         // The conflict is still declared by l. Only the order of creation is swapped, and now m
         // 2.0 goes, so the side declaring the conflict doesn't matter.
         Package* app = b.offered("app", "1.0").requires("l").requires("m");
         b.offered("m", "2.0");
         b.offered("l", "2.0").conflicts("m = 2.0");
         b.offered("l", "1.0");
         b.offered("m", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u l-2.0.x86_64~u m-1.0.x86_64~u", "m-2.0.x86_64~u", ""},
    {"a trial resolution rules out the provider whose branch fails",
     [](RepoBuilder& b) {
         // exim is the first provider, but it needs x, which conflicts with the requested app. The
         // black list stays empty: losing a trial doesn't put a package there.
         Package* app = b.offered("app", "1.0").requires("mta");
         b.offered("exim", "1.0").provides("mta").requires("x");
         b.offered("x", "1.0").conflicts("app");
         b.offered("postfix", "1.0").provides("mta").requires("y");
         b.offered("y", "1.0");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u postfix-1.0.x86_64~u y-1.0.x86_64~u", "", ""},
    {"what can never be installed is black-listed before the first pass",
     [](RepoBuilder& b) {
         // Nothing provides "gone", so x can't be installed, and neither can exim, which needs it.
         // Unlike a provider that loses a trial, both are black-listed.
         Package* app = b.offered("app", "1.0").requires("mta");
         b.offered("exim", "1.0").provides("mta").requires("x");
         b.offered("x", "1.0").requires("gone");
         b.offered("postfix", "1.0").provides("mta");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u postfix-1.0.x86_64~u", "exim-1.0.x86_64~u x-1.0.x86_64~u", ""},
    {"cycle",
     [](RepoBuilder& b) {
         // The requirement of b is met by a, which is already on the list, so the search ends
         // instead of going round.
         Package* a = b.offered("a", "1.0").requires("b");
         b.offered("b", "1.0").requires("a");
         return cpkgs_t{a};
     },
     false, false, "a-1.0.x86_64~u b-1.0.x86_64~u", "", ""},
    {"file dependency",
     [](RepoBuilder& b) {
         // No provides line names the path: owning the file is enough to meet the requirement.
         Package* app = b.offered("app", "1.0").requires("/usr/bin/tool");
         b.offered("tool", "1.0").file("/usr/bin/tool", "aa");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u tool-1.0.x86_64~u", "", ""},
    {"a deferred replacement chosen at level 2",
     [](RepoBuilder& b) {
         // lib 2.0 replaces the installed lib and with it libapi = 1, which the installed app
         // still needs. compat-b is listed first but would bring in extra, while compat-a needs
         // nothing more and wins.
         b.installed("lib", "1.0").provides("libapi = 1");
         b.installed("app", "1.0").requires("libapi = 1");
         Package* lib = b.offered("lib", "2.0").provides("libapi = 2");
         b.offered("compat-b", "1.0").provides("libapi = 1").requires("extra");
         b.offered("compat-a", "1.0").provides("libapi = 1");
         b.offered("extra", "1.0");
         return cpkgs_t{lib};
     },
     false, false, "lib-2.0.x86_64~u compat-a-1.0.x86_64~u", "", ""},
    {"an installed conflicting package is removed when allowed",
     [](RepoBuilder& b) {
         // The removal shows up as a dummy package of type d that stands in the list for y, and
         // the black list stays empty.
         b.installed("y", "1.0");
         Package* p = b.offered("p", "1.0").conflicts("y");
         return cpkgs_t{p};
     },
     false, true, "p-1.0.x86_64~u dummy_obsoleter_y-0.0~d", "", ""},
    {"an installed conflicting package stops the run when removal is not allowed",
     [](RepoBuilder& b) {
         // The same packages without permission to remove: the run ends with an error naming the
         // package that is in the way.
         b.installed("y", "1.0");
         Package* p = b.offered("p", "1.0").conflicts("y");
         return cpkgs_t{p};
     },
     false, false, "p-1.0.x86_64~u", "",
     "Unable to proceed with the installation until the package y-1.0.x86_64 is removed"},
    {"providers alike at every level: the first one listed is taken",
     [](RepoBuilder& b) {
         // Type, version, architecture and requirements are equal here, so only the order of
         // creation is left to decide.
         Package* app = b.offered("app", "1.0").requires("font");
         b.offered("font-a", "1.0").provides("font");
         b.offered("font-b", "1.0").provides("font");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u font-a-1.0.x86_64~u", "", ""},
    {"a requested package replaced by its newer version leaves the list",
     [](RepoBuilder& b) {
         // The requested foo 1.0 can't meet foo >= 2. Being requested, or being a build package,
         // doesn't save it: it moves to the black list and foo 2.0 takes its place.
         Package* app = b.offered("app", "1.0").requires("foo >= 2");
         Package* foo = b.build("foo", "1.0");
         b.offered("foo", "2.0");
         return cpkgs_t{app, foo};
     },
     false, false, "app-1.0.x86_64~u foo-2.0.x86_64~u", "foo-1.0.x86_64~b", ""},
    {"two requested versions of one name: the newer stays",
     [](RepoBuilder& b) {
         // The older version is both made and requested first, so neither order explains why foo
         // 2.0 stays.
         Package* old = b.offered("foo", "1.0");
         Package* newer = b.offered("foo", "2.0");
         return cpkgs_t{old, newer};
     },
     false, false, "foo-2.0.x86_64~u", "foo-1.0.x86_64~u", ""},
    {"unsatisfiable request",
     [](RepoBuilder& b) {
         // The requested package itself ends on the black list, because nothing can provide
         // "missing".
         Package* app = b.offered("app", "1.0").requires("missing");
         return cpkgs_t{app};
     },
     false, false, "app-1.0.x86_64~u", "app-1.0.x86_64~u",
     "Unable to install the \"app-1.0.x86_64\" package."},
};

// Each round builds its own repository, so packages may lie at other addresses. A decision that
// hung on pointer order could then differ between rounds or from the table.
TEST_F(PkgManagerTest, DecisionsAreTheSameOnEveryRun)
{
    for (const Case& c : cases)
        for (int round = 0; round < 2; ++round) {
            RepoBuilder b;
            cpkgs_t start = c.build(b);
            ResolverOptions options;
            options.upgradeSystemPackages = c.upgrade;
            options.forceRemovePackagesTree = c.forceRemove;
            Outcome out = resolve(b, start, options);
            // All rows share the same assertions, so the trace is what tells which case and round
            // failed.
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            // A failing case compares only part of the error text, and its list column is not
            // checked. The black list is compared either way.
            if (*c.error) {
                EXPECT_NE(std::string::npos, out.error.find(c.error)) << out.error;
            } else {
                EXPECT_EQ("", out.error);
                EXPECT_EQ(c.list, out.list);
            }
            EXPECT_EQ(c.black, out.black);
        }
}

// Inputs whose cost grew exponentially: each would take hours, not
// milliseconds, if trials nested or repeated themselves.
TEST_F(PkgManagerTest, AmbiguityAndConflictsStayCheap)
{
    // With two providers for each of 24 links there are 2^24, about 16.8 million, ways through the
    // chain. No time is asserted: exponential work would show as a test that doesn't finish.
    const int links = 24, versions = 60;
    {
        // Every link offers a lean and a heavier provider; trials tell them apart.
        RepoBuilder b;
        Package* app = b.offered("app", "1.0").requires("x1");
        b.offered("extra", "1.0");
        std::string expected = "app-1.0.x86_64~u";
        for (int i = 1; i <= links; ++i) {
            std::string x = "x" + std::to_string(i), next = "x" + std::to_string(i + 1);
            // The handles are kept because the next requirement is added to them later, and not
            // for the last link.
            fixtures::PackageHandle lean = b.offered("a" + std::to_string(i), "1.0").provides(x);
            fixtures::PackageHandle heavy =
                b.offered("b" + std::to_string(i), "1.0").provides(x).requires("extra");
            // The last link must not require x25: nothing provides it, and the whole chain would
            // become unsatisfiable.
            if (i < links) {
                lean.requires(next);
                heavy.requires(next);
            }
            // The lean provider should win at each link, since the heavier one would add extra to
            // the list.
            expected += " a" + std::to_string(i) + "-1.0.x86_64~u";
        }
        Outcome out = resolve(b, cpkgs_t{app}, ResolverOptions());
        EXPECT_EQ("", out.error);
        EXPECT_EQ(expected, out.list);
    }
    {
        // Every version of c but the oldest conflicts with a.
        RepoBuilder b;
        // Versions 2 to 60 conflict with a, so 59 candidates have to be rejected before c 1
        // remains.
        Package* app = b.offered("app", "1.0").requires("a").requires("c");
        b.offered("a", "1.0").conflicts("c >= 2");
        for (int v = 1; v <= versions; ++v)
            b.offered("c", std::to_string(v));
        Outcome out = resolve(b, cpkgs_t{app}, ResolverOptions());
        EXPECT_EQ("", out.error);
        EXPECT_EQ("app-1.0.x86_64~u a-1.0.x86_64~u c-1.x86_64~u", out.list);
    }
}

// Compares the whole report, line breaks included. One missing provider gives two reasons, the
// package that failed and the dependency behind it, and so the reasons are numbered.
TEST_F(PkgManagerTest, AnUnsatisfiableRequestIsExplained)
{
    RepoBuilder b;
    Package* app = b.offered("app", "1.0").requires("missing");
    Outcome out = resolve(b, cpkgs_t{app}, ResolverOptions());
    EXPECT_EQ("\n\nThe following could cause the installation failure:\n"
              "1) app-1.0.x86_64: No suitable solutions were found\nfor the \"missing\" dependency.\n\n"
              "2) The dependency for \"missing\" required\n by the \"app-1.0.x86_64\" package could "
              "not be resolved.\n\n",
              out.report);
}

// Both packages are requested and neither has another version, so no choice can avoid the
// conflict. The error names only a; the report must name the pair.
TEST_F(PkgManagerTest, RequestedPackagesThatConflictAreExplainedAsAConflict)
{
    RepoBuilder b;
    Package* a = b.offered("a", "1.0").conflicts("b");
    Package* other = b.offered("b", "1.0");
    Outcome out = resolve(b, cpkgs_t{a, other}, ResolverOptions());
    EXPECT_EQ("Unable to install the \"a-1.0.x86_64\" package.\n", out.error);
    EXPECT_NE(std::string::npos, out.report.find("Packages \"a-1.0.x86_64\" and \"b-1.0.x86_64\" cannot be "
                                                 "installed at the same time"))
        << out.report;
}

// Fills reportLines by hand, so the layout is tested without a resolution. A single reason gets no
// number, three are numbered, and a fourth is replaced by a pointer to the log file.
TEST_F(PkgManagerTest, ReportShowsAtMostThreeNumberedReasons)
{
    Log::path = "/var/log/tarvo/install/quillomat3.log";
    const std::string head = "\n\nThe following could cause the installation failure:\n";
    const std::string more = "There were also other problems encountered. For details,\nrefer to the "
                             "log file: /var/log/tarvo/install/quillomat3.log.\n\n";
    const struct {
        int reasons;
        std::string expected;
    } rows[] = {
        {1, head + "r1\n\n"},
        {3, head + "1) r1\n\n2) r2\n\n3) r3\n\n"},
        {4, head + "1) r1\n\n2) r2\n\n3) r3\n\n" + more},
    };
    for (const auto& row : rows) {
        Repository repo;
        cpkgs_t list;
        PkgManager resolver(repo, list, ResolverOptions());
        // Each reason ends in one line break and the report adds another, which gives "r1\n\n" in
        // the expected text.
        for (int i = 1; i <= row.reasons; ++i)
            resolver.reportLines.push_back("r" + std::to_string(i) + "\n");
        EXPECT_EQ(row.expected, resolver.report()) << row.reasons << " reasons";
    }
}

// Packages the repository does not hold, with their providers wired by
// hand: the empty repository keeps the pass limit at 3.
class LoosePackages {
public:
    Package* make(const std::string& name, const std::string& version)
    {
        // The vector owns the packages. When it grows only the owning pointers move, so pointers
        // handed out earlier stay valid as long as this object lives.
        made.emplace_back(createPackageObject(name, version, name + "-" + version + ".x86_64.rpm"));
        Package* p = made.back().get();
        p->setArch("x86_64");
        p->setType(Package::OFFERED);
        // require() links to provides[0], so a package needs at least this provide before it can
        // serve as a provider.
        p->addProvide(name + " = " + version);
        return p;
    }
    // A requirement of `package` met by the given packages' own provides.
    static void require(Package* package, const std::string& text, std::vector<Package*> providers)
    {
        package->addRequire(text);
        // Links the requirement just added to its providers by hand, in the order given, as no
        // repository does it here.
        for (Package* p : providers)
            package->requires.back()->addResolver(p->provides[0]);
    }

private:
    std::vector<std::unique_ptr<Package> > made;
};

TEST_F(PkgManagerTest, PassLimitEndsInTheDependencyReport)
{
    // Each broken newer version costs one pass: two restarts fit into the
    // limit of 3, the third restart ends the resolution.
    for (int broken : {2, 3}) {
        // Declared before the list and the resolver, so the packages outlive both.
        LoosePackages loose;
        Package* root = loose.make("root", "1.0");
        std::string expected = "root-1.0.x86_64";
        for (int i = 1; i <= broken; ++i) {
            std::string name = "x" + std::to_string(i);
            Package* newer = loose.make(name, "2.0");
            // No provider is ever linked to this requirement, so the newer version fails once the
            // search takes it up, and 1.0 has to replace it.
            newer->addRequire("missing" + std::to_string(i));
            LoosePackages::require(root, name, {newer, loose.make(name, "1.0")});
            expected += " " + name + "-1.0.x86_64";
        }
        Repository repo;
        cpkgs_t list{root};
        PkgManager resolver(repo, list, ResolverOptions());
        resolver.os_arch = "x86_64";
        if (broken == 2) {
            // Called without blackListUnresolved(), so the broken versions are found during the
            // passes and cost restarts. With two of them the result is root, x1-1.0 and x2-1.0.
            ASSERT_NO_THROW(resolver.findNecessaryPackages(false));
            std::ostringstream got;
            for (const Package* p : list)
                got << (p == list.front() ? "" : " ") << *p;
            EXPECT_EQ(expected, got.str());
            continue;
        }
        try {
            resolver.findNecessaryPackages(false);
            ADD_FAILURE() << "the third restart must end the resolution";
        } catch (error& e) {
            EXPECT_EQ(ERR_DEPENDENCIES, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find("the maximum number of attempts was reached"));
        }
        // Stops here if there are no reasons, since the text searched below is made from them.
        ASSERT_FALSE(resolver.reportLines.empty()) << "a failure without explanation";
        std::string report = resolver.report();
        // The failure on x3, which used up the last attempt, must be explained and not hidden
        // behind the limit message.
        EXPECT_NE(std::string::npos, report.find("x3-2.0.x86_64: No suitable solutions were found\nfor "
                                                 "the \"missing3\" dependency."))
            << report;
    }
}

// Resolves the same conflict twice in one process. The second run must log it again, which would
// fail if reported problems were remembered between resolutions.
TEST_F(PkgManagerTest, EachResolutionReportsItsProblemsAfresh)
{
    Log::capture_level = 2;
    for (int run = 0; run < 2; ++run) {
        // A new stream for each run keeps the message of the first run from satisfying the check
        // in the second.
        Log::capture.reset(new std::ostringstream);
        RepoBuilder b;
        b.installed("y", "1.0");
        Package* p = b.offered("p", "1.0").conflicts("y");
        ResolverOptions options;
        // With removal allowed the run succeeds, so the conflict can be seen only in the log.
        options.forceRemovePackagesTree = true;
        Outcome out = resolve(b, cpkgs_t{p}, options);
        EXPECT_EQ("", out.error);
        EXPECT_NE(std::string::npos,
                  Log::capture->str().find("Unresolved conflict: necessary package p-1.0.x86_64 "
                                           "conflicts with y-1.0.x86_64."))
            << "run " << run;
    }
    Log::capture.reset();
}

} // namespace
