/*
 * Checks the Repository as a container: adding and refusing packages, lookups by name, reading
 * cache records, pruning, copying, synthetic packages and the text dump. Packages come from a
 * RepoBuilder, from createPackageObject, or as cache text that record composes and readCache feeds
 * to addFromCache. Several tests clear a stale flag by hand, or by updating an index, and then
 * look at whether the next operation sets it again. Packages made with createPackageObject
 * directly in a test are not the builder's, so that test deletes them itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"

#include "common/StringPool.h"
#include "packages/Version.h"
#include "PackageFixtures.h"
#include "RepositoryFixture.h"

using fixtures::RepoBuilder;

namespace {

// A lookup that finds nothing becomes "(none)", so the comparison fails with a readable text
// instead of dereferencing null.
std::string versionOf(const Package* p)
{
    return p ? p->getVersion()->toString() : std::string("(none)");
}

// Gives the pooled pointer that findByName, findSystemPackage and findPackage are called with
// here; findNewestByName and findNewestMatching are given plain text.
const char* name(const char* text)
{
    return StringPool::intern(text);
}

} // namespace

TEST(RepositoryTest, AddPackageRefusesRepeatsAndIgnoredFiles)
{
    RepoBuilder b;
    Package* foo = b.offered("foo", "1.0");
    fixtures::StubSource source(&b.repo);
    // foo is already listed without a source; the refused call must not hand it this one, as the
    // null check below shows.
    EXPECT_FALSE(b.repo.addPackage(foo, &source));
    EXPECT_EQ(b.repo.pkgList.size(), 1u);
    EXPECT_EQ(foo->source, nullptr);

    // The bare name skip has no hyphen, so the pattern has to meet a longer text such as the file
    // name skip-1.rpm.
    b.repo.ignorePatterns.emplace_back("^skip-");
    Package* skipped = createPackageObject("skip", "1", "skip-1.rpm");
    EXPECT_FALSE(b.repo.addPackage(skipped, &source));
    // A refused package stays with the caller.
    delete skipped;

    Package* bar = createPackageObject("bar", "1", "bar-1.rpm");
    // Cleared by hand so that the check below can tell that addPackage set it.
    b.repo.namesStale = false;
    EXPECT_TRUE(b.repo.addPackage(bar, &source));
    EXPECT_EQ(bar->source, &source);
    EXPECT_TRUE(b.repo.namesStale);
    ASSERT_EQ(b.repo.pkgList.size(), 2u);
    EXPECT_EQ(b.repo.pkgList[1], bar);
    // After a change of the list behind addPackage's back it still knows.
    b.repo.pkgList.push_back(bar);
    EXPECT_FALSE(b.repo.addPackage(bar, &source));
    b.repo.pkgList.pop_back();
    // Emptied before bar is deleted, so the list holds no pointer to a freed package; foo is still
    // deleted by the builder.
    b.repo.pkgList.clear();
    delete bar;
}

TEST(RepositoryTest, NameLookups)
{
    RepoBuilder b;
    Package* p1 = b.offered("foo", "1");
    Package* p2 = b.offered("foo", "2");
    Package* p3 = b.offered("foo", "2");
    Package* s1 = b.installed("foo", "1.5");
    Package* s2 = b.installed("foo", "1.5", "i686");
    b.offered("other", "9");

    // The index yields the first, then the others from the newest back.
    std::vector<const Package*> order = RepoBuilder::packages(b.repo.findByName(name("foo")));
    EXPECT_EQ(order, (std::vector<const Package*>{p1, s2, s1, p3, p2}));

    // p2 and p3 are both version 2; the first of equals in index order wins, and p3 comes before
    // p2 there.
    EXPECT_EQ(b.repo.findNewestByName("foo"), p3);
    EXPECT_EQ(b.repo.findNewestByName("missing"), nullptr);
    EXPECT_EQ(b.repo.findNewerThan(p1), p3);
    // p3 has the same version as p2, and equal is not newer.
    EXPECT_EQ(b.repo.findNewerThan(p2), nullptr);
    // Of equal greatest installed versions the last in index order.
    EXPECT_EQ(b.repo.findSystemPackage(name("foo")), s1);
    EXPECT_EQ(b.repo.findSystemPackage(name("other")), nullptr);
    EXPECT_EQ(b.repo.findPackage(name("foo"), Version("1.5"), "i686"), s2);
    // The arch is compared as it stands: noarch does not stand in for x86_64 or i686.
    EXPECT_EQ(b.repo.findPackage(name("foo"), Version("1.5"), "noarch"), nullptr);

    struct Installed : Package::Predicate {
        bool operator()(const Package* p) const override { return p->type == Package::INSTALLED; }
    };
    // s1 and s2 tie at 1.5 and the first in index order wins, the opposite of findSystemPackage
    // above, which gives s1.
    EXPECT_EQ(b.repo.findNewestMatching("foo", Installed()), s2);
}

TEST(RepositoryTest, RequiresResolveToOtherPackages)
{
    RepoBuilder b;
    Package* bar = b.installed("bar", "1.0").provides("libbar = 1.0");
    Package* foo = b.offered("foo", "2.0").requires("libbar >= 1").requires("missing");
    b.resolveRequires();
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequiredPackages(foo)), std::vector<const Package*>{bar});
    EXPECT_EQ(RepoBuilder::packages(b.repo.findRequirers(bar)), std::vector<const Package*>{foo});
    // The first requirement is resolved, so the second is the one recorded.
    ASSERT_EQ(b.repo.unresolvedRequires.count(foo), 1u);
    EXPECT_EQ(b.repo.unresolvedRequires[foo]->getName(), "missing");
    EXPECT_EQ(versionOf(b.repo.findNewestProvider("libbar")), "1.0");
}

namespace {

// Builds one cache record, closed by the X: line. For foo, 1.0 and libA the lines are
// F:foo-1.0.rpm, N:foo, V:1.0, A:x86_64, R:libA and X:. An empty require leaves the R: line out.
std::string record(const std::string& name, const std::string& version, const std::string& require = "")
{
    std::string text = "F:" + name + "-" + version + ".rpm\nN:" + name + "\nV:" + version + "\nA:x86_64\n";
    if (!require.empty())
        text += "R:" + require + "\n";
    return text + "X:\n";
}

// Reads the text as installed packages. The temporary file lives until the return, so it outlasts
// the whole read.
void readCache(Repository& repo, const std::string& text, Repository::dups_mode_t mode, Source* source)
{
    fixtures::TextFile file(text);
    repo.addFromCache(file.get(), Package::INSTALLED, mode, source);
}

} // namespace

TEST(RepositoryCacheTest, DuplicateModes)
{
    RepoBuilder b;
    fixtures::StubSource mine(&b.repo);
    fixtures::StubSource other(&b.repo);
    // The blank lines between records are skipped, and DUPS_ADD keeps the second foo, which makes
    // three packages.
    readCache(b.repo, record("foo", "1.0") + "\n  \n" + record("foo", "1.0") + record("bar", "2"),
              Repository::DUPS_ADD, &mine);
    ASSERT_EQ(b.repo.pkgList.size(), 3u);
    // Kept to see later what a replacement does to the objects that were listed first.
    Package* first = b.repo.pkgList[0];
    Package* second = b.repo.pkgList[1];
    EXPECT_EQ(first->type, Package::INSTALLED);
    EXPECT_EQ(first->source, &mine);

    // Dropped: both equal one present.
    readCache(b.repo, record("foo", "1.0") + record("bar", "2"), Repository::DUPS_DROP, nullptr);
    // These records come with a null source while the listed ones belong to mine, so dropping does
    // not depend on the source.
    EXPECT_EQ(b.repo.pkgList.size(), 3u);

    // Replaced in place, the old object holding the new lists; of two equal
    // new records the second replaces the next old one of the same source,
    // a third is appended; a record of another source is appended.
    readCache(b.repo, record("foo", "1.0", "libA") + record("foo", "1.0", "libB") +
                          record("foo", "1.0", "libC"),
              Repository::DUPS_REPLACE, &mine);
    readCache(b.repo, record("bar", "2", "libD"), Repository::DUPS_REPLACE, &other);
    // Three slots from before, plus libC with no old foo left to replace, plus bar from the other
    // source.
    ASSERT_EQ(b.repo.pkgList.size(), 5u);
    // The index yields first, then second.
    EXPECT_EQ(first->requires.at(0)->getName(), "libA");
    EXPECT_EQ(second->requires.at(0)->getName(), "libB");
    EXPECT_EQ(b.repo.pkgList[0]->requires.at(0)->getName(), "libA");
    // The slot now holds another object than first, although both show libA.
    EXPECT_NE(b.repo.pkgList[0], first);
    EXPECT_EQ(b.repo.pkgList[1]->requires.at(0)->getName(), "libB");
    // Compares addresses, not text, which works because package names are interned.
    EXPECT_EQ(b.repo.pkgList[2]->name, StringPool::intern("bar"));
    EXPECT_EQ(b.repo.pkgList[3]->requires.at(0)->getName(), "libC");
    EXPECT_EQ(b.repo.pkgList[4]->source, &other);
}

TEST(RepositoryCacheTest, EmptyFileMarksStaleAndBadRecordsKeepWhatCameBefore)
{
    Repository repo;
    // These two calls bring the indexes up to date, so the flags found set below come from the
    // empty read.
    repo.updateNameIndex();
    repo.resolveRequires();
    readCache(repo, " \n\n", Repository::DUPS_ADD, nullptr);
    EXPECT_TRUE(repo.pkgList.empty());
    EXPECT_TRUE(repo.namesStale && repo.requiresStale && repo.providesStale && repo.conflictsStale &&
                repo.obsoletesStale);

    repo.updateNameIndex();
    // The second record has neither a file name nor a version. It makes the read throw after good
    // was already added.
    EXPECT_THROW(readCache(repo, record("good", "1") + "N:bad\nX:\n", Repository::DUPS_ADD, nullptr),
                 error);
    ASSERT_EQ(repo.pkgList.size(), 1u);
    // The throw leaves the flag as it was, so after the error it does not tell a caller that the
    // list has grown.
    EXPECT_FALSE(repo.namesStale);
}

TEST(RepositoryTest, KeepSystemPackagesOnlyAndDroppedPackages)
{
    RepoBuilder b;
    Package* s1 = b.installed("a", "1");
    b.offered("b", "1");
    Package* s2 = b.installed("c", "1");
    // Takes out the offered b and keeps the order of the installed ones.
    b.repo.keepSystemPackagesOnly();
    EXPECT_EQ(b.repo.pkgList, (std::vector<Package*>{s1, s2}));
    s1->setType(Package::DROPPED);
    // Cleared so that the last check shows that the purge leaves the flag alone.
    b.repo.namesStale = false;
    b.repo.purgeDroppedPackages();
    EXPECT_EQ(b.repo.pkgList, std::vector<Package*>{s2});
    // s1 left the list but is remembered here; the object itself is still the builder's.
    EXPECT_EQ(b.repo.droppedPackages.count(s1), 1u);
    EXPECT_FALSE(b.repo.namesStale);
}

TEST(RepositoryTest, CopiesShareIndexesButNotChanges)
{
    RepoBuilder b;
    Package* foo = b.installed("foo", "1");
    b.offered("bar", "1").obsoletes("foo");
    // Looked up before the copy is made, so that there is a built index for the copy to share.
    EXPECT_EQ(b.repo.findObsoletingPackages(foo).size(), 1u);
    Repository trial(b.repo);
    Package* remover = trial.addRemoverFor("foo");
    EXPECT_EQ(trial.addRemoverFor("foo"), remover);
    // bar, copied along from the original, and the new remover.
    EXPECT_EQ(trial.findObsoletingPackages(foo).size(), 2u);
    EXPECT_EQ(RepoBuilder::packages(trial.findObsoleters(remover)), std::vector<const Package*>{foo});
    // The original sees nothing of the trial.
    EXPECT_EQ(b.repo.findObsoletingPackages(foo).size(), 1u);
    EXPECT_EQ(b.repo.pkgList.size(), 2u);
    EXPECT_TRUE(b.repo.removers.empty());
    // A range outlives a rebuild of its index.
    Repository::NameRange range = trial.findByName(foo->name);
    trial.markAllStale();
    trial.updateNameIndex();
    // Reads through the range after its index was replaced, so the range has to keep the old
    // entries alive on its own.
    EXPECT_EQ(range.begin()->second, foo);
}

TEST(RepositoryTest, SyntheticPackages)
{
    RepoBuilder b;
    b.installed("foo", "1.0-1");
    b.offered("foo", "2.0-3");
    Package* remover = b.repo.addRemoverFor("foo");
    EXPECT_EQ(std::string(remover->name), "dummy_obsoleter_foo");
    EXPECT_EQ(remover->type, Package::DUMMY);
    EXPECT_EQ(remover->getFileName(), "dummy_remover_for_foo");
    // The remover names no version, so it meets both 1.0-1 and 2.0-3.
    EXPECT_EQ(b.repo.findObsoleters(remover).size(), 2u);
    size_t listed = b.repo.pkgList.size();
    EXPECT_EQ(b.repo.addRemoverFor("foo"), remover);
    EXPECT_EQ(b.repo.pkgList.size(), listed);

    b.repo.providesStale = false;
    // The last argument asks for a versioned requirement. It takes the newest foo, 2.0-3, not the
    // installed 1.0-1; without it the name stands alone.
    Package* versioned = b.repo.addRequirerFor("comp", "foo", true);
    Package* plain = b.repo.addRequirerFor("comp", "foo", false);
    // No package is called nothing, so there is no version to add even though one is asked for.
    Package* unknown = b.repo.addRequirerFor("comp", "nothing", true);
    EXPECT_TRUE(b.repo.providesStale);
    EXPECT_EQ(versioned->getFileName(), "dummy_package_of_comp_comp_for_require_foo");
    EXPECT_EQ(std::string(versioned->name), "dummy_requirer_foo");
    std::ostringstream texts;
    texts << *versioned->getRequire(0) << '|' << *plain->getRequire(0) << '|' << *unknown->getRequire(0);
    EXPECT_EQ(texts.str(), "foo = 2.0-3|foo|nothing");
}

TEST(RepositoryTest, DumpStatListsEveryPackage)
{
    TempDir dir;
    RepoBuilder b;
    Package* foo = b.installed("foo", "1.0", "noarch");
    // dumpStat puts its first argument and .txt after the prefix, so the file is names_x.txt in
    // the temporary directory.
    std::string prefix = dir / "names_";
    // A planted link is replaced, not followed.
    std::string target = dir.write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), (prefix + "x.txt").c_str()), 0);
    b.repo.dumpStat("x", prefix);
    std::ostringstream expected;
    // The line starts with the package's address, which changes from run to run, so the expected
    // text is built from the live pointer.
    expected << static_cast<const void*>(foo) << " foo-1.0.noarch ~s\n";
    EXPECT_EQ(readFile(prefix + "x.txt"), expected.str());
    // Had the link been followed, the dump would have overwritten this text.
    EXPECT_EQ(readFile(target), "keep");
}
