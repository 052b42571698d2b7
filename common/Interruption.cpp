/*
 * Turns a stop signal or a web cancel into an error thrown at a checkpoint in ordinary code. A
 * request moves the shared state from none to recorded, waiting code may claim it, and
 * checkInterruption moves it to raised, logs and throws. Claiming and raising are compare-and-swap
 * steps, so one thread wins each. Stop signals are also counted apart from the state, and that
 * count survives resetTermination.
 */
#include "common/Interruption.h"

#include <atomic>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

// Both variables are touched from signal handlers: they must never take a lock.
std::atomic<int> state(0);
std::atomic<int> signalNumber(0);
std::atomic<int> stopSignals(0);
std::atomic<int> lastStopSignal(0);
// The stop signals counted before the pending request began.
std::atomic<int> signalsBeforeRequest(0);
static_assert(std::atomic<int>::is_always_lock_free, "interruption state must be lock-free");

enum { STATE_NONE = 0, STATE_RECORDED = 1, STATE_CLAIMED = 2, STATE_RAISED = 3 };

// Set in the thread whose checkInterruption won. Other threads cannot clear it, so
// raisedByThisThread checks the shared state too.
thread_local bool raisedHere = false;

error interruptionError()
{
    return error(ERR_USER, 2, 2, 1) << Messages().getMessage("user_canceled");
}

} // namespace

void recordTerminationSignal(int signal_number)
{
    int before = stopSignals.load();
    if (signal_number != 0) {
        lastStopSignal.store(signal_number);
        before = stopSignals.fetch_add(1);
    }
    // A later signal is counted above but keeps the first request's number and base.
    if (state.load() != STATE_NONE)
        return;
    signalsBeforeRequest.store(before);
    // The number first, so whoever sees the recorded state sees the number.
    signalNumber.store(signal_number);
    state.store(STATE_RECORDED);
}

bool takeTerminationSignal()
{
    int expected = STATE_RECORDED;
    return state.compare_exchange_strong(expected, STATE_CLAIMED);
}

void checkInterruption()
{
    int current = state.load();
    for (;;) {
        // A failed exchange reloads current, so a thread that lost the race sees STATE_RAISED here
        // and returns without a second error.
        if (current != STATE_RECORDED && current != STATE_CLAIMED)
            return;
        if (state.compare_exchange_weak(current, STATE_RAISED))
            break;
    }
    raisedHere = true;
    Messages messages;
    int number = signalNumber.load();
    {
        // The inner block ends the record, and with it the log's lock, before the throw.
        Log::stream record(2, true);
        record << "\n" << messages.getMessage("Quillomat");
        if (number != 0)
            record << " process has received termination signal and stopped working (signal number "
                   << number << ").";
        else
            record << " process has received termination signal and stopped working.";
    }
    throw interruptionError();
}

bool isTerminated()
{
    return state.load() == STATE_RAISED;
}

bool passTerminationOn()
{
    int expected = STATE_RAISED;
    if (!state.compare_exchange_strong(expected, STATE_RECORDED))
        return false;
    raisedHere = false;
    return true;
}

bool furtherStopSignal()
{
    // A web cancel lets the first stop signal wait for the rollback as well.
    return state.load() != STATE_NONE && stopSignals.load() - signalsBeforeRequest.load() >= 2;
}

void checkFurtherStopSignal()
{
    if (!furtherStopSignal())
        return;
    int current = state.load();
    // checkInterruption returns silently once the state is raised, so this case has to log and
    // throw itself.
    if (current == STATE_RAISED) {
        Log::stream(2, true) << "A further termination signal ends the run before its cleanup is done.";
        throw interruptionError();
    }
    checkInterruption();
}

void resetTermination()
{
    raisedHere = false;
    signalNumber.store(0);
    state.store(STATE_NONE);
}

int stopSignalCount()
{
    return stopSignals.load();
}

void checkStopSignal()
{
    if (stopSignals.load() == 0)
        return;
    if (state.load() == STATE_NONE) {
        // The latest signal counts as this request's own: with 3 signals so far the base is 2, and
        // a fourth makes the difference 2, which furtherStopSignal reports.
        signalsBeforeRequest.store(stopSignals.load() - 1);
        signalNumber.store(lastStopSignal.load());
        int expected = STATE_NONE;
        state.compare_exchange_strong(expected, STATE_RECORDED);
    }
    checkInterruption();
    // Reached when the request was already raised and checkInterruption returned.
    throw interruptionError();
}

bool raisedByThisThread()
{
    return raisedHere && state.load() == STATE_RAISED;
}
