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

// Back to no request (web mode, before a new installation starts).
void resetTermination();

#endif
