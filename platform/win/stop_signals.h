#pragma once

// Requests from outside to stop: SIGTERM, SIGINT and SIGHUP, which would otherwise end the
// program in the middle of writing a file. The first one reaches `onStop` on a watching thread
// of its own (never inside the signal handler), so the program can stop as closing its window
// does; a second one, when the program does not manage to stop, takes the signal's default
// action at once.

#include <csignal>
#include <vector>

inline constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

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

// The polled form, for a process that starts children by fork and so keeps one thread: the stop
// signals and the terminal's Ctrl-Z (SIGTSTP) are caught into a pipe that the process polls
// (StopSignalPollFd) and reads (TakeStopSignals), in the order they came. Once per process, and
// never beside WatchStopSignals. False when the pipe cannot be made (nothing is caught then).
bool CatchStopSignalsPolled();
int StopSignalPollFd();
std::vector<int> TakeStopSignals();

// Stops this process as the terminal's Ctrl-Z would have, and returns once it is continued, with
// Ctrl-Z caught again.
void SuspendAsTheTerminalAsked();
