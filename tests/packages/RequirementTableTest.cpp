#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "packages/DependencyLogical.h"
#include "packages/PackageCacheReader.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "packages/RequirementTable.h"

namespace {

using fixtures::RepoBuilder;

dependency_ptr take(RequirementTable& table, const std::string& text)
{
    return table.take(text.data(), text.size());
}

// The owners of a requirement's resolvers, by serial.
std::vector<const Package*> resolverOwners(const dependency_ptr& require)
{
    std::vector<const Package*> out;
    for (size_t i = 0; i < require->resolvers().size(); ++i)
        if (dependency_ptr e = require->getResolver(i))
            out.push_back(e->owner);
    std::sort(out.begin(), out.end(), [](const Package* a, const Package* b) { return a->serial < b->serial; });
    return out;
}

TEST(RequirementTable, OneObjectForOneText)
{
    RequirementTable table;
    dependency_ptr first = take(table, "libc6 >= 2.34");
    EXPECT_EQ(first, take(table, "libc6 >= 2.34"));
    EXPECT_EQ(Dependency::placeholderOwner(), first->owner) << "no package owns a shared requirement";
    EXPECT_EQ("libc6 >= 2.34", pkgm::str(*first));
    // Texts that compare equal as dependencies are still other texts.
    const char* others[] = {"libc6 >= 2.34.0", "libc6 > 2.34", "libc6", "libc7 >= 2.34", "libc6 = 2.34"};
    for (const char* text : others) {
        dependency_ptr other = take(table, text);
        EXPECT_NE(first, other) << text;
        EXPECT_EQ(other, take(table, text)) << text;
        EXPECT_EQ(text, pkgm::str(*other));
    }
    // File requirements are not kept.
    EXPECT_NE(take(table, "/bin/sh"), take(table, "/bin/sh"));

    // Many more texts than slots: each still gives a requirement of its own
    // text, and the texts met first stay shared.
    for (int i = 0; i < 3 * int(RequirementTable::SLOTS); ++i) {
        const std::string text = "lib" + std::to_string(i) + " >= " + std::to_string(i % 7);
        ASSERT_EQ(text, pkgm::str(*take(table, text)));
        ASSERT_EQ(text, pkgm::str(*take(table, text)));
    }
    EXPECT_EQ(first, take(table, "libc6 >= 2.34"));
}

TEST(RequirementTable, ACacheListSharesItsRequirements)
{
    const std::string text = "N:a\nV:1\nF:a-1.rpm\nR:lib >= 1\nX:\n"
                             "N:b\nV:1\nF:b-1.rpm\nR:lib >= 1\nR:other\nX:\n"
                             "N:lib\nV:2\nF:lib-2.rpm\nP:lib = 2\nX:\n";
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"), fclose);
    ASSERT_TRUE(file);
    Repository repo;
    repo.addFromCache(file.get(), Package::OFFERED, Repository::DUPS_ADD, nullptr);
    ASSERT_EQ(3u, repo.pkgList.size());
    Package* a = repo.pkgList[0];
    Package* b = repo.pkgList[1];
    EXPECT_EQ(a->getRequire(0), b->getRequire(0));
    repo.resolveRequires();
    EXPECT_EQ(std::vector<const Package*>{repo.pkgList[2]}, resolverOwners(b->getRequire(0)));
}

// A list read ahead in blocks finds the names and versions of records
// before: every requirer of a text holds its one object, whichever way the
// text was parsed.
TEST(RequirementTable, AListReadAheadSharesItsRequirements)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "N:p" + std::to_string(i) + "\nV:1\nR:lib >= 1\nR:own-" + std::to_string(i) + "\nR:lib\nX:\n";
    for (size_t blockSize : {size_t(1), size_t(64), PackageCacheReader::BLOCK_SIZE}) {
        SCOPED_TRACE(blockSize);
        std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"),
                                                   fclose);
        ASSERT_TRUE(file);
        RequirementTable table;
        std::vector<std::unique_ptr<Package> > read;
        PackageCacheReader reader(file.get(), &table, blockSize);
        while (Package* p = reader.next())
            read.emplace_back(p);
        ASSERT_EQ(40u, read.size());
        const dependency_ptr lib = take(table, "lib >= 1");
        for (size_t i = 0; i < read.size(); ++i) {
            ASSERT_EQ(3u, read[i]->requires.size());
            EXPECT_EQ(lib, read[i]->getRequire(0)) << i;
            EXPECT_EQ("own-" + std::to_string(i), pkgm::str(*read[i]->getRequire(1)));
            EXPECT_EQ(take(table, "lib"), read[i]->getRequire(2)) << i;
        }
    }
}

// Packages that share one requirement object, as a list read through a
// table gives them.
class SharedRequirements : public ::testing::Test {
protected:
    RepoBuilder b;
    RequirementTable table;

    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override { Log::reset(); }

    Package* requiring(Package* p, const std::string& text)
    {
        p->requires.push_back(take(table, text));
        return p;
    }
};

TEST_F(SharedRequirements, EachRequirerDropsItsOwnProvides)
{
    Package* x2 = b.offered("x", "2.0").provides("cap");
    Package* y = b.offered("y", "1.0").provides("cap");
    Package* app = requiring(b.offered("app", "1.0"), "cap");
    // Another version of x never resolves x's requirement, nor does a
    // package its own.
    Package* x1 = requiring(b.offered("x", "1.0"), "cap");
    Package* self = requiring(b.offered("self", "1.0").provides("cap"), "cap");
    Package* late = requiring(b.offered("late", "1.0"), "cap");
    b.resolveRequires();

    EXPECT_EQ((std::vector<const Package*>{x2, y, self}), resolverOwners(app->getRequire(0)));
    EXPECT_EQ(app->getRequire(0), late->getRequire(0));
    EXPECT_EQ((std::vector<const Package*>{y, self}), resolverOwners(x1->getRequire(0)));
    EXPECT_NE(app->getRequire(0), x1->getRequire(0)) << "x gets a copy of its own";
    EXPECT_EQ(x1, x1->getRequire(0)->owner);
    EXPECT_FALSE(self->getRequire(0));

    // The same lists once more: a second pass finds what the first did.
    b.resolveRequires();
    EXPECT_EQ((std::vector<const Package*>{x2, y, self}), resolverOwners(late->getRequire(0)));
    EXPECT_EQ((std::vector<const Package*>{y, self}), resolverOwners(x1->getRequire(0)));
    EXPECT_EQ((std::vector<const Package*>{app, x1, late}), RepoBuilder::packages(b.repo.findRequirers(self)));
}

TEST_F(SharedRequirements, TheResolverBlackListsTheRequirerThatFails)
{
    b.offered("lib", "1.0");
    Package* a = requiring(b.offered("a", "1.0"), "lib >= 2");
    Package* c = requiring(b.offered("c", "1.0"), "lib >= 2");
    cpkgs_t list{c};
    b.resolveRequires();
    PkgManager resolver(b.repo, list, ResolverOptions());
    resolver.os_arch = "x86_64";

    dependency_ptr own = pkgm::requirementOf(c, 0);
    EXPECT_EQ(c, own->owner);
    EXPECT_EQ("lib >= 2", pkgm::str(*own));
    EXPECT_EQ(pkgm::requirementOf(a, 0)->owner, a);
    EXPECT_FALSE(pkgm::requirementOf(c, 1));
    EXPECT_THROW(resolver.blackListMasterAndThrowUnhappy(own), error);
    EXPECT_TRUE(resolver.blackList.count(c));
    EXPECT_FALSE(resolver.blackList.count(a));
}

TEST_F(SharedRequirements, ACascadeCountsEachBlackProviderOnce)
{
    // "api" has three providers; black-listing p1 takes p2, which needs p1,
    // with it. p3 is left, so neither requirer of the shared "api" goes.
    // Listed in this order, both requirers meet p1 before p2 is queued.
    Package* p1 = b.offered("p1", "1.0").provides("api").provides("base");
    b.offered("p3", "1.0").provides("api");
    Package* a = requiring(b.offered("a", "1.0"), "api");
    Package* c = requiring(b.offered("c", "1.0"), "api");
    Package* p2 = b.offered("p2", "1.0").provides("api").requires("base");
    Package* only = requiring(b.offered("only", "1.0"), "base");
    cpkgs_t list{b.offered("root", "1.0")};
    b.resolveRequires();
    PkgManager resolver(b.repo, list, ResolverOptions());
    resolver.os_arch = "x86_64";
    EXPECT_THROW(resolver.appendBlackPackage(p1, std::make_shared<ReasonClash>(p1, a)), PkgManager::unhappy);
    EXPECT_TRUE(resolver.blackList.count(only));
    EXPECT_TRUE(resolver.blackList.count(p2));
    EXPECT_FALSE(resolver.blackList.count(a));
    EXPECT_FALSE(resolver.blackList.count(c));
}

} // namespace
