/*
 * Tests the order of calls that SystemSpecificConfigurator enforces, through a subclass that
 * counts how often its own configure, check and restore steps are reached. The public calls of the
 * base class decide whether a step runs at all: configuring is allowed once, other operations need
 * it first, and the check keeps its first answer. The restore is driven by auto_configurator when
 * it goes out of scope, and depends on the configured flag.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error.h"
#include "install/SystemSpecificConfigurator.h"
#include "install/auto_configurator.h"
#include "support/ErrorText.h"

namespace {

// A kind that counts its slots; it may fail in its configuration, after
// marking itself configured or before.
class CountingConfigurator : public SystemSpecificConfigurator {
public:
    int configures = 0, checks = 0, restores = 0;
    std::string checkText;
    bool failConfigure = false;
    bool markBeforeFailing = false;

    void reconfigure() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override
    {
        // Counted before the possible throw, so a failed attempt counts too.
        ++configures;
        // Set by hand only to play a failure after the system was changed. On a normal return the
        // base class has to set the flag, as the restore then runs without this line.
        if (markBeforeFailing)
            configured = true;
        if (failConfigure)
            throw error(4, 1, 1, 2) << "configuration failed";
    }
    std::string doCheckConfiguration() override
    {
        ++checks;
        return checkText;
    }
    void doRestoreSystem() override
    {
        ++restores;
        if (restoreCounter)
            ++*restoreCounter;
    }

public:
    // Points to a counter of the caller, which can still be read after the holder has ended and
    // the configurator may be gone. The counter must outlive the configurator.
    int* restoreCounter = nullptr;
};

}  // namespace

TEST(SystemConfiguratorTest, ConfiguresOnceAndRefusesASecondTime)
{
    CountingConfigurator c;
    c.configureSystem();
    std::string second = errorText([&] { c.configureSystem(); });
    EXPECT_NE(second.find("SystemSpecificConfigurator, line 31."), std::string::npos) << second;
    EXPECT_EQ(c.configures, 1);
}

TEST(SystemConfiguratorTest, OperationsBeforeTheConfigurationAreRefused)
{
    CountingConfigurator c;
    std::string check = errorText([&] { c.checkConfiguration(); });
    EXPECT_NE(check.find("SystemSpecificConfigurator, line 45."), std::string::npos) << check;
    std::string available = errorText([&] { c.getAvailablePackage("foo"); });
    EXPECT_NE(available.find("improper sequence of called functions"), std::string::npos) << available;
    // The refusal has to come before the step is reached, not after it.
    EXPECT_EQ(c.checks, 0);
}

TEST(SystemConfiguratorTest, TheCheckRunsOnceAndKeepsItsText)
{
    // The empty text matters: it is a valid answer and must not be taken for a check that has not
    // run yet.
    for (const char* text : {"", "universe is missing"}) {
        CountingConfigurator c;
        c.checkText = text;
        c.configureSystem();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.checkConfiguration(), text);
        EXPECT_EQ(c.checks, 1) << "text '" << text << "'";
    }
}

TEST(SystemConfiguratorTest, RestoreFollowsTheConfiguredFlag)
{
    const struct {
        bool configure, fail, markBeforeFailing;
        int restores;
    } cases[] = {
        {false, false, false, 0},  // never configured
        {true, false, false, 1},   // configured
        {true, true, false, 0},    // failed before anything was changed
        {true, true, true, 1},     // failed after the kind had changed the system
    };
    for (const auto& tc : cases) {
        CountingConfigurator* c = new CountingConfigurator;
        c->failConfigure = tc.fail;
        c->markBeforeFailing = tc.markBeforeFailing;
        int restores = 0;
        c->restoreCounter = &restores;
        {
            // The flow's holder restores when it ends.
            auto_configurator holder(c, true);
            if (tc.configure) {
                // errorText catches the error, so the holder ends in the normal way in the failing
                // cases too.
                std::string text = errorText([&] { c->configureSystem(); });
                EXPECT_EQ(text.find("configuration failed") != std::string::npos, tc.fail) << text;
            }
        }
        EXPECT_EQ(restores, tc.restores) << tc.configure << tc.fail << tc.markBeforeFailing;
    }
}
