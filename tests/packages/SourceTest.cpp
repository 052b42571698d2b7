/*
 * Checks how package sources and their repository work together: when reads run, what a reread or
 * a source's end does to the packages, and in which order sources are asked. The tests use a
 * source that writes its reads and downloads into a journal, and compare that journal with the
 * expected sequence. Its packages belong to a list that lives as long as the process, so a test
 * can still look at a dropped package. Where order matters, a helper places objects so that
 * creation order and address order disagree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "RepositoryFixture.h"

using fixtures::RepoBuilder;

namespace {

// Packages outlive the sources that made them.
Package* keptForTheProcess(Package* p)
{
    // Owns the packages until the process exits, which lets a test read the type of a package
    // after a reread or after its source is gone.
    static std::vector<std::unique_ptr<Package> > kept;
    kept.emplace_back(p);
    return p;
}

// Adds one package per brief read, in the order of a shared journal.
class JournalSource : public Source {
public:
    JournalSource(Repository* repository, std::vector<std::string>* journal, const std::string& name)
        : Source(repository), journal(journal), name(name)
    {
    }
    void readBrief() override
    {
        // Written before the failure check, so a read that throws leaves an entry too.
        journal->push_back(name + ".brief");
        if (failBrief)
            throw error() << "brief failed";
        repository->addPackage(keptForTheProcess(createPackageObject(name, "1", name + "-1.rpm")), this);
    }
    // Adds no package, so the package counts in the tests come from brief reads alone.
    void readFull() override { journal->push_back(name + ".full"); }
    bool needsDownload() const override { return downloads; }
    void download(const Package* p) override { journal->push_back(std::string("download ") + p->name); }

    // Borrowed, and shared by several sources in some tests, which is what shows the order between
    // them; the vector must outlive them.
    std::vector<std::string>* journal;
    std::string name;
    // Looked at on each read, so a test can make one read fail and let a later one succeed.
    bool failBrief = false;
    bool downloads = false;
};

// Two objects of one type, the first made at the higher address, so that
// creation order and address order differ.
template <class T>
struct ReversedPair {
    // Raw memory for two objects. The size of a type is a multiple of its alignment, so the second
    // slot is aligned as well.
    alignas(T) unsigned char storage[2][sizeof(T)];
    T* first;
    T* second;
    template <class... A1, class... A2>
    ReversedPair(std::tuple<A1...> a, std::tuple<A2...> b)
    {
        // Slot 1 has the higher address and is filled first. std::apply spreads each tuple into
        // constructor arguments.
        first = std::apply([this](auto&&... x) { return new (storage[1]) T(x...); }, a);
        second = std::apply([this](auto&&... x) { return new (storage[0]) T(x...); }, b);
    }
    // Objects made by placement new need explicit destructor calls; the later one goes first.
    ~ReversedPair()
    {
        second->~T();
        first->~T();
    }
};

} // namespace

TEST(SourceTest, ReadsRunOnceAndRereadStartsOver)
{
    Repository repo;
    std::vector<std::string> journal;
    JournalSource s(&repo, &journal, "a");
    // The full read brings the brief read with it, and the two calls after it add nothing to the
    // journal.
    s.ensureFullRead();
    s.ensureFullRead();
    s.ensureBriefRead();
    EXPECT_EQ(journal, (std::vector<std::string>{"a.brief", "a.full"}));
    Package* old = repo.pkgList.at(0);

    // The old package is dropped and a new object takes its place, so a pointer from before a
    // reread is no longer in pkgList.
    s.reread();
    EXPECT_EQ(old->type, Package::DROPPED);
    EXPECT_EQ(repo.droppedPackages.count(old), 1u);
    ASSERT_EQ(repo.pkgList.size(), 1u);
    EXPECT_NE(repo.pkgList[0], old);
    s.ensureFullRead();
    EXPECT_EQ(journal, (std::vector<std::string>{"a.brief", "a.full", "a.brief", "a.full"}));
}

TEST(SourceTest, AFailedReadLeavesTheSourceUnread)
{
    Repository repo;
    std::vector<std::string> journal;
    JournalSource s(&repo, &journal, "a");
    s.ensureFullRead();
    s.failBrief = true;
    EXPECT_THROW(s.reread(), error);
    EXPECT_FALSE(s.isBriefRead());
    EXPECT_FALSE(s.isFullRead());
    // The old package had already gone when the new read failed, so nothing is left in the list.
    EXPECT_TRUE(repo.pkgList.empty());
    EXPECT_THROW(s.ensureBriefRead(), error);
    s.failBrief = false;
    s.ensureFullRead();
    EXPECT_EQ(repo.pkgList.size(), 1u);
    EXPECT_TRUE(s.isBriefRead() && s.isFullRead());
    // Two entries from the first read, one from each of the two failed brief reads, and two from
    // the last full read make six.
    EXPECT_EQ(journal.size(), 6u);
}

TEST(SourceTest, DestructionDropsOnlyItsOwnPackages)
{
    RepoBuilder b;
    Package* loose = b.offered("loose", "1");
    Package* kept;
    Package* gone;
    std::vector<std::string> journal;
    {
        JournalSource other(&b.repo, &journal, "other");
        {
            JournalSource s(&b.repo, &journal, "mine");
            b.repo.readBriefInfo();
            ASSERT_EQ(b.repo.pkgList.size(), 3u);
            // Index 0 is the loose package; the sources follow in creation order, so other's
            // package is at 1 and mine's at 2.
            kept = b.repo.pkgList[1];
            gone = b.repo.pkgList[2];
            EXPECT_EQ(b.repo.sources.size(), 2u);
        }
        EXPECT_EQ(b.repo.sources.size(), 1u);
        EXPECT_EQ(b.repo.pkgList, (std::vector<Package*>{loose, kept}));
        EXPECT_EQ(gone->type, Package::DROPPED);
        // A name lookup after marking everything stale must not bring the dropped package back.
        b.repo.markAllStale();
        EXPECT_TRUE(b.repo.findByName(gone->name).empty());
        b.repo.pkgList.clear();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"other.brief", "mine.brief"}));
}

TEST(SourceTest, SourcesAndUnresolvedPackagesComeInCreationOrder)
{
    Repository repo;
    std::vector<std::string> journal;
    {
        ReversedPair<JournalSource> sources(std::make_tuple(&repo, &journal, std::string("first")),
                                            std::make_tuple(&repo, &journal, std::string("second")));
        repo.readBriefInfo();
        EXPECT_EQ(journal, (std::vector<std::string>{"first.brief", "second.brief"}));
        std::ostringstream name;
        sources.first->printName(name);
        // The default name contains the object's address, so only its fixed beginning can be
        // compared.
        EXPECT_EQ(name.str().rfind("Package_source_0x", 0), 0u) << name.str();
        repo.pkgList.clear();
    }

    ReversedPair<Package> packages(std::make_tuple(std::string("early"), std::string("1")),
                                   std::make_tuple(std::string("late"), std::string("1")));
    packages.first->addRequire("missing-a");
    packages.second->addRequire("missing-b");
    // Added in reverse, so both insertion order and address order would put the second package
    // first; only creation order gives the expected result.
    repo.addPackage(packages.second, nullptr);
    repo.addPackage(packages.first, nullptr);
    repo.resolveRequires();
    ASSERT_EQ(repo.unresolvedRequires.size(), 2u);
    EXPECT_EQ(repo.unresolvedRequires.begin()->first, packages.first);
    // The packages were declared after the repository and are destroyed before it, so their
    // pointers are taken out of its list first.
    repo.pkgList.clear();
}

TEST(SourceTest, SystemVersionWithoutAnInstalledSystemSourceIsEmpty)
{
    Repository repo;
    std::vector<std::string> journal;
    JournalSource s(&repo, &journal, "a");
    // The journal source is not one for the installed system, so the answer is empty even on a
    // machine that has dpkg, and no error is raised.
    EXPECT_EQ(repo.getSystemPkgVersionDirectly("dpkg"), "");
    EXPECT_EQ(getSystemPkgVersionDirectly(&repo, "dpkg"), "");
}

TEST(SourceTest, ASourceMayOutliveItsRepository)
{
    std::vector<std::string> journal;
    std::unique_ptr<Repository> repo(new Repository());
    JournalSource s(repo.get(), &journal, "a");
    // The repository goes first and must clear the source's pointer to it, because the source's
    // destructor runs later.
    repo.reset();
    EXPECT_EQ(s.getRepository(), nullptr);
}

// Progress steps go to the shared-memory record.
TEST(SourceSandboxedTest, DownloadPackagesAsksTheSourcesThatNeedIt)
{
    Repository repo;
    std::vector<std::string> journal;
    JournalSource plain(&repo, &journal, "plain");
    JournalSource remote(&repo, &journal, "remote");
    remote.downloads = true;
    repo.readBriefInfo();
    std::vector<std::string> reported;
    // Static, so that the lambda can use it without a capture.
    static std::vector<std::string>* sink;
    sink = &reported;
    Repository::downloadReporter = [](const std::string& name) { sink->push_back(name); };
    Package loose("loose", "1");
    // Only the package from remote leads to a download: plain needs none, and loose has no source.
    repo.downloadPackages(cpkgs_t{repo.pkgList[0], &loose, repo.pkgList[1]});
    // The reporter is a static member; left in place, it would write through sink to a vector that
    // is gone after this test.
    Repository::downloadReporter = nullptr;
    EXPECT_EQ(journal, (std::vector<std::string>{"plain.brief", "remote.brief", "download remote"}));
    EXPECT_EQ(reported, std::vector<std::string>{"remote"});
}
