/*
 * Tests the installer's decisions about a set of packages, using repositories built in memory: how
 * a list is cut into ordered groups, which sets are refused, and how package records change once a
 * group is in. RepoBuilder creates the packages and links their requirements, and GivenInstaller
 * is handed the list to work on. Cutting and bookkeeping depend on each other: prepareInstallStep
 * picks a group by what is installed, and updateSystemRepository marks that group installed before
 * the next cut. Refusals are expected as errors of class 5.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/LogCapture.h"
#include "common/error.h"
#include "install/InstallerFixture.h"
#include "install/auto_configurator.h"
#include "packages/RepositoryFixture.h"

using fixtures::RepoBuilder;

namespace {

std::string names(const cpkgs_t& packages)
{
    std::string out;
    // An i686 package gets an apostrophe so that twins can be told apart: the i686 and x86_64
    // builds of a print as "a',a".
    for (const Package* p : packages)
        out += (out.empty() ? "" : ",") + std::string(p->getName()) + (std::string(p->getArch()) == "i686" ? "'" : "");
    return out;
}

// Cuts groups until everything is installed, marking each group installed
// as the real loop does; the groups in order.
std::string cutAll(RepoBuilder& b, const cpkgs_t& list)
{
    // Requirements can be linked only when all packages exist. The cases below add a before the b
    // it requires, so this runs after the building and before the first cut.
    b.resolveRequires();
    GivenInstaller installer(&b.repo, nullptr);
    installer.give(list);
    cpkgs_t installList = list, group;
    std::string out;
    // The limit of ten turns ends a cut that makes no progress. The text then holds surplus groups
    // and the comparison fails, where an open loop would hang.
    for (int turn = 0; turn < 10; ++turn) {
        if (std::all_of(installList.begin(), installList.end(),
                        [](const Package* p) { return p->getType() == Package::INSTALLED; }))
            break;
        // The same group variable is passed each turn. The expected texts hold only if every call
        // replaces its former contents.
        installer.prepareInstallStep(group, installList, b.repo);
        out += "{" + names(group) + "}";
        // Without this step the types would stay as they were, and packages that wait for this
        // group would never become ready.
        installer.updateSystemRepository(group);
    }
    return out;
}

TEST(InstallGroups, GroupsInInstallationOrder)
{
    LogCapture log;
    {
        SCOPED_TRACE("a chain");
        RepoBuilder b;
        b.installed("glibc", "2.0");
        Package* a = b.offered("a", "1.0").requires("b").requires("glibc");
        Package* pb = b.offered("b", "1.0").requires("d");
        Package* d = b.offered("d", "1.0").requires("glibc");
        // The list runs opposite to the order needed. Only d has its requirements met at first,
        // through the installed glibc; it frees b, and b frees a, so three groups of one come out.
        EXPECT_EQ("{d}{b}{a}", cutAll(b, {a, pb, d}));
    }
    {
        SCOPED_TRACE("twins of two architectures");
        RepoBuilder b;
        Package* a = b.offered("a", "1.0");
        Package* a32 = b.offered("a", "1.0", "i686");
        // Neither twin requires the other, yet both architectures of one package must go in
        // together.
        EXPECT_EQ("{a',a}", cutAll(b, {a, a32}));
    }
    {
        SCOPED_TRACE("a twin that is installed already");
        RepoBuilder b;
        Package* a = b.offered("a", "1.0");
        b.installed("a", "1.0", "i686");
        // The installed twin is not drawn into the group again, so a goes alone.
        EXPECT_EQ("{a}", cutAll(b, {a}));
    }
    {
        SCOPED_TRACE("a mutual pair");
        RepoBuilder b;
        Package* a = b.offered("a", "1.0").requires("b");
        Package* pb = b.offered("b", "1.0").requires("a");
        // Neither can go before the other, so the cycle is installed as one group.
        EXPECT_EQ("{b,a}", cutAll(b, {a, pb}));
    }
    {
        SCOPED_TRACE("a package on a mutual pair");
        RepoBuilder b;
        Package* a = b.offered("a", "1.0").requires("b");
        Package* pb = b.offered("b", "1.0").requires("d");
        Package* d = b.offered("d", "1.0").requires("b");
        // b and d require each other and form the first group. a requires b but nothing requires
        // a, so it waits for the second.
        EXPECT_EQ("{d,b}{a}", cutAll(b, {a, pb, d}));
    }
}

TEST(InstallGroups, AResolverErrorEndsTheCutUnchanged)
{
    LogCapture log;
    RepoBuilder b;
    Package* a = b.offered("a", "1.0").requires("nothing-provides-this");
    // Linking does not throw on the requirement nobody provides. The error comes only from the
    // cut, and it names the package that has the requirement.
    b.resolveRequires();
    GivenInstaller installer(&b.repo, nullptr);
    cpkgs_t list{a}, group;
    try {
        installer.prepareInstallStep(group, list, b.repo);
        ADD_FAILURE() << "an unmet requirement was cut into a group";
    } catch (const error& e) {
        EXPECT_EQ(5, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("a-1.0.x86_64")) << e.getText();
    }
}

// A configurator of a package manager that picks versions itself.
class VersionPicking : public auto_configurator::DummyConfigurator {
public:
    bool skipsDowngradeCheck() const override { return true; }
};

// Each row sets at most one installed foo against one listed foo. The downgrade check can be
// switched off by the configurator, but a hold applies either way: going from 2.0 to 1.0 passes
// with version picking alone and fails once "^foo" is held.
TEST(InstallGroups, PackageSetChecks)
{
    LogCapture log;
    struct Case {
        const char* what;
        const char* installedVersion;  // of "foo"; "" none
        const char* listedVersion;
        const char* obsoletes;         // of the listed package; "" none
        // Regular expressions matched against package names: "^fo+$" holds foo.
        std::vector<std::string> holds;
        bool versionPicking;
        const char* error;  // "" passes
    } cases[] = {
        {"an upgrade", "1.0", "2.0", "", {}, false, ""},
        {"a downgrade", "2.0", "1.0", "", {}, false, "You have a newer version of the foo package"},
        {"a downgrade where the package manager picks", "2.0", "1.0", "", {}, true, ""},
        {"a held package at its version", "1.0", "1.0", "", {"^fo+$"}, false, ""},
        {"a held package upgraded", "1.0", "2.0", "", {"^fo+$"}, false,
         "Unable to replace the package foo-1.0.x86_64"},
        {"a held package downgraded, picked", "2.0", "1.0", "", {"^foo"}, true,
         "Unable to replace the package foo-2.0.x86_64"},
        {"a held package obsoleted", "", "1.0", "bar", {"nothing", "^bar$"}, false,
         "Unable to remove the package bar because"},
        {"an obsoleted package not held", "", "1.0", "baz", {"^bar$"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepoBuilder b;
        if (*c.installedVersion)
            b.installed("foo", c.installedVersion);
        Package* listed = b.offered("foo", c.listedVersion);
        // The obsoleted package is not in the repository at all, so the hold check has to go by
        // the name in the obsoletes entry.
        if (*c.obsoletes)
            listed->addObsolete(c.obsoletes);
        // Declared before the installer, which gets its address, so that it outlives it.
        VersionPicking picking;
        GivenInstaller installer(&b.repo, nullptr, c.versionPicking ? &picking : nullptr);
        installer.give({listed});
        if (!*c.error) {
            EXPECT_NO_THROW(installer.checkPackageSet(c.holds));
            continue;
        }
        try {
            // For a replaced package the message names the installed version, not the listed one:
            // holding foo 1.0 against 2.0 reports foo-1.0.x86_64.
            installer.checkPackageSet(c.holds);
            ADD_FAILURE() << "passed";
        } catch (const error& e) {
            EXPECT_EQ(5, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find(c.error)) << e.getText();
        }
    }
    RepoBuilder b;
    Package* installed = b.installed("foo", "3.0");
    GivenInstaller installer(&b.repo, nullptr);
    installer.give({installed});
    EXPECT_NO_THROW(installer.checkPackageSet({"^foo$"})) << "installed packages in the list are not checked";
    // An unclosed parenthesis is no valid pattern. It must surface as the project's own error
    // type, which callers catch.
    EXPECT_THROW(installer.checkPackageSet({"("}), error);
}

TEST(InstallGroups, KernelPackagesOnlyCountWhenNotInstalled)
{
    RepoBuilder b;
    Package* installedKernel = b.installed("kernel", "5.0");
    Package* lib = b.offered("lib", "1.0");
    GivenInstaller installer(&b.repo, nullptr);
    // The kernel in this list is installed already, so it asks for no special handling.
    installer.give({installedKernel, lib});
    EXPECT_FALSE(installer.hasKernelPackage());
    Package* kernel = b.offered("kernel", "6.0");
    installer.give({kernel});
    EXPECT_TRUE(installer.hasKernelPackage());
    // Before any command runs, a kernel does not share its group.
    try {
        // The group is passed directly, so the refusal must come from installPackages itself and
        // not from the way groups are cut.
        installer.installPackages(cpkgs_t{kernel, lib});
        ADD_FAILURE() << "a kernel went in with a library";
    } catch (const error& e) {
        EXPECT_EQ(5, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("kernel package together with other packages"));
    }
}

TEST(InstallGroups, BookkeepingAfterAGroup)
{
    LogCapture log;
    RepoBuilder b;
    Package* old = b.installed("foo", "1.0");
    Package* same = b.installed("same", "1.0");
    Package* replaced = b.installed("legacy", "1.0");
    Package* erased = b.installed("gone", "1.0");
    Package* newer = b.offered("foo", "2.0");
    Package* reinstall = b.offered("same", "1.0");
    Package* successor = b.offered("modern", "1.0").obsoletes("legacy");
    // A removal is expressed as a dummy package that obsoletes the one to go, so it passes through
    // the same bookkeeping as a real replacement.
    Package* remover = b.add("remove-gone", "1", "noarch", Package::DUMMY, false).obsoletes("gone");
    b.resolveRequires();
    GivenInstaller installer(&b.repo, nullptr);
    cpkgs_t group{newer, reinstall, successor, remover};
    installer.updateSystemRepository(group);
    // The old record of "same" is in this list too: a reinstall at an equal version replaces
    // nothing, so both records end as installed.
    for (const Package* p : {newer, reinstall, successor, remover, same})
        EXPECT_EQ(Package::INSTALLED, p->getType()) << *p;
    // Dropped packages leave the repository's list, but the objects stay alive, as their type is
    // still read here through the old pointers.
    for (const Package* p : {old, replaced, erased}) {
        EXPECT_EQ(Package::DROPPED, p->getType()) << *p;
        EXPECT_EQ(b.repo.pkgList.end(), std::find(b.repo.pkgList.begin(), b.repo.pkgList.end(), p));
    }
    EXPECT_TRUE(log.has("DEBUG: The package legacy-1.0.x86_64 was removed from the system because it was replaced "
                        "(obsoleted) with package modern-1.0.x86_64"));
    EXPECT_TRUE(log.has("DEBUG: The package foo-1.0.x86_64 was removed from the system because it was replaced "
                        "with the newer package foo-2.0.x86_64"));
    // A second pass over a group that is already installed must not add or drop records. The log
    // is cleared first, so the message checked below can only come from this pass.
    size_t before = b.repo.pkgList.size();
    log.clear();
    installer.updateSystemRepository(group);
    EXPECT_EQ(before, b.repo.pkgList.size());
    EXPECT_TRUE(log.has("DEBUG: The package foo-2.0.x86_64 is now installed in the system"));
}

}  // namespace
