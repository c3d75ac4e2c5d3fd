// A child as a batch's worker sees it: its report pipe and its error output reach the parent
// line by line, it holds no other descriptor of the parent's, and how it ended is told.
#include "platform/win/child_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads both pipes until the child has closed them, then waits for it.
struct Gathered {
    std::vector<std::string> reports, errors;
    ChildExit exit;
};
Gathered Gather(ChildProcess& child) {
    Gathered got;
    while (child.Report().Open() || child.Errors().Open()) {
        const std::vector<int> fds = {child.Report().Fd(), child.Errors().Fd()};
        std::vector<bool> ready;
        if (!WaitForInput(fds, 5000, &ready))
            break;
        if (ready[0])
            child.Report().Read([&](std::string_view l) { got.reports.emplace_back(l); });
        if (ready[1])
            child.Errors().Read([&](std::string_view l) { got.errors.emplace_back(l); });
    }
    got.exit = child.Wait();
    return got;
}

void Write(int fd, const std::string& text) {
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

TEST(ChildProcess, TellsItsParentLineByLineAndHowItEnded) {
    const int stray = ::open("/dev/null", O_RDONLY); // a descriptor of the parent's
    ASSERT_GE(stray, 0);
    ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        // What the child holds: its three standard ones and the report pipe.
        int count = 0;
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (const dirent* e = ::readdir(fds))
                count += e->d_name[0] != '.';
            ::closedir(fds);
        }
        char input = 0;
        const bool nullInput = ::read(STDIN_FILENO, &input, 1) == 0;
        Write(kChildReportFd, "first\nsecond ");
        Write(kChildReportFd, "half\nfds " + std::to_string(count - 1) + "\n"); // less opendir's
        Write(STDERR_FILENO, std::string("null input ") + (nullInput ? "yes" : "no") + "\nno end");
        return ::getpgrp() == ::getpid() ? 3 : 4;
    }));
    ::close(stray);
    const Gathered got = Gather(child);
    EXPECT_EQ(got.reports, (std::vector<std::string>{"first", "second half", "fds 4"}));
    EXPECT_EQ(got.errors, (std::vector<std::string>{"null input yes", "no end"}));
    EXPECT_TRUE(got.exit.exited);
    EXPECT_EQ(got.exit.code, 3) << "the child leads a process group of its own";
    EXPECT_EQ(got.exit.Text(), "exit code 3");
    EXPECT_FALSE(child.Started());
}

TEST(ChildProcess, AChildEndedByASignalSaysWhich) {
    ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        Write(kChildReportFd, "waiting\n");
        ::pause();
        return 0;
    }));
    std::vector<bool> ready;
    ASSERT_TRUE(WaitForInput(std::vector<int>{child.Report().Fd()}, 5000, &ready));
    child.Signal(SIGTERM);
    const Gathered got = Gather(child);
    EXPECT_EQ(got.reports, std::vector<std::string>{"waiting"});
    EXPECT_FALSE(got.exit.exited);
    EXPECT_EQ(got.exit.signal, SIGTERM);
    EXPECT_TRUE(got.exit.EndedBy(SIGTERM));
    EXPECT_FALSE(got.exit.EndedBy(SIGINT));
    EXPECT_EQ(got.exit.Text(), "ended by signal 15 (Terminated)");
}

} // namespace
