#include "platform/filters/common/background_job.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/filters/common/worker_pool.h"

namespace {

// Jobs run one after another, each after the one before it, on the job's thread; when the system
// refuses that thread, each runs in Start on the caller's, and the work is the same.
TEST(BackgroundJob, RunsEveryJobInOrderOnItsThreadOrInline) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "thread refused" : "own thread");
        BackgroundJob job(refused ? RefuseThreadStart : BackgroundJob::ThreadStart());
        std::vector<int> done;
        std::vector<std::thread::id> on;
        for (int i = 0; i < 50; ++i)
            job.Start([&, i] {
                done.push_back(i);
                on.push_back(std::this_thread::get_id());
            });
        job.Wait();
        ASSERT_EQ(done.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(done[size_t(i)], i);
        for (const std::thread::id& id : on)
            EXPECT_EQ(id == std::this_thread::get_id(), refused);
        job.Stop();
    }
}

} // namespace
