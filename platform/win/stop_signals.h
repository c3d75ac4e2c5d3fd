#pragma once

// Requests from outside to stop: SIGTERM, SIGINT and SIGHUP, which would otherwise end the
// program in the middle of writing a file. The first one reaches `onStop` on a watching thread
// of its own (never inside the signal handler), so the program can stop as closing its window
// does; a second one, when the program does not manage to stop, takes the signal's default
// action at once.

using StopHandler = void (*)(int signal);

// Installs the handlers and starts the watching thread. Once per process.
void WatchStopSignals(StopHandler onStop);

// Ends the watching thread and waits for it; a signal from then on still counts (see below) but
// calls nothing. Safe to call without a watch.
void EndStopSignalWatch();

// The first stop signal received, or 0.
int StopSignalReceived();

// Ends the process as `signal` would have ended it (the default action, so a parent sees the
// signal in the exit status, and a shell reports 128 + the signal's number).
[[noreturn]] void RaiseStopSignal(int signal);
