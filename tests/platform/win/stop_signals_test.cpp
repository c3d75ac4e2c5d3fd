#include "platform/win/stop_signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The watch in a child of its own: each case ends a process.
int ChildStatus(void (*body)()) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::_Exit(99); // not reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

void OnStop(int signal) {
    std::_Exit(signal == SIGTERM ? 4 : 5);
}

TEST(StopSignals, AStopReachesTheHandlerAndALibrarysExitEndsTheProcessAsItAsks) {
    struct Case {
        const char* what;
        void (*body)();
        int exitCode;
    } cases[] = {
        {"SIGTERM reaches the handler on the watching thread",
         [] {
             WatchStopSignals(OnStop);
             kill(getpid(), SIGTERM);
             for (;;)
                 pause();
         },
         4},
        // A library ends the process itself (the display's connection breaking makes the
        // toolkit call exit): the watch is let go, never left to abort the process.
        {"exit() while the watch runs",
         [] {
             WatchStopSignals(OnStop);
             std::exit(3);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = ChildStatus(c.body);
        ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    }
}

} // namespace
