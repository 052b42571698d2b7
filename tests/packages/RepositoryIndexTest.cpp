/*
 * Checks how a Repository relates packages to each other through requires, conflicts, obsoletes
 * and provides, and that PackageSet keeps its members. The repository tests fill a RepoBuilder,
 * then query the repository and compare package pointers, often in exact order because the lookup
 * order is itself pinned. Many lookups run without an explicit update first; where something
 * changes behind the repository's back, such as a global rule or a package's type, the test calls
 * markAllStale before asking again. The builder owns the packages it made, so pointers to them
 * stay usable until it goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "packages/DependencyLogical.h"
#include "RepositoryFixture.h"

using fixtures::RepoBuilder;

namespace {

// Compares by address and order. A list of two or more needs parentheses inside the EXPECT macros,
// since the preprocessor would split the braces at the comma.
typedef std::vector<const Package*> list_t;

// The obsoletes rule of systems whose rpm matches obsoletes by name only.
struct ByNameOnly {
    // The rule is a static of Repository, so it applies to the whole process while this object
    // lives.
    ByNameOnly() { Repository::obsoletesByNameOnly = true; }
    // Puts back false, not the value found before, so with two nested scopes the inner one would
    // already end the rule.
    ~ByNameOnly() { Repository::obsoletesByNameOnly = false; }
};

} // namespace

TEST(RepositoryIndexTest, ResolveRequires)
{
    RepoBuilder b;
    Package* libbar = b.installed("libbar", "1.0").provides("libbar.so.1");
    Package* libbar2 = b.offered("libbar", "2.0").provides("libbar.so.1");
    // Self-provided requirement goes, the next one is still resolved.
    Package* self = b.offered("self", "1").provides("selfcap").requires("selfcap").requires("libbar.so.1");
    // Only another version of itself provides it: unresolved, the first
    // unresolved requirement is the one kept.
    Package* lonely = b.offered("lonely", "2").requires("lonelycap").requires("nobody");
    b.offered("lonely", "1").provides("lonelycap");
    // rpmlib capabilities are neither logged nor recorded.
    Package* rpmlib = b.offered("usesrpmlib", "1");
    rpmlib->requires.push_back(newDependency<DependencyLogical>("rpmlib(PayloadIsXz) <= 5.2-1", rpmlib));
    // An installed package is never recorded.
    Package* broken = b.installed("broken", "1").requires("nobody");
    // Met through the self-provides: libbar = 2.0 satisfies >= 2 and libbar = 1.0 does not.
    Package* versioned = b.offered("versioned", "1").requires("libbar >= 2");
    b.resolveRequires();

    // Two requirements went in; with selfcap erased, libbar.so.1 has moved to index 0.
    ASSERT_EQ(self->requires.size(), 1u);
    EXPECT_EQ(self->requires[0]->getName(), "libbar.so.1");
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequiredPackages(self)), (list_t{libbar, libbar2}));
    ASSERT_EQ(self->requires[0]->resolvers().size(), 2u);
    EXPECT_EQ(self->requires[0]->getResolver(0)->owner, libbar);
    // self gets here by libbar.so.1 and versioned by the package name, so both kinds of provide
    // feed one list of requirers.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequirers(libbar2)), (list_t{self, versioned}));
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequiredPackages(versioned)), list_t{libbar2});

    // Asserted, because the next line dereferences the entry.
    ASSERT_EQ(b.repo.unresolvedRequires.count(lonely), 1u);
    EXPECT_EQ(b.repo.unresolvedRequires[lonely]->getName(), "lonelycap");
    EXPECT_EQ(b.repo.unresolvedRequires.count(rpmlib), 0u);
    EXPECT_EQ(b.repo.unresolvedRequires.count(broken), 0u);
    EXPECT_FALSE(b.repo.requiresStale);
}

TEST(RepositoryIndexTest, RequirerSeenOnceEvenWhenTwoRequirementsMeetOneProvider)
{
    RepoBuilder b;
    Package* lib = b.installed("lib", "1").provides("a").provides("b");
    Package* app = b.offered("app", "1").requires("a").requires("b");
    // No resolveRequires call came before, so the lookup has to bring the index up to date itself.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequirers(lib)), list_t{app});
    // The two directions differ: requirers come without repeats, required packages come once per
    // requirement, so a and b each yield lib.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequiredPackages(app)), (list_t{lib, lib}));
}

TEST(RepositoryIndexTest, ConflictsDeclaredAndByFiles)
{
    RepoBuilder b;
    // a and c differ in /usr/bin/tool alone (aa against bb), so that one file has to carry their
    // conflict.
    Package* a = b.installed("a", "1").file("/usr/bin/tool", "aa").file("/etc/same", "cc").directory("/usr/share");
    Package* c = b.offered("c", "1").file("/usr/bin/tool", "bb").file("/etc/same", "cc").directory("/usr/share");
    // For a link the target takes the digest's place, so one against two clashes as differing
    // contents do.
    Package* d = b.offered("d", "1").link("/usr/lib/x", "one");
    Package* e = b.offered("e", "1").link("/usr/lib/x", "two");
    // The same version for another arch, and another version in the same
    // arch, never conflict by files.
    Package* a32 = b.offered("a", "1", "i686").file("/usr/bin/tool", "ff");
    Package* a2 = b.offered("a", "2").file("/usr/bin/tool", "ee");
    // The range a < 2 meets both builds of a 1 and leaves out a 2.
    Package* decl = b.offered("decl", "1").provides("cap").conflicts("cap").conflicts("a < 2");

    EXPECT_EQ(RepoBuilder::packages(b.repo.findConflicts(a)), list_t{c});
    // decl is here but not in the result above: findConflicts starts from what a declares and its
    // files, while findConflicters also takes in packages that declare a conflict against a.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findConflicters(a)), (list_t{c, decl}));
    EXPECT_TRUE(b.repo.conflictsWith(c, a));
    EXPECT_TRUE(b.repo.conflictsWith(d, e) && b.repo.conflictsWith(e, d));
    // The tool file differs in all three packages named a (aa, ff, ee), so it is the rule on name,
    // version and arch that keeps these pairs apart, not equal contents.
    EXPECT_FALSE(b.repo.conflictsWith(a, a32));
    EXPECT_FALSE(b.repo.conflictsWith(a, a2));
    // Another version in another arch does.
    EXPECT_TRUE(b.repo.conflictsWith(a2, a32));
    // Declared: itself through its own provide, and a (1 < 2), each once.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findConflicts(decl)), (list_t{decl, a, a32}));
}

// A named provide spelled like a path (as the package cache can hold) is
// another entry than the file: the files' conflicts check never meets it.
TEST(RepositoryIndexTest, NamedProvideSpelledLikeAFileIsNotTheFile)
{
    RepoBuilder b;
    Package* a = b.installed("a", "1").file("/opt/x", "aa");
    Package* c = b.offered("c", "1").file("/opt/x", "bb");
    Package* odd = b.offered("odd", "1");
    // Pushed straight into the list so that the entry is a DependencyLogical despite its leading
    // slash.
    odd->provides.push_back(newDependency<DependencyLogical>("/opt/x", odd));
    // The file was added after the self-provide a = 1, so it is the last entry.
    const dependency_ptr file = a->provides.back();
    ASSERT_TRUE(file->asFile());
    std::vector<const Package*> owners;
    for (const dependency_ptr& e : b.repo.findProviders(file)) {
        EXPECT_TRUE(e->asFile()) << *e->owner;
        owners.push_back(e->owner);
    }
    EXPECT_EQ(owners, (list_t{a, c}));
    EXPECT_EQ(RepoBuilder::packages(b.repo.findConflicts(a)), list_t{c});
    EXPECT_TRUE(RepoBuilder::packages(b.repo.findConflicts(odd)).empty());
}

TEST(RepositoryIndexTest, Obsoletes)
{
    // The two lookups are easy to swap: findObsoleters(p) returns the packages p obsoletes,
    // findObsoletingPackages(p) those that obsolete p.
    RepoBuilder b;
    Package* foo1 = b.installed("foo", "1");
    // An unversioned provide meets the range foo < 2 too, which is why foo2 obsoletes virt below.
    Package* virt = b.installed("virt", "1").provides("foo");
    Package* foo2 = b.offered("foo", "2").obsoletes("foo < 2");
    Package* bar = b.offered("bar", "1").obsoletes("foo").obsoletes("foo = 1");
    // In provides order; "foo = 1" matches foo1 again, which counts once.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(bar)), (list_t{foo1, foo2, virt}));
    // Never another version of itself.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(foo2)), list_t{virt});
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoletingPackages(foo1)), list_t{bar});
    // Both foo2 and bar obsolete virt; foo2 was added first.
    EXPECT_EQ(b.repo.firstObsoletingPackage(virt), foo2);
    EXPECT_EQ(b.repo.firstObsoletingPackage(bar), nullptr);

    ByNameOnly suse;
    // The lookups above ran under the other rule, so their indexes must be rebuilt before the new
    // one can show.
    b.repo.markAllStale();
    // virt drops out, as it merely provides foo under another package name.
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(bar)), (list_t{foo1, foo2}));
    EXPECT_TRUE(b.repo.findObsoleters(foo2).empty());
    // A remover acts on virtual provides too.
    Package* remover = b.repo.addRemoverFor("foo");
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(remover)), (list_t{foo1, foo2, virt}));
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoletingPackages(virt)), list_t{remover});
}

TEST(RepositoryIndexTest, InstalledPackageWithoutItsOwnProvideIsObsoleted)
{
    // The installed-system reader of Debian lists only the declared provides.
    RepoBuilder b;
    Package* dns = b.add("tarvo-dns", "18.0-1", "all", Package::INSTALLED, false);
    // Begins with the same text, so a match on a prefix of the name would wrongly catch it.
    Package* other = b.add("tarvo-dns-tools", "18.0-1", "all", Package::INSTALLED, false);
    Package* remover = b.repo.addRemoverFor("tarvo-dns");
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(remover)), list_t{dns});
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoletingPackages(dns)), list_t{remover});
    EXPECT_TRUE(b.repo.findObsoletingPackages(other).empty());
    // A versioned obsolete still compares the version.
    Package* newer = b.offered("tarvo-dns-ng", "2", "all").obsoletes("tarvo-dns < 18.0");
    b.repo.markAllStale();
    // 18.0-1 is not below 18.0, so the range fails although the name fits.
    EXPECT_TRUE(b.repo.findObsoleters(newer).empty());
    EXPECT_EQ(RepoBuilder::packages(b.repo.findObsoleters(remover)), list_t{dns});
}

TEST(RepositoryIndexTest, ProvidersAndNewestProvider)
{
    RepoBuilder b;
    Package* one = b.offered("one", "1.0").provides("cap = 1.0");
    Package* two = b.offered("two", "2.0").provides("cap = 2.0");
    Package* older = b.installed("three", "0.5").provides("cap = 3.0");
    std::vector<const Package*> owners;
    for (const dependency_ptr& e : b.repo.findProviders(newDependency<DependencyLogical>("cap >= 2")))
        owners.push_back(e->owner);
    // First inserted, then the others from the newest back; versions are
    // the callers' business.
    EXPECT_EQ(owners, (list_t{one, older, two}));
    // Newest goes by the package's own version: two at 2.0 beats three at 0.5, though three
    // provides the higher cap = 3.0.
    EXPECT_EQ(b.repo.findNewestProvider("cap"), two);
    EXPECT_EQ(b.repo.findNewestProvider("ca"), nullptr);
    EXPECT_EQ(b.repo.findNewestProvider("three"), older);
}

TEST(RepositoryIndexTest, IndexesFollowTheListAfterChanges)
{
    RepoBuilder b;
    fixtures::StubSource source(&b.repo);
    Package* lib = b.add("lib", "1", "x86_64", Package::OFFERED, true, &source);
    // Added after the package went in but before the first lookup, so the first index built has
    // libcap.
    lib->addProvide("libcap");
    Package* app = b.installed("app", "1").requires("libcap");
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequirers(lib)), list_t{app});
    source.dropPackages();
    EXPECT_EQ(lib->type, Package::DROPPED);
    b.repo.markAllStale();
    // lib still exists as an object, but lookups by requirement, name and provide must all pass
    // over it.
    EXPECT_TRUE(b.repo.findRequirers(lib).empty());
    EXPECT_TRUE(b.repo.findByName(lib->name).empty());
    EXPECT_TRUE(b.repo.findProviders(app->requires[0]).empty());
}

TEST(RepositoryIndexTest, PackageSetKeepsEveryMemberThroughGrowth)
{
    std::vector<std::unique_ptr<Package> > made;
    PackageSet set;
    for (int i = 0; i < 1000; ++i) {
        // The vector may reallocate, but each Package keeps its address, which matters because the
        // set is given raw pointers.
        made.emplace_back(new Package("p" + std::to_string(i), "1"));
        ASSERT_TRUE(set.insert(made.back().get()));
        ASSERT_FALSE(set.insert(made.back().get())) << i;
    }
    Package outsider("outsider", "1");
    EXPECT_FALSE(set.contains(&outsider));
    PackageSet copy(set);
    EXPECT_TRUE(copy.insert(&outsider));
    EXPECT_FALSE(set.contains(&outsider)) << "a copy grows on its own";
    EXPECT_EQ(1000u, set.size());
    // Checked again at the end, because a later growth step could lose members that were present
    // right after their own insert.
    for (const auto& p : made)
        ASSERT_TRUE(set.contains(p.get()) && copy.contains(p.get()));
    EXPECT_FALSE(PackageSet().contains(&outsider));
}
