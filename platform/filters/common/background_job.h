#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// One job at a time on a thread of its own, for a writer's write-behind and the demuxer's
// read-ahead: Start hands a job over once the one before it is done, Wait waits for it. Used by
// one thread besides its own. A hand-over comes every few hundred microseconds in a fast stream
// copy, and waking a sleeping thread costs about as much as the job: each side spins a moment
// before it sleeps. When the system refuses the thread (a process limit), every job runs in
// Start, on the caller's thread: slower, never a failure.
class BackgroundJob {
public:
    // Starts the thread running `loop`; throws std::system_error when the system refuses it.
    using ThreadStart = std::function<std::thread(std::function<void()> loop)>;

    explicit BackgroundJob(ThreadStart start = {}) : start_(std::move(start)) {}
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    ~BackgroundJob() { Stop(); }

    // Waits for the job in flight, then runs `job` on the thread (started on first use).
    void Start(std::function<void()> job);
    // Waits for the job in flight; what it wrote is then the caller's to read.
    void Wait();
    // Waits for the job in flight and ends the thread; a later Start starts another.
    void Stop();

private:
    void Loop();
    template <typename Ready> void Await(Ready ready);
    void Set(std::atomic<bool>& flag, bool value);

    std::mutex lock_; // for sleeping only; the flags order the rest
    std::condition_variable changed_;
    int sleepers_ = 0;
    std::atomic<bool> busy_{false}; // a job is in flight: the thread owns job_
    std::atomic<bool> quit_{false};
    std::function<void()> job_;
    const ThreadStart start_;
    bool refused_ = false; // no thread could start: jobs run in Start
    std::thread thread_;
};
