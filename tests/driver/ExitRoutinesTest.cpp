#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "common/Interruption.h"
#include "common/Lock.h"
#include "common/error.h"
#include "driver/ExitRoutines.h"
#include "driver/FlowHelpers.h"
#include "driver/OneShotModes.h"
#include "messages/Messages.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"

namespace {

TEST(SignalTest, InterruptionsAreRecordedNotFatal)
{
    struct sigaction oldInt, oldHup, oldTerm;
    ::sigaction(SIGINT, nullptr, &oldInt);
    ::sigaction(SIGHUP, nullptr, &oldHup);
    ::sigaction(SIGTERM, nullptr, &oldTerm);
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        resetTermination();
        driver::installSignalHandlers();
        ::raise(sig);
        ::raise(sig);  // a second one changes nothing
        EXPECT_FALSE(isTerminated());
        try {
            checkInterruption();
            ADD_FAILURE() << "no interruption for signal " << sig;
        } catch (error& e) {
            EXPECT_EQ(Messages().getMessage("user_canceled") + "\n", e.getText());
        } catch (...) {
            ADD_FAILURE() << "not an error";
        }
        EXPECT_TRUE(isTerminated());
        EXPECT_NO_THROW(checkInterruption()) << "raised only once";
    }
    resetTermination();
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
}

// A handler on the way that swallowed the interruption does not let the
// flow go on at its next checkpoint.
TEST(SignalTest, ASwallowedInterruptionStillStopsTheFlow)
{
    resetTermination();
    EXPECT_NO_THROW(stopIfInterrupted());
    recordTerminationSignal(SIGINT);
    try {
        checkInterruption();
    } catch (error&) {
    }
    try {
        stopIfInterrupted();
        ADD_FAILURE() << "the flow went on";
    } catch (error& e) {
        EXPECT_EQ(Messages().getMessage("user_canceled") + "\n", e.getText());
        EXPECT_EQ(ERR_USER, e.e_class);
    }
    resetTermination();
}

TEST(ServiceStartTest, WaitsUntilTheStartedCopyHoldsLockZero)
{
    TempDir dir;
    std::string lockPath = dir / "installer.lock";
    EXPECT_FALSE(driver::waitForLockHolder(0, 300, lockPath)) << "nobody holds it";

    ForkedChild copy([&](ForkedChild& self) {
        if (!self.expect('g'))  // start only when told
            return 1;
        ::usleep(400 * 1000);
        Lock lock(0, false, lockPath);
        return self.expect('q') ? 0 : 2;
    });
    copy.send('g');
    EXPECT_TRUE(driver::waitForLockHolder(0, 5000, lockPath));
    copy.send('q');
    EXPECT_EQ(0, copy.wait());
    EXPECT_FALSE(driver::waitForLockHolder(0, 0, lockPath)) << "released when the copy ended";
}

}  // namespace
