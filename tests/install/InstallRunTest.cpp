#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "common/error.h"
#include "install/InstallerFixture.h"
#include "packages/Repository.h"

namespace {

// The package step only notes what it was asked to install.
class RecordingInstaller : public GivenInstaller {
public:
    RecordingInstaller(Repository* repository, ComponentManager* components, const Trail& trail)
        : GivenInstaller(repository, components), trail(trail)
    {
    }
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override
    {
        std::string word = &packages == &bootstrapperPackages ? "pkgs-bootstrap"
                                                               : skipBuildPackages ? "pkgs-no-build" : "pkgs-all";
        trail.add(word);
        if (failPackages && word != "pkgs-bootstrap")
            throw error(6, 1, 3, 3) << "the package step failed";
    }
    void downloadPackages() override { trail.add("download"); }
    bool failPackages = false;

private:
    const Trail& trail;
};

// One product with a component requested for installation, the phases'
// actions split between the build and the component.
class InstallRunSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "writes the shared-memory progress record";
        base = tree.top("base", TreeFixture::I);
        base->request = REQ_INSTALL;
        auto& build = tree.build()->actions;
        trail.action(build, "prep", "prep", "execute");
        trail.action(base->actions, "prep-commit", "prep", "commit");
        trail.action(build, "prep-rollback", "prep", "rollback");
        trail.action(build, "pkgs-rollback", "pkgs", "rollback");
        trail.action(base->actions, "post", "post", "execute");
        trail.action(build, "post-commit", "post", "commit");
        trail.recordExtensions();
    }

    LogCapture log;
    TreeFixture tree;
    QmComponent* base = nullptr;
    Trail trail;
    Repository repository;
};

TEST_F(InstallRunSandboxed, ModesOfTheRun)
{
    struct Case {
        bool systemOnly;
        bool ignoreSystemOnly;
        const char* ran;
    } cases[] = {
        {false, false, "download prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report "},
        {true, false, "download ext-remove pkgs-no-build ext-report "},
        {true, true, "download prep prep-commit ext-remove pkgs-all post post-commit ext-report "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ran);
        std::remove(trail.path.c_str());
        RecordingInstaller installer(&repository, &tree.manager, trail);
        installer.setIgnoreSystemOnly(c.ignoreSystemOnly);
        installer.install(c.systemOnly);
        EXPECT_EQ(c.ran, trail.text());
    }
    EXPECT_TRUE(log.has("Install command successfully completed"));
}

TEST_F(InstallRunSandboxed, BootstrapperPackagesGoInBeforeThePrepActions)
{
    RecordingInstaller installer(&repository, &tree.manager, trail);
    Package bootstrap("tarvo-bootstrap", "1.0");
    installer.give(cpkgs_t(), cpkgs_t{&bootstrap});
    installer.install(false);
    EXPECT_EQ("download pkgs-bootstrap prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report ",
              trail.text());
}

TEST_F(InstallRunSandboxed, AFailedPackageStepRollsBackPkgsAndSkipsPost)
{
    RecordingInstaller installer(&repository, &tree.manager, trail);
    installer.failPackages = true;
    try {
        installer.install(false);
        ADD_FAILURE() << "the failure was lost";
    } catch (const error& e) {
        EXPECT_EQ(6, e.e_class);
        EXPECT_EQ("the package step failed\n", e.getText());
    }
    EXPECT_EQ("download prep prep-commit ext-remove pkgs-all pkgs-rollback ", trail.text());
    EXPECT_TRUE(log.has("DEBUG: Bootstrapper::performPkgsFailureActions"));
    EXPECT_FALSE(log.has("Install command successfully completed"));
}

TEST_F(InstallRunSandboxed, FailedPhasesStopTheRun)
{
    struct Case {
        const char* phase;
        const char* message;
        const char* ran;
    } cases[] = {
        {"prep", "PREP actions", "download prep-fail prep-rollback "},
        {"post", "POST actions",
         "download prep prep-commit ext-remove pkgs-all post post-soft-fail post-fail post-rollback "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        std::remove(trail.path.c_str());
        TreeFixture local;
        QmComponent* component = local.top("base", TreeFixture::I);
        component->request = REQ_INSTALL;
        auto& build = local.build()->actions;
        if (std::string(c.phase) == "prep") {
            trail.action(build, "prep-fail", "prep", "execute", 0, true);
            trail.action(build, "prep-never", "prep", "execute", 1);
        } else {
            trail.action(build, "prep", "prep", "execute");
            trail.action(build, "prep-commit", "prep", "commit");
            trail.action(build, "post", "post", "execute", 0);
            trail.action(build, "post-soft-fail", "post", "execute", 1, true, false);
            trail.action(build, "post-fail", "post", "execute", 2, true);
        }
        trail.action(build, std::string(c.phase) + "-rollback", c.phase, "rollback");
        RecordingInstaller installer(&repository, &local.manager, trail);
        try {
            installer.install(false);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(4, e.e_class);
            EXPECT_EQ(0, e.rep);
            EXPECT_EQ(2, e.sys);
            EXPECT_EQ(2, e.supp);
            EXPECT_NE(std::string::npos, e.getText().find(c.message));
        }
        EXPECT_EQ(c.ran, trail.text());
    }
}

TEST(InstallRun, NoComponentManagerIsTheNullPointerError)
{
    Repository repository;
    GivenInstaller installer(&repository, nullptr);
    try {
        installer.installPost();
        ADD_FAILURE();
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("Try of use NULL pointer: "));
    }
}

}  // namespace
