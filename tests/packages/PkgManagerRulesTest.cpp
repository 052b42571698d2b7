/*
 * Drives single steps of the dependency resolver over a small repository built in memory. A test
 * offers or installs packages through the builder, calls make() to link requirements and create
 * the resolver, then calls one rule and looks at the package list, the black list, the return
 * value and the captured log. Many checks count log lines, since those tell which rule made a
 * decision. PkgManager::unhappy is how the resolver asks for a restart, so tests expect it where a
 * package gets black-listed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "packages/DependencyLogical.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"

namespace {

using fixtures::RepoBuilder;

// Joins the packages in list order, so comparisons check the order too. front() is reached only
// inside the loop, so an empty list gives an empty string.
std::string names(const cpkgs_t& list)
{
    std::ostringstream out;
    for (const Package* p : list)
        out << (p == list.front() ? "" : " ") << *p;
    return out.str();
}

// One resolver over a builder's repository, its log captured.
class PkgManagerRules : public ::testing::Test {
protected:
    RepoBuilder b;
    // The resolver works on this very list, which is how tests see what it adds and can change it
    // in between. Declared before the resolver, it is also destroyed after it.
    cpkgs_t list;
    std::unique_ptr<PkgManager> resolver;

    void SetUp() override
    {
        // The log settings are static and shared by all tests, so they are reset both before and
        // after each one. Capture level 3 includes the debug lines that the counts rely on.
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
        Log::capture_level = 3;
        Log::capture.reset(new std::ostringstream);
    }
    void TearDown() override { Log::reset(); }

    PkgManager& make(cpkgs_t start, ResolverOptions options = ResolverOptions())
    {
        // Links requirements to their providers, so every package should be in the builder by now;
        // one added later needs this call again.
        b.resolveRequires();
        list = start;
        resolver.reset(new PkgManager(b.repo, list, options));
        // A fixed architecture keeps the results independent of the machine running the tests.
        resolver->os_arch = "x86_64";
        return *resolver;
    }
    static std::string log() { return Log::capture->str(); }
    // Counts places in the captured log and not lines. The search moves on by one character, so
    // overlapping matches count as well: aa occurs twice in aaa.
    static size_t count(const std::string& text)
    {
        size_t n = 0;
        for (size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(PkgManagerRules, Architectures)
{
    // The ix86 names match each other in either direction, but x86_64 is not one of them, and a
    // longer name such as i3861 doesn't pass as i386.
    EXPECT_TRUE(PkgManager::archMatches("i386", "i686"));
    EXPECT_TRUE(PkgManager::archMatches("i586", "i486"));
    EXPECT_FALSE(PkgManager::archMatches("i386", "x86_64"));
    EXPECT_FALSE(PkgManager::archMatches("i386", "i3861"));

    Package* i386 = b.offered("a", "1", "i386");
    Package* i586 = b.offered("a", "1", "i586");
    Package* i686 = b.offered("a", "1", "i686");
    Package* x86 = b.offered("a", "1", "x86_64");
    Package* noarch = b.offered("a", "1", "noarch");
    PkgManager& r = make({});
    // A positive sign means that the first package is preferred. On x86_64 the native package
    // beats both others, while noarch and i386 tie. On powerpc the ix86 packages have no order
    // among themselves.
    const struct {
        const char* os;
        const Package* a;
        const Package* b;
        int sign;
    } rows[] = {
        {"x86_64", x86, i686, 1},  {"x86_64", noarch, x86, -1}, {"x86_64", i686, i386, 1},
        {"x86_64", i386, i586, -1}, {"x86_64", noarch, i386, 0}, {"i386", i686, i586, 1},
        {"i386", i386, i686, -1},   {"powerpc", i686, i386, 0},  {"x86_64", x86, x86, 0},
    };
    for (const auto& row : rows) {
        r.os_arch = row.os;
        int got = r.cmpArchPriority(row.a, row.b);
        // Reduces the result to -1, 0 or 1, as the size of the difference is not part of the rule:
        // a result of 5 gives 1 - 0 = 1.
        EXPECT_EQ(row.sign, (got > 0) - (got < 0)) << row.os << ": " << *row.a << " vs " << *row.b;
    }
    // With no architecture known, asking for it throws instead of giving an empty name.
    r.os_arch.clear();
    EXPECT_THROW(r.osArch(), error);
}

TEST_F(PkgManagerRules, AppendingKeepsOneVersionOfANameAndNoTwins)
{
    Package* v1 = b.offered("a", "1.0");
    // Equal to v1 in name, version and architecture, yet a separate object. The resolver has to
    // catch both the same pointer and an equal package, and logs them differently.
    Package* twin = b.offered("a", "1.0");
    Package* i686 = b.offered("a", "1.0", "i686");
    Package* v2 = b.offered("a", "2.0");
    Package* app = b.offered("app", "1.0");
    PkgManager& r = make({app});
    EXPECT_TRUE(r.appendNecessaryPackage(v1));
    EXPECT_FALSE(r.appendNecessaryPackage(v1));
    EXPECT_FALSE(r.appendNecessaryPackage(twin));
    EXPECT_TRUE(r.appendNecessaryPackage(i686)) << "another architecture of the same version";
    EXPECT_EQ("app-1.0.x86_64 a-1.0.x86_64 a-1.0.i686", names(list));
    EXPECT_EQ(1u, count(" is already in list, skip."));
    EXPECT_EQ(1u, count(" skipped, same name-ver-arch is already in list."));

    // A newer version black-lists the older one, with its twin, and restarts.
    EXPECT_THROW(r.appendNecessaryPackage(v2), PkgManager::unhappy);
    // The black list is filled before the exception leaves the call, so it can be checked
    // afterwards and is still there for the next attempt.
    EXPECT_TRUE(r.blackList.count(v1) && r.blackList.count(twin));
    EXPECT_FALSE(r.blackList.count(v2));
    EXPECT_EQ(1u, count("Black list package a-1.0.x86_64 too (same name,ver,arch)"));
    // Two lines with the same text, because v1 and its twin print alike.
    EXPECT_EQ(2u, count("Migrating a-1.0.x86_64 to blacklist "));

    // An older version than the listed one is itself the loser.
    list = {app, v2};
    Package* v0 = b.offered("a", "0.5");
    // v0 joined the repository after make() had linked it, so the links are built again.
    b.resolveRequires();
    EXPECT_THROW(r.appendNecessaryPackage(v0), PkgManager::unhappy);
    EXPECT_TRUE(r.blackList.count(v0));
    EXPECT_FALSE(r.blackList.count(v2));
}

TEST_F(PkgManagerRules, BlackListingCascadesToRequirersWithoutAlternative)
{
    Package* lib = b.offered("lib", "1.0").provides("api");
    b.offered("alt", "1.0").provides("api");
    // Both need the api, which alt provides too; only "only" also needs lib
    // itself, and "top" needs "only".
    Package* only = b.offered("only", "1.0").requires("api").requires("lib");
    // Survives the loss of lib because alt still provides the api.
    Package* either = b.offered("either", "1.0").requires("api");
    Package* top = b.offered("top", "1.0").requires("only");
    PkgManager& r = make({b.offered("root", "1.0")});
    // The default log gets one line for the cascade, the debug log one per package.
    Log::capture_level = 2;
    EXPECT_THROW(r.appendBlackPackage(lib, std::make_shared<ReasonClash>(lib, top)), PkgManager::unhappy);
    // The three are lib itself, only and top; either is not among them.
    EXPECT_EQ(1u, count("Black list lib-1.0.x86_64 (lib-1.0.x86_64 is conflicting with newly installed "
                        "top-1.0.x86_64): 3 packages black-listed with it"))
        << log();
    EXPECT_EQ(0u, count("Add package "));
    Log::capture_level = 3;
    EXPECT_TRUE(r.blackList.count(only));
    EXPECT_TRUE(r.blackList.count(top)) << "through only";
    EXPECT_FALSE(r.blackList.count(either));
    // The reason for only is not the clash that hit lib but the requirement that lost its last
    // provider, so each step of the cascade can be explained by itself.
    auto reason = std::dynamic_pointer_cast<ReasonUnresolved>(r.blackList[only]);
    ASSERT_TRUE(reason);
    EXPECT_EQ("lib", reason->dependency->getName());

    // Once black, the same package goes through without a restart.
    EXPECT_NO_THROW(r.appendBlackPackage(lib, std::make_shared<ReasonClash>(lib, top)));
    EXPECT_EQ(1u, count(" DEBUG: something wrong happened. lib-1.0.x86_64 is already in black list!"));
}

TEST_F(PkgManagerRules, ProviderSelection)
{
    // The requirements are later addressed by index: 0 is twin, 1 is either, 2 is the rpmlib( one
    // pushed directly into the list, and 3 is pref.
    Package* app = b.offered("app", "1.0").requires("twin").requires("either");
    // The package model drops such requirements; one read otherwise still
    // must not stop the resolution.
    app->requires.push_back(newDependency<DependencyLogical>("rpmlib(PayloadIsXz)", app));
    app->addRequire("pref");
    Package* first = b.offered("twin", "1.0");
    b.offered("twin", "1.0");
    b.offered("one", "1.0").provides("either");
    b.offered("two", "1.0").provides("either");
    b.offered("plain", "1.0").provides("pref");
    b.offered("favourite", "1.0").provides("pref");
    PkgManager& r = make({app});

    // Two equal packages differ in nothing but their provider index, and level 1 is enough to
    // settle that.
    EXPECT_TRUE(r.selectBestResolvers(app->getRequire(0), 1, false));
    EXPECT_EQ("app-1.0.x86_64 twin-1.0.x86_64", names(list));
    EXPECT_EQ(first, list.back()) << "the lower provider index";
    EXPECT_EQ(1u, count("      select currBest by index."));
    EXPECT_EQ(1u, count("      reject currBest by index."));
    // The chosen twin is in the list by now, so the call succeeds without adding anything.
    EXPECT_TRUE(r.selectBestResolvers(app->getRequire(0), 1, false));
    EXPECT_EQ(1u, count("': is already resolved, skipped."));

    // Providers with different names are not decided on level 1. The call returns false and leaves
    // the list as it was, so a later level can try again.
    EXPECT_FALSE(r.selectBestResolvers(app->getRequire(1), 1, false));
    EXPECT_EQ(1u, count("selectBestResolvers: can't resolve 'either' on this level (1)"));
    EXPECT_EQ(2u, list.size());

    EXPECT_TRUE(r.selectBestResolvers(app->getRequire(2), 1, false)) << "rpmlib( is ignored";
    EXPECT_EQ(2u, list.size());

    // Nothing favours one provider of pref on level 2. Once a name is in the preferred set, level
    // 3 takes that package.
    EXPECT_FALSE(r.selectBestResolvers(app->getRequire(3), 2, false));
    PkgManager::preferredPackages.insert("favourite");
    EXPECT_TRUE(r.selectBestResolvers(app->getRequire(3), 3, false));
    // The set is static, so an entry left here would influence the tests that run later.
    PkgManager::preferredPackages.clear();
    EXPECT_EQ("favourite-1.0.x86_64", names({list.back()}));
}

TEST_F(PkgManagerRules, Statistics)
{
    // The installed version makes the offered old 2.0 an upgrade and not an installation. kept is
    // in the list as already installed and adds to neither count.
    b.installed("old", "1.0");
    Package* installed = b.installed("kept", "1.0");
    Package* upgrade = b.offered("old", "2.0");
    upgrade->size = 2048;
    Package* fresh = b.build("fresh", "1.0");
    fresh->size = 1024;
    // A dummy package without obsoletes, there to show that it is not taken for a removal.
    Package* bare = b.add("dummy_bare", "0.0", "", Package::DUMMY, false);
    PkgManager& r = make({installed, upgrade, fresh, bare});
    Package* remover = b.repo.addRemoverFor("kept");
    list.push_back(remover);
    ResolveStatistics s;
    r.getStatistics(s);
    EXPECT_EQ(1, s.repository.toUpgrade);
    EXPECT_EQ(0, s.repository.toInstall);
    EXPECT_EQ(1, s.repository.toRemove) << "only the remover with an obsoletes entry";
    EXPECT_EQ(2048u, s.repository.size);
    EXPECT_EQ(1, s.build.toInstall);
    EXPECT_EQ(1024u, s.build.size);
    // One installation from the build group and one upgrade from the repository make 2; their
    // sizes add up to 1024 + 2048 = 3072.
    EXPECT_EQ(2, s.total.toInstall + s.total.toUpgrade);
    EXPECT_EQ(3072u, s.total.size);
}

TEST_F(PkgManagerRules, ClashExplanations)
{
    Package* older = b.offered("a", "1.0");
    Package* newer = b.offered("a", "2.0");
    // Both packages own the directory /etc, which is no conflict. The shared file has different
    // digests, aa and bb, and that is the one to be reported.
    Package* x = b.offered("x", "1.0").file("/etc/shared.conf", "aa").directory("/etc");
    Package* y = b.offered("y", "1.0").directory("/etc").file("/usr/bin/y").file("/etc/shared.conf", "bb");
    Package* p = b.offered("p", "1.0").conflicts("q");
    Package* q = b.offered("q", "1.0");
    Package* needsP = b.offered("needs-p", "1.0").requires("p");
    Package* lone = b.offered("lone", "1.0");
    PkgManager& r = make({needsP});
    // Puts p in the list next to needs-p, so that the explanation can say which requirement
    // brought it in.
    list.push_back(p);
    // Each call adds one report, and the checks below rely on this order. Two versions of one name
    // are explained as a downgrade before any file or conflict is considered.
    r.explainClash(older, newer);
    r.explainClash(x, y);
    r.explainClash(p, q);
    r.explainClash(lone, q);
    std::vector<std::string> lines(r.reportLines.begin(), r.reportLines.end());
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("Unable to downgrade 'a' package to version 1.0:\n  version 2.0 is currently installed.\n",
              lines[0]);
    EXPECT_EQ("Packages \"x-1.0.x86_64\" and \"y-1.0.x86_64\" cannot be installed at the same time\n"
              "because of the conflict with the file \"/etc/shared.conf\"\n",
              lines[1]);
    EXPECT_EQ("Packages \"p-1.0.x86_64\" and \"q-1.0.x86_64\" cannot be installed at the same time\n"
              "because \"p-1.0.x86_64\" conflicts with \"q\".\n"
              "The package \"p-1.0.x86_64\" was chosen because of the following dependencies:\n"
              "    \"p\" from \"needs-p-1.0.x86_64\"\n",
              lines[2]);
    // With neither a shared file nor a conflict between the two, no cause is named and the second
    // line holds just the full stop.
    EXPECT_EQ("Packages \"lone-1.0.x86_64\" and \"q-1.0.x86_64\" cannot be installed at the same time\n.\n",
              lines[3]);
}

TEST_F(PkgManagerRules, OtherArchitecturesFollowAnUpgrade)
{
    b.installed("lib", "1.0", "i686");
    b.installed("lib", "1.0", "x86_64");
    Package* next = b.offered("lib", "2.0", "x86_64");
    b.offered("lib", "2.0", "i686");
    // No ppc build of lib is installed, so this one must stay out, while the installed i686 build
    // has to follow the x86_64 one to 2.0.
    b.offered("lib", "2.0", "ppc");
    PkgManager& r = make({next});
    r.findNecessaryPackages(false);
    EXPECT_EQ("lib-2.0.x86_64 lib-2.0.i686", names(list));
    EXPECT_EQ(1u, count("findNecessaryPackages(): start pass 0"));
    // One pass is enough here: the i686 package brings no requirement that would call for another.
    EXPECT_EQ(0u, count("findNecessaryPackages(): start pass 1"));
}

TEST_F(PkgManagerRules, TraceAndDeferredList)
{
    {
        // The block ends the object's life, and its destructor writes the return line.
        FunctionTrace ok("quiet");
    }
    try {
        FunctionTrace failing("loud");
        // While the exception unwinds the stack, the destructor of failing logs an exception line,
        // so leaving by throw can be told from a normal return.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(1u, count("DEBUG: function entry [quiet]"));
    EXPECT_EQ(1u, count("DEBUG: function return [quiet]"));
    EXPECT_EQ(1u, count("DEBUG: function exception [loud]"));

    // Two requirements on the same name with different versions. Deferring goes by name, so the
    // second is skipped and the first stays in the list.
    Package* app = b.offered("app", "1.0").requires("x >= 1").requires("x >= 2");
    PkgManager& r = make({app});
    r.resolveDefferedDependencies();
    EXPECT_EQ(1u, list.size()) << "an empty deferred list changes nothing";
    r.deferDependency(app->getRequire(0));
    r.deferDependency(app->getRequire(1));
    ASSERT_EQ(1u, r.defferedList.size());
    EXPECT_EQ(app->getRequire(0), r.defferedList.front());
    EXPECT_EQ(1u, count(" is already in deffered list, skip"));
}

} // namespace
