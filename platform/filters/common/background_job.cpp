/*
 * Hands jobs to a lazily started thread through two atomic flags. Start stores the job and raises
 * busy_, Loop runs it and lowers busy_, and Wait returns once busy_ is down. Both sides wait in
 * Await, which spins first and then sleeps on the condition variable that Set signals.
 */
#include "platform/filters/common/background_job.h"

#include <chrono>
#include <system_error>

#include "platform/filters/common/worker_pool.h"

namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void BackgroundJob::Start(std::function<void()> job) {
    Wait();
    if (!thread_.joinable() && !refused_) {
        try {
            auto loop = [this] { Loop(); };
            thread_ = start_ ? start_(loop) : std::thread(loop);
        } catch (const std::system_error&) {
            refused_ = true; // once: a limit that refused the thread refuses the next as well
        }
    }
    if (refused_) {
        job();
        return;
    }
    // The job is stored before busy_ is raised, since from then on the thread may read job_.
    job_ = std::move(job);
    Set(busy_, true);
}

void BackgroundJob::Wait() {
    Await([&] { return !busy_; });
}

void BackgroundJob::Stop() {
    Wait();
    if (!thread_.joinable())
        return;
    Set(quit_, true);
    thread_.join();
    // Cleared after the join, or a thread started later would quit at once.
    quit_ = false;
}

void BackgroundJob::Loop() {
    for (;;) {
        Await([&] { return busy_ || quit_; });
        if (!busy_)
            return;
        job_();
        // Dropped while still busy, so whatever the job captured is destroyed before Wait returns.
        job_ = nullptr;
        Set(busy_, false);
    }
}

template <typename Ready> void BackgroundJob::Await(Ready ready) {
    // While the worker pool keeps every core busy, a spin only takes a core from its jobs.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(WorkerPool::CoresBusy() ? 0 : 300);
    do {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return;
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < until);
    std::unique_lock lock(lock_);
    ++sleepers_;
    changed_.wait(lock, ready);
    --sleepers_;
}

void BackgroundJob::Set(std::atomic<bool>& flag, bool value) {
    flag = value;
    // Taking the lock after the store closes the gap between a sleeper's last check and its sleep:
    // it either sees the new flag or is already counted in sleepers_.
    std::lock_guard lock(lock_);
    if (sleepers_ > 0)
        changed_.notify_all();
}
