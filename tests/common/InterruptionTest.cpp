#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RunnerTestSupport.h"
#include "common/Interruption.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/ForkedChild.h"

namespace {

class InterruptionTest : public RunnerTest {};

const std::string stopped = " process has received termination signal and stopped working";

// Runs checkInterruption and reports whether it threw; a thrown error must
// be the user's interruption.
bool raises()
{
    try {
        checkInterruption();
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 2);
        EXPECT_EQ(e.rep, 2);
        EXPECT_EQ(e.sys, 2);
        EXPECT_EQ(e.supp, 1);
        EXPECT_TRUE(e.flags.empty());
        EXPECT_EQ(e.getText(), Messages().getMessage("user_canceled") + "\n");
        return true;
    }
    return false;
}

TEST_F(InterruptionTest, NothingRecordedMeansNoEffect)
{
    EXPECT_FALSE(raises());
    EXPECT_FALSE(takeTerminationSignal());
    EXPECT_FALSE(isTerminated());
    EXPECT_EQ(count(logText(), stopped), 0u);
}

TEST_F(InterruptionTest, FirstRequestWinsAndRaisesOnce)
{
    recordTerminationSignal(SIGINT);
    recordTerminationSignal(SIGHUP);  // absorbed
    recordTerminationSignal(0);       // a later web cancel too
    EXPECT_FALSE(isTerminated());
    EXPECT_TRUE(takeTerminationSignal());
    EXPECT_FALSE(takeTerminationSignal());
    EXPECT_FALSE(isTerminated()) << "a claimed request is not raised yet";

    EXPECT_TRUE(raises());
    EXPECT_TRUE(isTerminated());
    EXPECT_FALSE(raises());
    EXPECT_FALSE(takeTerminationSignal());

    std::string log = logText();
    EXPECT_EQ(count(log, stopped), 1u) << log;
    EXPECT_NE(log.find("\n" + text("Quillomat") + stopped + " (signal number 2).\n"),
              std::string::npos)
        << log;
}

TEST_F(InterruptionTest, WebCancelHasNoSignalNumber)
{
    recordTerminationSignal(0);
    EXPECT_TRUE(raises());
    std::string log = logText();
    EXPECT_NE(log.find(text("Quillomat") + stopped + ".\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("signal number"), std::string::npos) << log;
}

TEST_F(InterruptionTest, ResetAllowsTheNextRequest)
{
    recordTerminationSignal(SIGINT);
    EXPECT_TRUE(raises());
    resetTermination();
    EXPECT_FALSE(isTerminated());
    EXPECT_FALSE(raises());
    recordTerminationSignal(SIGHUP);
    EXPECT_TRUE(raises());
    EXPECT_NE(logText().find("(signal number 1)."), std::string::npos);
}

extern "C" void recordingHandler(int n)
{
    recordTerminationSignal(n);
}

TEST_F(InterruptionTest, SignalHandlerRecordsTheRealSignal)
{
    struct sigaction action = {}, old = {};
    action.sa_handler = recordingHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &action, &old), 0);
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    ::sigaction(SIGHUP, &old, nullptr);
    EXPECT_TRUE(raises());
    EXPECT_EQ(count(logText(), "(signal number 1)."), 1u);
}

// Only a second stop signal counts as the operator insisting (after a web
// cancel the first one still waits for the rollback); once raised, it
// raises the interruption again.
TEST_F(InterruptionTest, AFurtherStopSignalComesOnTopOfARequest)
{
    struct Case {
        const char* what;
        std::vector<int> signals;  // recorded in turn, the first raised
        bool further;
    } cases[] = {
        {"one signal", {SIGTERM}, false},
        {"a web cancel, then nothing", {0}, false},
        {"two web cancels", {0, 0}, false},
        {"a web cancel, then SIGTERM", {0, SIGTERM}, false},
        {"a web cancel, then SIGTERM twice", {0, SIGTERM, SIGTERM}, true},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, true},
        {"SIGINT, then SIGHUP", {SIGINT, SIGHUP}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetTermination();
        recordTerminationSignal(c.signals[0]);
        EXPECT_TRUE(raises());
        for (size_t i = 1; i < c.signals.size(); ++i)
            recordTerminationSignal(c.signals[i]);
        EXPECT_EQ(furtherStopSignal(), c.further);
        bool thrown = false;
        try {
            checkFurtherStopSignal();
        } catch (const error& e) {
            thrown = true;
            EXPECT_EQ(e.getText(), Messages().getMessage("user_canceled") + "\n");
        }
        EXPECT_EQ(thrown, c.further);
        resetTermination();
        EXPECT_FALSE(furtherStopSignal()) << "a reset forgets it";
    }
}

// Many pollers at once: exactly one claims, exactly one raises.
TEST_F(InterruptionTest, ConcurrentPollersClaimAndRaiseOnce)
{
    for (int round = 0; round < 20; ++round) {
        resetTermination();
        recordTerminationSignal(SIGINT);
        std::atomic<int> claims(0), raised(0);
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&]() {
                while (!go) {
                }
                if (takeTerminationSignal())
                    ++claims;
                try {
                    checkInterruption();
                } catch (const error&) {
                    ++raised;
                }
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_LE(claims.load(), 1);
        EXPECT_EQ(raised.load(), 1);
    }
}

// The web loop asks which thread raised the interruption: the one it
// raised itself must be handed on to the job's thread, a job's own not.
TEST_F(InterruptionTest, OnlyTheRaisingThreadOwnsTheRaise)
{
    recordTerminationSignal(0);
    bool ownedThere = false;
    std::thread job([&]() {
        EXPECT_TRUE(raises());
        ownedThere = raisedByThisThread();
    });
    job.join();
    EXPECT_TRUE(ownedThere);
    EXPECT_TRUE(isTerminated());
    EXPECT_FALSE(raisedByThisThread());

    ASSERT_TRUE(passTerminationOn());
    EXPECT_TRUE(raises());
    EXPECT_TRUE(raisedByThisThread());
    ASSERT_TRUE(passTerminationOn());
    EXPECT_FALSE(raisedByThisThread()) << "handed on";
    EXPECT_TRUE(raises());
    resetTermination();
    EXPECT_FALSE(raisedByThisThread());
}

// A stop signal that the state absorbed (a web cancel came first) or that
// a reset cleared still ends the program. In a child, since nothing takes
// a stop signal back.
TEST(StopSignalTest, AStopSignalOutlivesTheStateAndItsReset)
{
    ForkedChild child([](ForkedChild&) {
        Log::stderr_level = -1;
        auto stops = []() {
            try {
                checkStopSignal();
            } catch (const error& e) {
                return e.getText() == Messages().getMessage("user_canceled") + "\n";
            }
            return false;
        };
        resetTermination();
        int before = stopSignalCount();
        recordTerminationSignal(0);
        try {
            checkInterruption();
        } catch (const error&) {
        }
        if (stopSignalCount() != before)
            return 2;  // a cancel is no stop signal
        recordTerminationSignal(SIGTERM);
        recordTerminationSignal(SIGINT);
        if (stopSignalCount() != before + 2 || !stops())
            return 3;
        if (!stops())
            return 4;  // every later check too
        resetTermination();
        if (!stops() || !isTerminated() || !raisedByThisThread())
            return 5;
        return 0;
    });
    EXPECT_EQ(0, child.wait());
}

} // namespace
