/*
 * Drives auto_configurator through the ways it lets go of the configurator it owns: the end of its
 * scope, reset, restoreNow and abandon. Two small configurators append their restore and delete
 * calls to a list in the fixture, so a test compares the exact order of what happened. Restores
 * fail either by a plain throw or because a real directory stands where a file should be. The
 * fixture sends the log to a file in a temporary directory, which lets a test read back what the
 * holder reported instead of throwing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/auto_configurator.h"
#include "messages/Text.h"
#include "support/TempDir.h"

namespace {

// A configurator that writes down what was done to it.
class Recording : public SystemSpecificConfigurator {
public:
    Recording(std::vector<std::string>& events, const std::string& name, bool configuredAlready,
              bool restoreFails = false)
        : events(events), name(name), restoreFails(restoreFails)
    {
        // The flag belongs to the base class. The holder restores a configurator only when it is
        // set, so passing false gives one that is deleted without a restore.
        configured = configuredAlready;
    }
    // Writes through a reference, so the list must outlive the configurator. The tests meet this
    // because the fixture owns the list and the holders are locals of the test body.
    ~Recording() override { events.push_back("delete " + name); }

    void reconfigure() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    void doRestoreSystem() override
    {
        // Recorded before the throw, so a failed attempt still leaves its mark and attempts can be
        // counted.
        events.push_back("restore " + name);
        if (restoreFails)
            throw error(4, 1, 1, 2) << "repository file is busy";
    }

private:
    std::vector<std::string>& events;
    std::string name;
    bool restoreFails;
};

typedef std::vector<std::string> Events;

// A configurator whose restore removes the list file it wrote, as the APT
// one does; a non-empty directory in its place cannot be removed.
class ListFile : public SystemSpecificConfigurator {
public:
    // Starts as configured, since otherwise the holder would skip the restore these tests are
    // about.
    ListFile(Events& events, const std::string& path) : events(events), path(path) { configured = true; }
    ~ListFile() override { events.push_back("delete"); }

    void reconfigure() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    void doRestoreSystem() override
    {
        events.push_back("restore");
        // Throws error when the path is a directory with something in it. Once the directory has
        // been emptied the same call succeeds, which the retry case relies on.
        fileops::remove(path);
    }

private:
    Events& events;
    std::string path;
};

class AutoConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Log settings are shared by the whole process and would carry over from one test to the
        // next. The test that reads the screen raises stderr_level again itself.
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
    }
    // Runs before the fixture's members are destroyed, so Log is reset while the directory holding
    // its file still exists.
    void TearDown() override { Log::reset(); }

    TempDir dir;
    Events events;
};

TEST_F(AutoConfiguratorTest, NullGivesADummyThatDoesNothing)
{
    auto_configurator holder(nullptr, true);
    auto* dummy = dynamic_cast<auto_configurator::DummyConfigurator*>(holder.get());
    // The cast yields null for any other type, and ASSERT stops the test before the pointer is
    // used.
    ASSERT_NE(nullptr, dummy);
    EXPECT_EQ(nullptr, dummy->createInstaller(nullptr));
    EXPECT_NO_THROW(dummy->reconfigure());
    EXPECT_NO_THROW(dummy->restoreSystem());
}

TEST_F(AutoConfiguratorTest, EndOfFlowRestoresOnlyWhenAskedAndWhenConfigured)
{
    // With restoring asked for but nothing configured, the second row, only the delete is
    // expected; the third row has a configured system that nobody asked to restore.
    const struct {
        bool restoreOnExit;
        bool configured;
        Events expected;
    } cases[] = {
        {true, true, {"restore apt", "delete apt"}},
        {true, false, {"delete apt"}},
        {false, true, {"delete apt"}},
    };
    for (const auto& c : cases) {
        // The list is shared by the rows. The holder lives only inside the braces that follow, so
        // its destructor has written its events before they are compared.
        events.clear();
        { auto_configurator holder(new Recording(events, "apt", c.configured), c.restoreOnExit); }
        EXPECT_EQ(c.expected, events) << "restore on exit " << c.restoreOnExit << ", configured " << c.configured;
    }
}

TEST_F(AutoConfiguratorTest, FailedRestoreAtTheEndIsLoggedAndTheConfiguratorStillDeleted)
{
    // Destructors are noexcept by default, so an error leaving this one would end the process
    // instead of failing the test. The inner braces end the holder's life within the macro.
    EXPECT_NO_THROW({ auto_configurator holder(new Recording(events, "yum", true, true), true); });
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Events{"restore yum", "delete yum"}), events);
    std::string log = readFile(dir / "test.log");
    EXPECT_NE(std::string::npos, log.find("repository file is busy")) << log;
}

TEST_F(AutoConfiguratorTest, ResetRestoresAndReplaces)
{
    {
        auto_configurator holder(new Recording(events, "old", true), true);
        SystemSpecificConfigurator* held = holder.get();
        // Treating this like any other replacement would delete the configurator and then keep a
        // dangling pointer to it.
        holder.reset(held);
        EXPECT_TRUE(events.empty()) << "resetting to the held configurator must do nothing";

        holder.reset(new Recording(events, "new", true));
        EXPECT_EQ((Events{"restore old", "delete old"}), events);
        // Cleared so that the next comparison sees the events of one reset alone.
        events.clear();
        holder.reset(nullptr);
        EXPECT_EQ((Events{"restore new", "delete new"}), events);
        // After a reset to null the holder still has an object to call, the same dummy it makes
        // when constructed with null.
        EXPECT_NE(nullptr, dynamic_cast<auto_configurator::DummyConfigurator*>(holder.get()));
    }
    events.clear();
    {
        // The restore flag given to the constructor governs reset as well as the end of the scope.
        auto_configurator holder(new Recording(events, "old", true), false);
        holder.reset(nullptr);
        EXPECT_EQ((Events{"delete old"}), events);
    }
}

TEST_F(AutoConfiguratorTest, FailedRestoreOnResetKeepsTheOldConfigurator)
{
    auto_configurator restoring(new Recording(events, "zypper", true, true), true);
    Recording* next = new Recording(events, "next", false);
    SystemSpecificConfigurator* before = restoring.get();
    // Ownership passes only when reset succeeds. The restore of the old configurator comes first,
    // so its error leaves both pointers as they were.
    EXPECT_THROW(restoring.reset(next), error);
    EXPECT_EQ(before, restoring.get());
    EXPECT_EQ((Events{"restore zypper"}), events);
    delete next; // not taken: still the caller's
}

// The list file cannot go: the operator reads which one, on the screen.
TEST_F(AutoConfiguratorTest, FailedRestoreAtTheEndIsShownNamingTheFile)
{
    std::string list = dir / "50xa_quillomat.list";
    // A directory takes the list file's name, and the file inside it keeps it from being removed.
    ASSERT_EQ(0, ::mkdir(list.c_str(), 0755));
    writeFile(list + "/held", "");
    Log::stderr_level = 0;
    testing::internal::CaptureStderr();
    { auto_configurator holder(new ListFile(events, list), true); }
    std::string screen = testing::internal::GetCapturedStderr();
    EXPECT_EQ((Events{"restore", "delete"}), events);
    std::string warning = text("warn_sysconf_not_restored");
    // The message has the file's name filled in at its %s, so only the part before that is looked
    // for. Without a %s, find gives npos and substr takes the whole text.
    EXPECT_NE(std::string::npos, screen.find(warning.substr(0, warning.find("%s")))) << screen;
    EXPECT_NE(std::string::npos, screen.find("Unable to delete the file " + list)) << screen;
}

// Restored at the point the flow chose, the configuration is not restored
// again; a restore that failed there is tried again when the holder lets
// go of the configurator.
TEST_F(AutoConfiguratorTest, RestoreNowIsNotRepeatedUnlessItFailed)
{
    std::string list = dir / "50xa_quillomat.list";
    const struct {
        bool busy;
        Events expected;
    } cases[] = {
        {false, {"restore", "delete"}},
        {true, {"restore", "restore", "delete"}},
    };
    // Both rows use the same path, so the first must leave nothing behind or the mkdir of the
    // second would fail.
    for (const auto& c : cases) {
        events.clear();
        if (c.busy) {
            ASSERT_EQ(0, ::mkdir(list.c_str(), 0755));
            writeFile(list + "/held", "");
        } else {
            writeFile(list, "deb file:/pool stable main\n");
        }
        auto_configurator holder(new ListFile(events, list), true);
        if (c.busy) {
            EXPECT_THROW(holder.restoreNow(), error);
            ::unlink((list + "/held").c_str());
        } else {
            holder.restoreNow();
        }
        // In the busy row the directory is empty by now, so this second attempt succeeds. In the
        // other row the restore is already done and only the delete follows.
        holder.reset(nullptr);
        EXPECT_EQ(c.expected, events) << "busy " << c.busy;
        EXPECT_FALSE(fileops::exists(list));
    }
}

TEST_F(AutoConfiguratorTest, AbandonLetsGoWithoutRestoring)
{
    {
        // Configured, asked to restore and set to fail: had abandon tried a restore, the list
        // would show it.
        auto_configurator holder(new Recording(events, "apt", true, true), true);
        holder.abandon();
        EXPECT_EQ((Events{"delete apt"}), events);
        EXPECT_NE(nullptr, dynamic_cast<auto_configurator::DummyConfigurator*>(holder.get()));
    }
    // The holder's own end adds nothing, as it held only the dummy by then.
    EXPECT_EQ((Events{"delete apt"}), events);
}

} // namespace
