#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/StringPool.h"
#include "packages/Version.h"
#include "PackageFixtures.h"
#include "RepositoryFixture.h"

using fixtures::RepoBuilder;

namespace {

std::string versionOf(const Package* p)
{
    return p ? p->getVersion()->toString() : std::string("(none)");
}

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
    EXPECT_FALSE(b.repo.addPackage(foo, &source));
    EXPECT_EQ(b.repo.pkgList.size(), 1u);
    EXPECT_EQ(foo->source, nullptr);

    b.repo.ignorePatterns.emplace_back("^skip-");
    Package* skipped = createPackageObject("skip", "1", "skip-1.rpm");
    EXPECT_FALSE(b.repo.addPackage(skipped, &source));
    delete skipped;

    Package* bar = createPackageObject("bar", "1", "bar-1.rpm");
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

    EXPECT_EQ(b.repo.findNewestByName("foo"), p3);
    EXPECT_EQ(b.repo.findNewestByName("missing"), nullptr);
    EXPECT_EQ(b.repo.findNewerThan(p1), p3);
    EXPECT_EQ(b.repo.findNewerThan(p2), nullptr);
    // Of equal greatest installed versions the last in index order.
    EXPECT_EQ(b.repo.findSystemPackage(name("foo")), s1);
    EXPECT_EQ(b.repo.findSystemPackage(name("other")), nullptr);
    EXPECT_EQ(b.repo.findPackage(name("foo"), Version("1.5"), "i686"), s2);
    EXPECT_EQ(b.repo.findPackage(name("foo"), Version("1.5"), "noarch"), nullptr);

    struct Installed : Package::Predicate {
        bool operator()(const Package* p) const override { return p->type == Package::INSTALLED; }
    };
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
    ASSERT_EQ(b.repo.unresolvedRequires.count(foo), 1u);
    EXPECT_EQ(b.repo.unresolvedRequires[foo]->getName(), "missing");
    EXPECT_EQ(versionOf(b.repo.findNewestProvider("libbar")), "1.0");
}
