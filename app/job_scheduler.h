#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_report.h"
#include "app/command_line.h"
#include "platform/win/child_process.h"

// A batch of several files converted side by side: each file is a worker process of this
// program that builds and runs the same graph a one-at-a-time batch does, so outputs are the
// same byte for byte and a fault stays in its file. This is the batch's algorithm: which file
// starts when, what its worker's reports mean, how a file ends. Starting a worker and telling
// the user are the caller's (JobScheduler::Launch, JobListener).
//
// - Up to `slots` workers at once; files start in the order given. Arguments that a worker
//   refuses (a usage error) are told once, and the batch ends with nothing more.
// - A file whose output names may meet an earlier file's (same stem, or a counter of it) starts
//   only once that file has claimed its name, so each gets the name a serial run gives it.
// - Stop(signal) passes the signal on to every running worker, which stops its graph as closing
//   the window does; no new file starts.

// What the scheduler tells of its files; on the scheduler's thread.
class JobListener {
public:
    virtual ~JobListener() = default;
    // Once a loop turn (about every 150 ms, and after every change), with every file's progress.
    virtual void Tick(const std::vector<FileProgress>& files) = 0;
    // File `index` (0-based, in the given order) has ended, its state set; `ended` counts it.
    virtual void Ended(const FileProgress& file, size_t index, size_t ended, size_t total) = 0;
    // A line a worker wrote on its standard error.
    virtual void ErrorLine(std::string_view line) = 0;
    // The workers refused the arguments: what the first said, once.
    virtual void Refused(std::string_view text) = 0;
};

class JobScheduler {
public:
    // Starts `child` as a worker for the command line of one file; false with errno set.
    using Launch = std::function<bool(ChildProcess* child, const CommandLine& workerLine)>;

    // `batch` gives the files and the options every worker gets; `slots` is at least 1.
    JobScheduler(const CommandLine& batch, size_t slots, Launch launch, JobListener* listener);

    // Also waits on `fd`, calling `onReady` on the scheduler's thread when it can be read (a
    // stop signal's pipe, a request from another thread).
    void AlsoWatch(int fd, std::function<void()> onReady);

    // Runs until every file has ended or, after a stop or a refusal, every running one has.
    void Run();

    // Passes `signal` to every running worker; the first stop signal also keeps every file not
    // yet started from starting. From the scheduler's thread (an AlsoWatch handler).
    void Stop(int signal);
    // Sends `signal` to every running worker and nothing else (SIGSTOP, SIGCONT, SIGKILL).
    void SignalWorkers(int signal);

    // A file whose graph cannot be built ends the batch as it does one file at a time: no file
    // starts after it, the files before it finish, and those after it that are running are
    // stopped and their outputs removed, since one at a time they would not have started. Before
    // Run.
    void EndAtFirstBuildFailure() { endAtBuildFailure_ = true; }
    // The first file (0-based) whose graph could not be built, once it ended the batch; else the
    // number of files. Any thread.
    size_t BuildFailure() const { return std::min(cut_.load(), files_.size()); }

    const std::vector<FileProgress>& Files() const { return files_; }
    int StopSignal() const { return stopSignal_; }
    bool Refused() const { return refused_; }

private:
    struct Worker {
        ChildProcess child;
        bool ready = false;   // it accepted the arguments
        bool dropped = false; // stopped, being after a file whose graph could not be built
    };

    bool Stopping() const { return stopSignal_ != 0 || refused_ || cut_ < files_.size(); }
    void CutAfter(size_t file);
    bool Finished() const;
    size_t RunningCount() const;
    bool MayStartNext() const;
    void StartWhatMay();
    void Wait();
    void Apply(size_t file, std::string_view line);
    void Ended(size_t file, const ChildExit& exit);
    void End(size_t file, FileProgress::State state);

    CommandLine batch_;
    size_t slots_;
    Launch launch_;
    JobListener* listener_;
    std::vector<FileProgress> files_;
    std::vector<std::string> stems_; // OutputStem of each source
    std::vector<Worker> workers_;    // one a file, started or not
    std::vector<std::pair<int, std::function<void()>>> watched_;
    size_t next_ = 0;  // the next file to start
    size_t ended_ = 0; // files ended so far
    bool refused_ = false;
    int stopSignal_ = 0;
    bool endAtBuildFailure_ = false;
    std::atomic<size_t> cut_{SIZE_MAX}; // BuildFailure(), SIZE_MAX until one
};

// The threads each of `slots` workers side by side may use on `cores` (MINITOLUMI_THREADS):
// twice an even share, at most the cores. Once fewer files are left than slots (the last of a
// batch), a long file's chunks then go on as fast again; while every slot runs, the few threads
// beyond the cores only take turns. The bytes do not depend on it.
uint32_t WorkerThreadBudget(uint32_t cores, size_t slots);

// A terminal batch of several files: each worker is a child that goes on as this program, given
// the worker's command line (`worker` is what the program's entry point does with it), with its
// libraries loaded and bound already, which is most of a start. Up to `line.jobs` at once (0:
// the usable cores); each worker gets MINITOLUMI_THREADS, WorkerThreadBudget, unless the
// variable is set. SIGINT, SIGTERM and SIGHUP stop the batch (the process then ends by that
// signal), Ctrl-Z suspends the workers with it. Returns the exit code: 0 when every file
// converted, 1 when one failed or was stopped, 2 for a usage error.
using WorkerMain = int (*)(const CommandLine& workerLine);
int RunJobs(const CommandLine& line, WorkerMain worker);
