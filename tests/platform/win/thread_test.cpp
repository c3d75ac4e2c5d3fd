#include "platform/win/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/wait_for.h"

namespace {

std::atomic<bool> release{false};
std::atomic<int> ran{0};

std::atomic<bool> threadGone{false};

// Stands for what a toolkit keeps per thread: it goes only when its thread has wholly ended.
struct PerThread {
    ~PerThread() {
        Sleep(20); // a slow clean-up, so a wait that returned too early would see it running
        threadGone = true;
    }
};
thread_local PerThread perThread;

DWORD Worker(void* parameter) {
    threadGone = false;
    (void)&perThread;
    ran = *static_cast<int*>(parameter);
    while (!release)
        Sleep(1);
    return 42;
}

TEST(Threads, BoundedWaitThenCompletion) {
    release = false;
    int value = 7;
    HANDLE thread = CreateThread(nullptr, 0, Worker, &value, 0, nullptr);
    ASSERT_NE(thread, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 259u);
    release = true;
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(threadGone) << "the wait answered before the thread had ended";
    EXPECT_EQ(ran, 7);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

TEST(Threads, ClosingTheHandleOfARunningThreadLetsItFinish) {
    release = false;
    ran = 0;
    int value = 3;
    HANDLE thread = CreateThread(nullptr, 0, Worker, &value, 0, nullptr);
    ASSERT_NE(thread, 0);
    EXPECT_TRUE(CloseHandle(thread));
    release = true;
    // The program's last wait: it returns only once the thread has ended.
    WaitForThreadsLeftRunning();
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(threadGone);
}

} // namespace
