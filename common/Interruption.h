#ifndef COMMON_INTERRUPTION_H
#define COMMON_INTERRUPTION_H

// The process-wide user-interruption state. A signal handler or the web
// "cancel" command only records a request; waiting code claims it to stop a
// child, and checkpoints turn it into the error "user_canceled" once.
//
// States: 0 none, 1 recorded, 2 claimed (a child was sent SIGTERM),
// 3 raised (the error was thrown). The first request wins.

// Safe to call from a signal handler: only lock-free atomic loads and
// stores. The number is 0 for a request from the web interface.
void recordTerminationSignal(int signal_number);

// True exactly once per request, for the first caller that sees it recorded.
bool takeTerminationSignal();

// Throws error "user_canceled" (2, 2, 2, 1) when a request is recorded or
// claimed, after one log record; returns at once otherwise.
void checkInterruption();

// True once the interruption error has been raised.
bool isTerminated();

// A request one thread raised goes back to recorded, so that the waiting
// code of another thread claims it and stops its child (the web
// interface's loop saw the signal while its installation thread runs).
// False when nothing was raised.
bool passTerminationOn();

// A second stop signal came since the pending or raised request began (a
// web cancel is no signal): the operator will not wait for the rollback
// the first one left running. Cancelable children are stopped once more,
// and checkFurtherStopSignal throws "user_canceled" (after a log record
// when it was raised before). Both are false and silent until then, and
// again after a reset.
bool furtherStopSignal();
void checkFurtherStopSignal();

// Back to no request (web mode, before a new installation starts).
void resetTermination();

// The web interface lives on after a web cancel and resets the state for
// its next installation, but a stop signal must end it whatever the state
// has seen: the signals are counted apart, and nothing takes one back.
int stopSignalCount();

// Throws error "user_canceled" once a stop signal has arrived: through
// checkInterruption while the request is pending (a reset since then
// records it again), without a second log record once it was raised.
void checkStopSignal();

// True while the raised interruption is the calling thread's own, not
// handed on since: a job's thread must hear of it from that thread.
bool raisedByThisThread();

#endif
