/*
 * Checks which package manager configurator is chosen for a system and its settings, how long a
 * configuration check's text is kept, and which installer follows from the choice. A Choice
 * supplies the product, source manager and options, and outcome() reduces the created
 * configurator, or the error it raised, to a short name. The kept check text lives outside the
 * Choice and depends on the inputs of the latest choose() call, so the order of calls matters in
 * that test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "components/SourceManager.h"
#include "common/error.h"
#include "common/LogCapture.h"
#include "components/ComponentTreeFixture.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/Options.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallDeb.h"
#include "install/InstallRPM.h"
#include "install/ZypperConfigurator.h"
#include "install/Up2dateConfigurator.h"
#include "install/YumConfigurator.h"
#include "install/auto_configurator.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "support/TempDir.h"

namespace {

// A product whose base component holds Debian or RPM packages, with the
// source manager's build-wide settings.
struct Choice {
    TreeFixture tree;
    Repository repository;
    // Takes the address of the repository, which therefore has to be declared before it.
    SourceManager sources{&repository};
    // Owns the package; the base component is given a plain pointer to it.
    std::unique_ptr<Package> package;
    TempDir dir;
    // A path below dir, so dir must be declared first. Nothing exists there until a test writes
    // the file, and that stands for a registered system.
    std::string systemId = dir / "systemid";
    Options options;

    explicit Choice(bool deb)
    {
        QmComponent* base = tree.top("base", TreeFixture::I);
        if (deb)
            package.reset(new DebPackage("tarvo-base", new DebVersion("1.0-1")));
        else
            package.reset(new RPMPackage("tarvo-base", "1.0-1"));
        base->packages.push_back(package.get());
    }

    // The result may be null and belongs to the caller: outcome() puts it in a unique_ptr and the
    // caching test deletes it.
    SystemSpecificConfigurator* choose(const Opsys& system)
    {
        return driver::createSystemConfigurator(&repository, "http://updates.example/products.inf3", &tree.manager,
                                                &sources, system, options, systemId);
    }
};

// What the choice came to: a kind's name, "none", or the error's text.
std::string outcome(Choice& c, const Opsys& system)
{
    // The program that a kind needs may be absent from the machine running the tests. Errors that
    // say so are therefore counted as that kind, which keeps the table independent of what is
    // installed.
    try {
        std::unique_ptr<SystemSpecificConfigurator> made(c.choose(system));
        if (!made)
            return "none";
        if (dynamic_cast<DebianAPTConfigurator*>(made.get()))
            return "apt";
        if (dynamic_cast<ZypperConfigurator*>(made.get()))
            return "zypper";
        if (dynamic_cast<Up2dateConfigurator*>(made.get()))
            return "up2date";
        if (dynamic_cast<YumConfigurator*>(made.get()))
            return "yum";
        return "other";
    } catch (const error& e) {
        std::string text = e.getText();
        // The zypper kind, on a machine without the program.
        if (text.find("The Zypper utility is not installed") != std::string::npos)
            return "zypper";
        // Yum was chosen; its usability check refuses a system without yum.
        if (text.find("The Yum utility is not installed in your system.") != std::string::npos)
            return "yum";
        // An unexpected error comes back as its text, so the failed comparison shows it.
        return text;
    }
}

// Returns a fixed text and counts how often it was really asked, which tells a kept text from a
// fresh one.
class CountingCheck : public auto_configurator::DummyConfigurator {
public:
    explicit CountingCheck(const std::string& text) : text(text) { configureSystem(); }
    int checks = 0;

protected:
    std::string doCheckConfiguration() override
    {
        ++checks;
        return text;
    }

private:
    std::string text;
};

}  // namespace

TEST(ConfiguratorChoiceTest, KindForSystemAndSettings)
{
    // For CentOS 5.11 with a yum source but no repodata, useYum 1 still gives yum and 2 gives
    // none; with repodata, 2 gives yum and 0 none. CentOS 4.8 gets none even with 1. Red Hat el4
    // needs both the registration and allowUp2date for up2date, while el5 gets yum under the same
    // settings. SuSE gets zypper at 11.0 but not at 10.3. Debian and Ubuntu get apt with or
    // without repodata, provided the product holds Debian packages.
    const struct {
        const char* vendor;
        const char* version;
        bool deb, repodata;
        const char* yumSource;
        unsigned useYum;
        bool registered, allowUp2date;
        const char* expected;
    } cases[] = {
        {"CentOS", "6.5", false, true, "", 2, false, true, "yum"},
        {"CentOS", "5.11", false, true, "http://yum.example", 2, false, true, "yum"},
        {"CentOS", "5.11", false, true, "http://yum.example", 1, false, true, "yum"},
        {"CentOS", "5.11", false, true, "http://yum.example", 0, false, true, "none"},
        {"CentOS", "5.11", false, false, "http://yum.example", 1, false, true, "yum"},
        {"CentOS", "5.11", false, false, "http://yum.example", 2, false, true, "none"},
        {"CentOS", "5.11", false, false, "", 1, false, true, "none"},
        {"CentOS", "4.8", false, true, "", 1, false, true, "none"},
        {"CloudLinux", "7.9", false, true, "", 2, false, true, "yum"},
        {"CloudLinux", "7.9", false, false, "", 2, false, true, "none"},
        {"RedHat", "el4", false, true, "", 2, true, true, "up2date"},
        {"RedHat", "el4", false, true, "", 2, true, false, "none"},
        {"RedHat", "el4", false, true, "", 2, false, true, "none"},
        {"RedHat", "el5", false, true, "", 2, true, true, "yum"},
        // Release 10 is newer than 4, though its first digit is lower.
        {"RedHat", "el10", false, true, "", 2, true, true, "yum"},
        {"SuSE", "11.0", false, true, "", 2, false, true, "zypper"},
        {"SuSE", "11.1", false, true, "", 2, false, true, "zypper"},
        {"SuSE", "10.3", false, true, "", 2, false, true, "none"},
        {"SuSE", "11.1", false, false, "", 2, false, true, "none"},
        {"Debian", "12", true, false, "", 2, false, true, "apt"},
        {"Debian", "12", true, true, "", 2, false, true, "apt"},
        {"Ubuntu", "22.04", true, false, "", 2, false, true, "apt"},
        {"Debian", "12", false, false, "", 2, false, true, "none"},
    };
    for (const auto& tc : cases) {
        // A new fixture for each row, so no systemid file or option carries over from the row
        // before.
        Choice c(tc.deb);
        c.sources.repodata = tc.repodata;
        c.sources.yumSource = tc.yumSource;
        c.options.useYum = tc.useYum;
        c.options.allowUp2date = tc.allowUp2date;
        if (tc.registered)
            c.dir.write("systemid", "registered");
        EXPECT_EQ(outcome(c, Opsys("Linux", tc.vendor, tc.version, "x86_64", "")), tc.expected)
            << tc.vendor << " " << tc.version << " repodata " << tc.repodata << " yum source '" << tc.yumSource
            << "' useYum " << tc.useYum;
    }
}

TEST(ConfiguratorChoiceTest, WithoutRepodataTheNativeManagersAreDisabled)
{
    // Must exist before the choice is made, or the warning would be missed.
    LogCapture log;
    Choice c(false);
    // Forces yum, so the missing repodata leads to a warning while the choice still stands.
    c.options.useYum = 1;
    c.sources.yumSource = "http://yum.example";
    EXPECT_EQ(outcome(c, Opsys("Linux", "CentOS", "5.11", "x86_64", "")), "yum");
    EXPECT_TRUE(log.has("The use of native package managers (such as yum and zypper) is not supported"))
        << log.text();
}

TEST(ConfiguratorChoiceTest, TheCheckTextIsKeptUntilTheInputsChange)
{
    Choice c(true);
    Opsys debian("Linux", "Debian", "12", "x86_64", "");
    // Different texts, so each answer shows which of the two was really run.
    CountingCheck first("first"), second("second");
    c.options.useYum = 2;
    // Called for its effect on the kept text; the configurator itself is not needed.
    delete c.choose(debian);
    EXPECT_EQ(driver::checkConfigurationCached(&first), "first");
    // The same inputs: the kept text, whichever configurator asks.
    delete c.choose(debian);
    EXPECT_EQ(driver::checkConfigurationCached(&second), "first");
    EXPECT_EQ(second.checks, 0);
    // Going from 2 to 0 changes an input of the choice, so the next choose() makes the kept text
    // stale.
    c.options.useYum = 0;
    delete c.choose(debian);
    EXPECT_EQ(driver::checkConfigurationCached(&second), "second");
    // The text belongs to the inputs and not to the configurator asking: the first one now gets
    // the second's answer and its own count stays at 1.
    EXPECT_EQ(driver::checkConfigurationCached(&first), "second");
    EXPECT_EQ(first.checks, 1);
    EXPECT_EQ(second.checks, 1);
}

// A configurator that brings no installer, or a null one, leaves the decision to the packages: an
// RPM product gets InstallRPM, a Debian product gets null.
TEST(ConfiguratorChoiceTest, InstallerOfTheConfiguratorElseRpmForAnRpmProduct)
{
    auto_configurator::DummyConfigurator dummy;
    for (bool deb : {false, true}) {
        Choice c(deb);
        std::unique_ptr<Installer> made(driver::makeInstaller(&c.repository, &c.tree.manager, &dummy, &c.sources));
        EXPECT_EQ(made != nullptr, !deb);
        // Accepts null, as the line above has already settled when null is right.
        EXPECT_TRUE(!made || dynamic_cast<InstallRPM*>(made.get()));
        std::unique_ptr<Installer> none(driver::makeInstaller(&c.repository, &c.tree.manager, nullptr, &c.sources));
        EXPECT_EQ(none != nullptr, !deb);
    }
    Choice c(true);
    // With the apt configurator a Debian product does get an installer, the case in which the
    // dummy yields null.
    DebianAPTConfigurator apt("http://updates.example/products.inf3", &c.tree.manager, &c.sources, &c.repository);
    std::unique_ptr<Installer> made(driver::makeInstaller(&c.repository, &c.tree.manager, &apt, &c.sources));
    EXPECT_TRUE(dynamic_cast<InstallDeb*>(made.get()));
}
