#include "platform/filters/common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ThreadBudget, CoresBoundedByAPositiveLimit) {
    struct Case {
        const char* limit;
        unsigned cores, expected;
    } cases[] = {{nullptr, 15, 15}, {"4", 15, 4}, {"64", 15, 15}, {"0", 15, 15},  {"-2", 15, 15},
                 {"3x", 15, 15},    {"", 8, 8},   {"1", 8, 1},    {nullptr, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ThreadBudget(c.limit, c.cores), c.expected)
            << (c.limit ? c.limit : "(unset)") << " on " << c.cores;
}

// What `taskset -c 0` gives the process: one core, however many are online.
struct Ran {
    int value;
    std::thread::id on;
};

// Results come back in the order submitted, from workers when they start, and from the caller's
// own thread, in Submit, when none may or none can.
TEST(OrderedJobs, ResultsInSubmissionOrderOnWorkersOrInline) {
    struct Case {
        const char* what;
        unsigned workers;
        bool refuse;
        bool inlined;
    } cases[] = {{"four workers", 4, false, false},
                 {"no workers", 0, false, true},
                 {"every thread refused", 4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerPool pool(c.workers, c.refuse ? RefuseThreadStart : WorkerPool::ThreadStart());
        OrderedJobs<Ran> jobs(pool);
        constexpr int kJobs = 40;
        for (int i = 0; i < kJobs; ++i)
            jobs.Submit([i] {
                // Early jobs take longest, so that workers finish them out of order.
                volatile double spin = 0;
                for (int k = 0; k < (kJobs - i) * 2000; ++k)
                    spin = spin + k;
                return Ran{i * i, std::this_thread::get_id()};
            });
        EXPECT_EQ(jobs.Pending(), size_t(kJobs));
        bool allInline = true;
        for (int i = 0; i < kJobs; ++i) {
            const Ran r = jobs.TakeFront();
            EXPECT_EQ(r.value, i * i);
            allInline = allInline && r.on == std::this_thread::get_id();
        }
        EXPECT_EQ(allInline, c.inlined);
        EXPECT_EQ(jobs.Pending(), 0u);
        EXPECT_EQ(!pool.StartFailure().empty(), c.refuse) << pool.StartFailure();
    }
}

// Clear drops what has not started and waits for what runs: nothing of the owner's is touched
// after it returns. One worker, first come first served: another owner's job holds it while
// this owner's jobs queue behind.
TEST(OrderedJobs, ClearDropsQueuedJobsAndWaitsForRunningOnes) {
    WorkerPool pool(1);
    std::atomic<bool> release{false};
    std::atomic<int> started{0}, finished{0};
    auto blocking = [&] {
        ++started;
        while (!release)
            std::this_thread::yield();
        ++finished;
        return 0;
    };
    OrderedJobs<int> other(pool), jobs(pool);
    other.Submit(blocking);
    std::atomic<int> dropped{0};
    for (int i = 0; i < 3; ++i)
        jobs.Submit([&] { return ++dropped; });
    jobs.Clear();
    EXPECT_EQ(jobs.Pending(), 0u);
    release = true;
    EXPECT_EQ(other.TakeFront(), 0);
    jobs.Submit([] { return 7; });
    EXPECT_EQ(jobs.TakeFront(), 7);
    EXPECT_EQ(dropped, 0) << "the dropped jobs never ran";

    // A job that runs when Clear is called has ended when it returns.
    release = false;
    started = finished = 0;
    jobs.Submit(blocking);
    while (started == 0)
        std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // Clear is likely waiting
        release = true;
    });
    jobs.Clear();
    EXPECT_EQ(finished, 1);
    releaser.join();
}

size_t ThreadsOfThisProcess() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Workers start with the first job and end with the last owner; the next owners start anew.
TEST(WorkerPool, WorkersLiveWhileAnOwnerDoes) {
    // A sanitizer's runtime starts a thread of its own with the process's first thread: let it
    // start before counting.
    std::thread([] {}).join();
    const size_t before = ThreadsOfThisProcess();
    WorkerPool pool(3);
    for (int round = 0; round < 2; ++round) {
        auto first = std::make_unique<OrderedJobs<int>>(pool);
        OrderedJobs<int> second(pool);
        EXPECT_EQ(ThreadsOfThisProcess(), before) << "none before the first job";
        first->Submit([] { return 1; });
        EXPECT_EQ(first->TakeFront(), 1);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
        first.reset();
        second.Submit([] { return 2; });
        EXPECT_EQ(second.TakeFront(), 2);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 3) << "an owner is left";
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(OrderedJobs, AJobsExceptionReachesTheOwner) {
    for (unsigned workers : {0u, 2u}) {
        WorkerPool pool(workers);
        OrderedJobs<int> jobs(pool);
        jobs.Submit([]() -> int { throw std::runtime_error("out of luck"); });
        jobs.Submit([] { return 2; });
        EXPECT_THROW(jobs.TakeFront(), std::runtime_error) << workers;
        EXPECT_EQ(jobs.TakeFront(), 2) << workers;
    }
}

} // namespace
