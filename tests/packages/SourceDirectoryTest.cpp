/*
 * Builds small trees of real and fake package files and checks what SourceDirectory makes of them.
 * A repository receives the source, a brief read lists the packages with their basic data, and a
 * full read afterwards fills in dependencies for that source's packages only. The second test
 * covers directories that are empty, absent or hold a broken file. Log state is shared by the
 * process, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PackageFixtures.h"
#include "RepositoryFixture.h"
#include "SourceFixtures.h"
#include "common/Log.h"
#include "common/error.h"
#include "packages/SourceDirectory.h"
#include "packages/Version.h"

namespace {

using fixtures::OwningRepository;

// The reads report progress steps into the shared-memory record, so they
// run inside the sandbox.
class SourceDirectorySandboxedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override { Log::reset(); }

    // Turns the outcome of a read into one comparable string: the number of the error class, a
    // colon and the message, or "no error". The flag picks the full read or the brief one. An
    // exception of another type is not caught here and fails the test.
    std::string errorText(Source* source, bool full)
    {
        try {
            full ? source->ensureFullRead() : source->ensureBriefRead();
        } catch (error& e) {
            return std::to_string(e.e_class) + ": " + e.getText();
        }
        return "no error";
    }

    TempDir dir;
};

TEST_F(SourceDirectorySandboxedTest, ReadsThePackageFilesBelowTheDirectory)
{
    fixtures::RpmSpec foo;
    foo.name = "foo";
    foo.epoch = "2";
    foo.requires = {"bar >= 1"};
    fixtures::RpmSpec bar;
    bar.name = "bar";
    bar.version = "1.5";
    std::string root = dir / "pkgs";
    fixtures::run("mkdir -p " + fixtures::quote(root + "/sub"));
    fixtures::run("cp " + fixtures::quote(fixtures::buildRpm(dir, foo)) + " " + fixtures::quote(root + "/"));
    fixtures::run("cp " + fixtures::quote(fixtures::buildRpm(dir, bar)) + " " + fixtures::quote(root + "/sub/"));
    // Lies beside foo's package but is none, so the count of two below also proves that other
    // files are passed over.
    dir.write("pkgs/notes.txt", "not a package");

    OwningRepository r;
    fixtures::StubSource other(&r.repo);
    Package* stranger = createPackageObject("stranger", "1.0", dir / "missing.rpm");
    r.repo.addPackage(stranger, &other);
    SourceDirectory* source = r.add(new SourceDirectory(&r.repo, root));
    EXPECT_FALSE(source->needsDownload());
    source->ensureBriefRead();
    std::vector<const Package*> mine = r.packagesOf(source);
    ASSERT_EQ(2u, mine.size());
    const Package* f = r.find("foo");
    const Package* b = r.find("bar");
    ASSERT_TRUE(f && b);
    EXPECT_EQ(root + "/foo-1.0-1.noarch.rpm", f->getFileName());
    EXPECT_EQ(root + "/sub/bar-1.5-1.noarch.rpm", b->getFileName());
    EXPECT_EQ(Package::OFFERED, f->getType());
    // The epoch 2 is set above, while 1.0 and 1 are the fixture's defaults, which give 2:1.0-1.
    // The file name carries no epoch.
    EXPECT_EQ("2:1.0-1", f->getVersion()->toString());
    EXPECT_STREQ("noarch", f->getArch());
    EXPECT_GT(f->getBuildTime(), 0u);
    EXPECT_TRUE(f->requires.empty()) << "details come with the full read";

    source->ensureFullRead(); // would fail on the stranger's missing file
    std::vector<std::string> requires = fixtures::dependencyTexts(f->requires);
    EXPECT_NE(requires.end(), std::find(requires.begin(), requires.end(), "bar >= 1"))
        << ::testing::PrintToString(requires);
    EXPECT_TRUE(stranger->requires.empty());
    // The repository's destructor deletes each package still in pkgList, so this one must leave
    // the list before it is deleted by hand, or it would be freed twice.
    r.repo.pkgList.erase(std::find(r.repo.pkgList.begin(), r.repo.pkgList.end(), stranger));
    delete stranger;
}

TEST_F(SourceDirectorySandboxedTest, MissingEmptyAndBrokenDirectories)
{
    fixtures::run("mkdir -p " + fixtures::quote(dir / "empty/sub"));
    dir.write("empty/sub/readme", "x");
    fixtures::run("mkdir -p " + fixtures::quote(dir / "broken"));
    dir.write("broken/bad.rpm", "this is no rpm");

    OwningRepository r;
    SourceDirectory* empty = r.add(new SourceDirectory(&r.repo, dir / "empty"));
    EXPECT_EQ("no error", errorText(empty, true));
    EXPECT_TRUE(r.packagesOf(empty).empty());

    SourceDirectory* missing = r.add(new SourceDirectory(&r.repo, dir / "none"));
    EXPECT_EQ("4: The directory " + dir / "none" + " was not found.\n", errorText(missing, false));

    SourceDirectory* broken = r.add(new SourceDirectory(&r.repo, dir / "broken"));
    EXPECT_EQ("4: Failed to read the " + dir / "broken/bad.rpm" + " package file.\n", errorText(broken, false));
    // A failed read must not count as done, or later callers would take the partial list for a
    // complete one.
    EXPECT_FALSE(broken->isBriefRead());
}

} // namespace
