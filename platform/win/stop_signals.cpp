#include "platform/win/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> received{0};
int wakePipe[2] = {-1, -1};
// A process may end without EndStopSignalWatch: a library calls exit() (the toolkit does when
// the display's connection breaks). The watch is then let go, never left joinable to abort the
// process on its way out.
struct Watcher {
    std::thread thread;
    ~Watcher() {
        if (thread.joinable())
            thread.detach();
    }
};
Watcher watcher;
StopHandler handler = nullptr;

// Async-signal-safe: a byte into the pipe, or the default action for a repeated request.
void OnSignal(int signal) {
    int expected = 0;
    if (!received.compare_exchange_strong(expected, signal)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The signal is blocked while its handler runs, so the raised one takes effect as this
        // returns.
        return;
    }
    // The write may change errno under the code that was interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 0)
            return; // the end of the watch
        if (handler)
            handler(byte);
    }
}

} // namespace

void WatchStopSignals(StopHandler onStop) {
    if (watcher.thread.joinable() || ::pipe2(wakePipe, O_CLOEXEC) != 0)
        return;
    handler = onStop;
    try {
        watcher.thread = std::thread(Watch);
    } catch (const std::system_error&) {
        // The system refused the thread (a process limit): the signals keep their default
        // action, which ends the program as a signal would without the watch.
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
        handler = nullptr;
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

void EndStopSignalWatch() {
    if (!watcher.thread.joinable())
        return;
    const unsigned char end = 0;
    while (::write(wakePipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    watcher.thread.join();
    handler = nullptr;
}

int StopSignalReceived() {
    return received.load();
}

void RaiseStopSignal(int signal) {
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    // A blocked signal would only stay pending after the raise.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal); // not reached
}

namespace {

int polledPipe[2] = {-1, -1};

void OnPolledSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(polledPipe[1], &byte, 1);
    errno = saved;
}

void CatchPolled(int signal) {
    struct sigaction action {};
    action.sa_handler = OnPolledSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

bool CatchStopSignalsPolled() {
    if (polledPipe[0] >= 0)
        return true;
    if (::pipe2(polledPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    for (int signal : kStopSignals)
        CatchPolled(signal);
    CatchPolled(SIGTSTP);
    return true;
}

int StopSignalPollFd() {
    return polledPipe[0];
}

std::vector<int> TakeStopSignals() {
    std::vector<int> signals;
    unsigned char byte;
    while (polledPipe[0] >= 0 && ::read(polledPipe[0], &byte, 1) == 1)
        signals.push_back(byte);
    return signals;
}

void SuspendAsTheTerminalAsked() {
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP); // returns once this process is continued
    CatchPolled(SIGTSTP);
}
