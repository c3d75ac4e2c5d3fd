#include "platform/filters/common/worker_pool.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/com/debug_log.h"
#include "platform/com/usable_cores.h"

namespace {
constinit DebugCategory kLog("workers");
std::atomic<unsigned> gRunningJobs{0}; // in every pool of the process

// Jobs allocate and free buffers of a megabyte or two (a chunk's input, an encoder's state) all
// through a long stream, on many threads. glibc serves such a buffer by mmap until the first is
// freed, then raises its threshold and serves the rest from the threads' arenas, which keep what
// they once held: a long run's peak would grow with its length and its workers. A threshold set
// once keeps them on mmap, given back when freed; what the arenas hold after a job goes back too.
// The sanitizers' allocators have no glibc arenas.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void KeepLargeBuffersOffTheArenas() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}
void ReturnFreedMemory() {
    malloc_trim(0);
}
#else
void KeepLargeBuffersOffTheArenas() {}
void ReturnFreedMemory() {}
#endif
} // namespace

unsigned ThreadBudget(const char* limit, unsigned cores) {
    unsigned threads = std::max(1u, cores);
    if (limit && *limit) {
        char* end = nullptr;
        const long v = std::strtol(limit, &end, 10);
        if (*end == '\0' && v > 0)
            threads = std::min(threads, unsigned(std::min<long>(v, 4096)));
    }
    return threads;
}

unsigned ProcessThreadBudget() {
    return ThreadBudget(std::getenv("MINITOLUMI_THREADS"), UsableCores());
}

std::thread RefuseThreadStart(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread refused");
}

WorkerPool::WorkerPool(unsigned workers, ThreadStart start)
    : wanted_(workers), start_(std::move(start)) {}

WorkerPool::~WorkerPool() {
    // Owners go first; what is left is a crew whose last owner just went, or none.
    owners_ = 1;
    Leave();
}

WorkerPool& WorkerPool::Shared() {
    // Made for the process that first asks; a child of fork() has none of its parent's threads
    // and makes its own. Never destroyed: it holds no thread once its owners are gone.
    static std::mutex lock;
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    std::lock_guard guard(lock);
    if (!pool || owner != ::getpid()) {
        const unsigned budget = ProcessThreadBudget();
        pool = new WorkerPool(budget > 1 ? budget : 0);
        owner = ::getpid();
    }
    return *pool;
}

std::unique_ptr<WorkerPool> WorkerPool::ForBudget(unsigned threads, ThreadStart start) {
    return std::make_unique<WorkerPool>(threads > 1 ? threads : 0, std::move(start));
}

bool WorkerPool::CoresBusy() {
    static const unsigned cores = UsableCores();
    return gRunningJobs.load(std::memory_order_relaxed) >= cores;
}

std::string WorkerPool::StartFailure() const {
    std::lock_guard guard(lock_);
    return startFailure_;
}

void WorkerPool::Enter() {
    std::lock_guard guard(lock_);
    ++owners_;
}

void WorkerPool::Leave() {
    std::vector<std::thread> ending;
    {
        std::lock_guard guard(lock_);
        if (--owners_ > 0)
            return;
        if (stop_)
            *stop_ = true;
        stop_.reset();
        ending.swap(threads_);
        queue_.clear(); // only jobs their owners dropped
        started_ = false;
    }
    wake_.notify_all();
    for (std::thread& t : ending)
        t.join();
}

bool WorkerPool::Post(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        if (!started_) {
            // Once for this crew's owners: a limit that refused one thread refuses the next too.
            started_ = true;
            KeepLargeBuffersOffTheArenas();
            startFailure_.clear();
            stop_ = std::make_shared<bool>(false);
            auto loop = [this, stop = stop_] { Loop(stop); };
            try {
                threads_.reserve(wanted_); // so that no started thread is lost to a failed push
                while (threads_.size() < wanted_)
                    threads_.push_back(start_ ? start_(loop) : std::thread(loop));
            } catch (const std::system_error& e) {
                startFailure_ = std::string("a worker thread could not start: ") + e.what();
            } catch (const std::bad_alloc&) {
                startFailure_ = "a worker thread could not start: out of memory";
            }
            if (!startFailure_.empty())
                DEBUG_LOG(kLog, LogLevel::Warning,
                          "%s: %zu of %u workers run (with none, each job on its owner's thread)",
                          startFailure_.c_str(), threads_.size(), wanted_);
        }
        if (threads_.empty())
            return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::Loop(const std::shared_ptr<bool>& stop) {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return *stop || !queue_.empty(); });
        if (*stop)
            return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        ++gRunningJobs;
        job();
        job = nullptr; // what it holds goes before the next job
        --gRunningJobs;
        ReturnFreedMemory();
        guard.lock();
    }
}
