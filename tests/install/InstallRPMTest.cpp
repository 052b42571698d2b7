/*
 * Checks how InstallRPM turns the requested components into a list of needed packages, a download
 * size and, on failure, a dependency report. The fixture sets up one requested and one unrequested
 * component over a repository whose stub source counts its full reads. Each test fills in the
 * components' packages, makes an installer and calls resolve, which works once per object. The
 * fixture requires the sandbox because resolving writes to shared memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "common/error.h"
#include "components/ComponentTreeFixture.h"
#include "install/InstallRPM.h"
#include "install/InstallSettings.h"
#include "packages/RepositoryFixture.h"
#include "common/ErrorReportLog.h"

using fixtures::RepoBuilder;

namespace {

// A product with a requested component "base" and one not requested,
// "extra", whose build packages are offered by the repository.
class InstallRPMResolveSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "writes the shared-memory progress record";
        // The report log is shared between tests, so text collected by an earlier one must not
        // satisfy the check for the dependency report.
        ErrorReportLog::reset();
        base = tree.top("base", TreeFixture::I);
        base->request = REQ_INSTALL;
        extra = tree.top("extra", TreeFixture::I);
        extra->request = REQ_LEAVE;
    }
    // Runs even when a test ends early, so the static setting never carries over to the next one.
    void TearDown() override { InstallSettings::disableMajorUpdates = false; }

    LogCapture log;
    // The stub source takes the address of this builder's repository, so the builder has to be
    // declared before it.
    RepoBuilder b;
    fixtures::StubSource source{&b.repo};
    TreeFixture tree;
    QmComponent* base = nullptr;
    QmComponent* extra = nullptr;
};

TEST_F(InstallRPMResolveSandboxed, ResolvesDemotesAndSizes)
{
    Package* foo = b.add("foo", "1.0", "noarch", Package::BUILD, true, &source);
    Package* foo2 = b.add("foo2", "1.0", "noarch", Package::BUILD, true, &source);
    Package* shared = b.add("shared", "1.0", "noarch", Package::BUILD, true, &source);
    Package* only = b.add("only-extra", "1.0", "noarch", Package::BUILD, true, &source);
    foo->size = foo2->size = 1536;
    base->packages = {foo, foo2, shared};
    // shared belongs to both components. The requested one keeps it a build package, while
    // only-extra, which no requested component has, is demoted to third-party.
    extra->packages = {shared, only};

    InstallRPM installer(&b.repo, &tree.manager, nullptr);
    cpkgs_t& result = installer.resolve();
    // The caller gets a reference to the installer's own list, not a copy.
    EXPECT_EQ(&installer.getNeededPackages(), &result);
    EXPECT_EQ(3u, result.size());
    // The size is in KiB and divided after summing: 1536 + 1536 = 3072 bytes make 3. Rounding each
    // package first would give 2 or 4.
    EXPECT_EQ(3, installer.getDownloadSize());
    EXPECT_EQ(Package::THIRDPARTY, only->getType());
    EXPECT_EQ(Package::BUILD, shared->getType());
    EXPECT_TRUE(log.has("Determining the packages that need to be installed."));
    EXPECT_EQ(1, source.fullReads);
    try {
        installer.resolve();
        ADD_FAILURE() << "a second resolve passed";
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("InstallRPM, line 105."));
    }
}

TEST_F(InstallRPMResolveSandboxed, NothingSelectedAndTheDisabledResolver)
{
    base->request = REQ_LEAVE;
    InstallRPM idle(&b.repo, &tree.manager, nullptr);
    EXPECT_TRUE(idle.resolve().empty());
    EXPECT_EQ(0, idle.getDownloadSize());

    base->request = REQ_INSTALL;
    Package* foo = b.add("foo", "1.0", "noarch", Package::BUILD, true, &source);
    // This requirement would make the resolver fail, so getting foo back below shows that the
    // setting bypasses it.
    foo->addRequire("not-anywhere");
    base->packages = {foo};
    InstallSettings::disableMajorUpdates = true;
    // The count is compared with its value from here, because the installer above may already have
    // read the source.
    int reads = source.fullReads;
    log.clear();
    InstallRPM taken(&b.repo, &tree.manager, nullptr);
    EXPECT_EQ(cpkgs_t{foo}, taken.resolve());
    EXPECT_EQ(reads, source.fullReads);
    EXPECT_FALSE(log.has("Determining the packages"));
}

TEST_F(InstallRPMResolveSandboxed, AResolverFailureCarriesTheDependencyReport)
{
    Package* foo = b.add("foo", "1.0", "noarch", Package::BUILD, true, &source);
    foo->addRequire("not-anywhere");
    base->packages = {foo};
    InstallRPM installer(&b.repo, &tree.manager, nullptr);
    try {
        installer.resolve();
        ADD_FAILURE() << "an unmet requirement was resolved";
    } catch (const error& e) {
        EXPECT_EQ(5, e.e_class);
    }
    // The report is kept in the error log as well as the exception being thrown, so it is read
    // from there.
    EXPECT_NE(std::string::npos, ErrorReportLog::collected().find("Rpm failed to resolve packages:\nDependency report:\n"));
}

}  // namespace
