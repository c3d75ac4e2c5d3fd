#pragma once

// Worker threads for the codecs that split one stream over several threads (chunk decoding, the
// chunked MP3 encoder), and the ordered run of jobs each of them submits.
//
// - What a job computes depends on its own inputs only, never on the thread that runs it or when.
//   How a stream is cut into jobs is its owner's plan, made from the stream alone; the pool only
//   schedules. So an output is the same with any number of workers, none included.
// - WorkerPool: up to `workers` threads taking jobs from one queue, first come first served.
//   They start with the first job of the first owner (OrderedJobs) and end, joined, when the last
//   owner goes, so no worker outlives the streams that use it. A thread the system refuses (a
//   process limit, no memory) is handled here, once for every owner: the pool goes on with the
//   workers that started, and with none it runs each job inline, on the thread that submits it.
//   That is slower, never a failure; StartFailure() says why. The next owners after the last
//   one went try again. Jobs never wait for other jobs, so a busy pool cannot deadlock.
// - WorkerPool::Shared(): the process's pool, shared by every stream of every graph. It has
//   ProcessThreadBudget() workers, or none when that is one (the submitting thread alone).
// - OrderedJobs<Result>: one owner's jobs, numbered in the order submitted, their results taken
//   in that order. Used by one thread, the owner's; its jobs run on the pool (or inline in
//   Submit). Clear and the destructor drop the jobs not started and wait for the running ones.
//   A job that throws hands its exception to TakeFront, which rethrows it on the owner's thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Threads one process may use for a codec: `cores` (at least one), no more than `limit` when that
// holds a positive number (MINITOLUMI_THREADS: a batch gives each of its workers a share).
// `limit`: the variable's value, or null.
unsigned ThreadBudget(const char* limit, unsigned cores);
// ThreadBudget of this process's environment and usable cores.
unsigned ProcessThreadBudget();

// Refuses every thread as a process limit does (std::system_error, EAGAIN): for the tunings that
// test the path without workers, since a limit on processes does not bind root.
std::thread RefuseThreadStart(std::function<void()> loop);

class WorkerPool {
public:
    // Starts one thread running `loop`; throws std::system_error (as std::thread does) when the
    // system refuses it. Tests give one that refuses.
    using ThreadStart = std::function<std::thread(std::function<void()> loop)>;

    // `workers`: threads beside the submitting ones; zero runs every job inline.
    explicit WorkerPool(unsigned workers, ThreadStart start = {});
    // Waits for the jobs running; jobs still queued are dropped (their owners are gone first).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static WorkerPool& Shared();
    // A pool for a thread budget: one thread is the caller alone (no workers), more are workers.
    static std::unique_ptr<WorkerPool> ForBudget(unsigned threads, ThreadStart start = {});

    // The workers it may have (how many jobs keep it busy), whether or not they started.
    unsigned Workers() const { return wanted_; }
    // Why the last worker that was to start did not (empty when every one started).
    std::string StartFailure() const;
    // Whether the jobs running in this process's pools take as many threads as the process has
    // cores: a thread that would spin while it waits had better sleep.
    static bool CoresBusy();

private:
    template <typename Result> friend class OrderedJobs;

    // An owner comes and goes; the last to go ends the workers.
    void Enter();
    void Leave();
    // Queues `job` for a worker; false when no worker runs, and the caller then runs it itself.
    bool Post(std::function<void()> job);
    // One worker, until `stop` (its crew's) is set.
    void Loop(const std::shared_ptr<bool>& stop);

    const unsigned wanted_;
    const ThreadStart start_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    // Under lock_: the queue, the owners, whether the crew of workers was started for them, the
    // crew's stop flag and threads.
    std::deque<std::function<void()>> queue_;
    unsigned owners_ = 0;
    bool started_ = false;
    std::shared_ptr<bool> stop_;
    std::vector<std::thread> threads_;
    std::string startFailure_;
};

template <typename Result> class OrderedJobs {
public:
    explicit OrderedJobs(WorkerPool& pool) : pool_(pool) { pool_.Enter(); }
    ~OrderedJobs() {
        Clear();
        pool_.Leave();
    }
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    WorkerPool& Pool() const { return pool_; }

    void Submit(std::function<Result()> job) {
        auto slot = std::make_shared<Slot>();
        slot->job = std::move(job);
        slots_.push_back(slot);
        if (!pool_.Post([sync = sync_, slot] { Run(*sync, *slot); }))
            Run(*sync_, *slot);
    }
    // Jobs submitted and not taken.
    size_t Pending() const { return slots_.size(); }
    // Whether the oldest job not taken is done.
    bool FrontDone() const {
        std::lock_guard guard(sync_->lock);
        return !slots_.empty() && slots_.front()->stage == Stage::kDone;
    }
    // Waits for the oldest job not taken (there must be one) and returns its result.
    Result TakeFront() {
        std::shared_ptr<Slot> slot = std::move(slots_.front());
        slots_.pop_front();
        {
            std::unique_lock guard(sync_->lock);
            sync_->done.wait(guard, [&] { return slot->stage == Stage::kDone; });
        }
        if (slot->failure)
            std::rethrow_exception(slot->failure);
        return std::move(*slot->result);
    }
    void Clear() {
        std::unique_lock guard(sync_->lock);
        for (const auto& slot : slots_)
            if (slot->stage == Stage::kQueued)
                slot->stage = Stage::kDropped;
        sync_->done.wait(guard, [&] {
            for (const auto& slot : slots_)
                if (slot->stage == Stage::kRunning)
                    return false;
            return true;
        });
        guard.unlock();
        slots_.clear();
    }

private:
    enum class Stage { kQueued, kRunning, kDone, kDropped };
    struct Sync {
        std::mutex lock;
        std::condition_variable done;
    };
    struct Slot {
        Stage stage = Stage::kQueued; // under Sync::lock
        std::function<Result()> job;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    static void Run(Sync& sync, Slot& slot) {
        {
            std::lock_guard guard(sync.lock);
            if (slot.stage == Stage::kDropped)
                return;
            slot.stage = Stage::kRunning;
        }
        try {
            slot.result.emplace(slot.job());
        } catch (...) {
            slot.failure = std::current_exception();
        }
        slot.job = nullptr;
        {
            std::lock_guard guard(sync.lock);
            slot.stage = Stage::kDone;
        }
        sync.done.notify_all();
    }

    WorkerPool& pool_;
    // Shared with the queued jobs, which may outlive this object's slots (a dropped job).
    std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    std::deque<std::shared_ptr<Slot>> slots_; // in submission order
};
