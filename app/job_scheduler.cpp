#include "app/job_scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/batch_report.h"
#include "app/worker_report.h"
#include "pipeline/output_naming.h"

namespace {

using State = FileProgress::State;
using Clock = std::chrono::steady_clock;

constexpr int kRedrawMs = 150;

// The signal that asked the batch to stop, written by the handler into a pipe the loop polls.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Catch(int signal) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void Standard(int signal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
}

// The stop signals, and the terminal's Ctrl-Z (SIGTSTP), which the workers in their own process
// group would not see.
void CatchStopSignals() {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (int s : kStopSignals)
        Catch(s);
    Catch(SIGTSTP);
}

struct Job {
    FileProgress progress;
    std::string stem; // OutputStem of the source
    pid_t pid = -1;
    int fd = -1;        // read end of the worker's report pipe
    int errorFd = -1;   // read end of the worker's standard error
    std::string unread; // a report line not yet ended
    std::string errors; // a line of the worker's standard error not yet ended
    bool ready = false; // the worker accepted the arguments
    std::vector<std::string> messages;
};

const char* ModeName(uint32_t mode) {
    static constexpr const char* kNames[] = {"wav", "mp3", "wma", "extract", "flac", "opus", "aac"};
    return mode < std::size(kNames) ? kNames[mode] : "wav";
}

// The worker's arguments: the options the user gave, for one file.
std::vector<std::string> WorkerArguments(const CommandLine& line, const std::string& file) {
    std::vector<std::string> arguments = {"MiniTolumi", "--worker", "--no-window"};
    if (line.modeGiven)
        arguments.insert(arguments.end(), {"--mode", ModeName(line.mode)});
    if (line.qualityGiven)
        arguments.insert(arguments.end(), {"--quality", std::to_string(line.quality)});
    if (line.keep)
        arguments.push_back("--keep");
    if (line.riff)
        arguments.push_back("--riff");
    arguments.insert(arguments.end(), {"--", file});
    return arguments;
}

// Starts the worker of `job`: a child that goes on as this program with the worker's arguments
// (this process has one thread, so the child may run anything), its report pipe on kWorkerReportFd,
// no standard input, its standard error a pipe this process relays line by line (so nothing a
// worker writes breaks the progress line, and a worker never writes to the terminal itself), in a
// process group of its own (the terminal's Ctrl-C reaches this process only, which passes it on
// once), and told to stop when this process dies.
bool StartWorker(Job& job, const std::vector<std::string>& arguments, WorkerMain worker) {
    int report[2], errors[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    std::fflush(nullptr); // nothing buffered here is written twice
    // A stop signal that reaches the child before it has its own handlers would run this
    // process's, which tell this process (through the shared pipe) that it was stopped: the
    // signals wait, blocked, until the child has the standard ones.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : kStopSignals)
        sigaddset(&stops, s);
    sigaddset(&stops, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s : kStopSignals)
            Standard(s);
        Standard(SIGTSTP);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        if (report[1] == kWorkerReportFd)
            ::fcntl(kWorkerReportFd, F_SETFD, 0);
        else
            ::dup2(report[1], kWorkerReportFd);
        // The other workers' pipes and this one's other ends, as a new program would not have
        // them.
        ::close_range(kWorkerReportFd + 1, ~0U, 0);
        std::exit(worker(ParseCommandLine({arguments.begin() + 1, arguments.end()})));
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    ::close(errors[1]);
    if (pid < 0) {
        ::close(report[0]);
        ::close(errors[0]);
        return false;
    }
    job.pid = pid;
    job.fd = report[0];
    job.errorFd = errors[0];
    job.progress.state = State::Running;
    job.progress.percent = 0;
    return true;
}

std::string SignalText(int signal) {
    const char* name = ::strsignal(signal);
    return "ended by signal " + std::to_string(signal) +
           (name ? std::string(" (") + name + ")" : "");
}

// Folds a worker's messages into one line: "caption: text", lines joined by blanks.
std::string ReasonFrom(const std::vector<std::string>& messages, int status) {
    std::string reason;
    for (const std::string& m : messages)
        reason += (reason.empty() ? "" : "; ") + m;
    if (!reason.empty())
        return reason;
    if (WIFSIGNALED(status))
        return SignalText(WTERMSIG(status));
    return "exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void Apply(Job& job, const WorkerReport& report) {
    switch (report.kind) {
    case WorkerReport::Kind::Ready:
        job.ready = true;
        break;
    case WorkerReport::Kind::Output:
        job.progress.expectedBytes = report.expectedBytes;
        job.progress.outputName = report.name;
        break;
    case WorkerReport::Kind::Percent:
        job.progress.percent = report.percent;
        break;
    case WorkerReport::Kind::Message:
        job.messages.push_back(OneLine(report.name + ": " + report.text));
        break;
    }
}

class Scheduler {
public:
    Scheduler(const CommandLine& line, WorkerMain worker) : line_(line), worker_(worker) {
        for (const std::string& file : line.files) {
            Job job;
            job.progress.source = file;
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                job.progress.sourceBytes = st.st_size;
            job.stem = OutputStem(file);
            jobs_.push_back(std::move(job));
        }
        const uint32_t cores = UsableCores();
        slots_ = line.jobs ? line.jobs : cores;
        slots_ = std::min<size_t>(slots_, jobs_.size());
        const uint32_t share = std::max<uint32_t>(1, cores / static_cast<uint32_t>(slots_));
        setenv("MINITOLUMI_THREADS", std::to_string(share).c_str(), /*overwrite=*/0);
        tty_ = ::isatty(STDERR_FILENO);
    }

    int Run() {
        const auto start = Clock::now();
        CatchStopSignals();
        auto drawn = Clock::now() - std::chrono::milliseconds(kRedrawMs);
        while (!Finished()) {
            StartWhatMay();
            Wait();
            // Every worker reports each 150 ms: the line is drawn once a period, not per report.
            if (tty_ && Clock::now() - drawn >= std::chrono::milliseconds(kRedrawMs)) {
                Redraw();
                drawn = Clock::now();
            }
        }
        ClearLine();
        size_t converted = 0, failed = 0, stopped = 0;
        for (const Job& job : jobs_) {
            converted += job.progress.state == State::Converted;
            failed += job.progress.state == State::Failed;
            stopped += job.progress.state == State::Stopped;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!usageError_)
            std::fprintf(stderr, "%s\n", SummaryLine(converted, failed, stopped, seconds).c_str());
        std::fflush(stderr);
        if (stopSignal_) {
            Standard(stopSignal_);
            ::raise(stopSignal_);
            return 128 + stopSignal_;
        }
        if (usageError_)
            return 2;
        return failed > 0 || stopped > 0 ? 1 : 0;
    }

private:
    bool Stopping() const { return stopSignal_ != 0 || usageError_; }

    bool Finished() const {
        const bool running =
            std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.pid > 0; });
        return !running && (next_ == jobs_.size() || Stopping());
    }

    size_t RunningCount() const {
        return std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.pid > 0; });
    }

    // The next file may start: a free slot, and every earlier file whose names may meet its own
    // has claimed one.
    bool MayStartNext() const {
        if (Stopping() || next_ == jobs_.size() || RunningCount() >= slots_)
            return false;
        const Job& job = jobs_[next_];
        for (size_t i = 0; i < next_; ++i) {
            const Job& earlier = jobs_[i];
            if (earlier.pid > 0 && earlier.progress.outputName.empty() &&
                OutputStemsMayMeet(earlier.stem, job.stem))
                return false;
        }
        return true;
    }

    void StartWhatMay() {
        while (MayStartNext()) {
            Job& job = jobs_[next_++];
            if (!StartWorker(job, WorkerArguments(line_, job.progress.source), worker_)) {
                job.progress.reason = std::string("cannot start a worker: ") + std::strerror(errno);
                End(job, State::Failed);
            }
        }
    }

    // Waits for reports, ended workers or a stop signal, at most one redraw period.
    void Wait() {
        std::vector<pollfd> fds;
        std::vector<Job*> owners;
        if (gSignalPipe[0] >= 0)
            fds.push_back({gSignalPipe[0], POLLIN, 0});
        for (Job& job : jobs_) {
            for (int fd : {job.fd, job.errorFd}) {
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.push_back(&job);
                }
            }
        }
        if (::poll(fds.data(), fds.size(), kRedrawMs) <= 0)
            return;
        size_t first = 0;
        if (gSignalPipe[0] >= 0) {
            first = 1;
            if (fds[0].revents & POLLIN)
                TakeSignals();
        }
        for (size_t i = first; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Job& job = *owners[i - first];
            if (fds[i].fd == job.fd)
                ReadReports(job);
            else
                RelayErrors(job);
            if (job.fd < 0 && job.errorFd < 0)
                Reap(job);
        }
    }

    // Ctrl-Z: the workers are stopped with this process and go on with it.
    void Suspend() {
        Signal(SIGSTOP);
        ClearLine();
        Standard(SIGTSTP);
        ::raise(SIGTSTP); // returns once this process is continued
        Catch(SIGTSTP);
        Signal(SIGCONT);
    }

    void Signal(int signal) {
        for (const Job& job : jobs_) {
            if (job.pid > 0)
                ::kill(job.pid, signal);
        }
    }

    void TakeSignals() {
        unsigned char byte;
        while (::read(gSignalPipe[0], &byte, 1) == 1) {
            if (byte == SIGTSTP) {
                Suspend();
                continue;
            }
            if (!stopSignal_)
                stopSignal_ = byte;
            // Every signal is passed on: a second Ctrl-C reaches the workers too.
            Signal(byte);
        }
    }

    // Reads what is there into `pending` and hands on each whole line; false once the pipe has
    // closed (the worker has ended, or is ending), when `fd` is closed and set to -1.
    template <typename OnLine> static bool ReadLines(int& fd, std::string& pending, OnLine onLine) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n > 0) {
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                onLine(std::string_view(pending).substr(0, end));
                pending.erase(0, end + 1);
            }
            return true;
        }
        ::close(fd);
        fd = -1;
        return false;
    }

    void ReadReports(Job& job) {
        ReadLines(job.fd, job.unread, [&job](std::string_view line) {
            if (auto report = ParseWorkerReport(line))
                Apply(job, *report);
        });
    }

    void RelayErrors(Job& job) {
        const bool open = ReadLines(job.errorFd, job.errors, [this](std::string_view line) {
            ClearLine();
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
        if (!open && !job.errors.empty()) {
            ClearLine();
            std::fprintf(stderr, "%s\n", job.errors.c_str());
            job.errors.clear();
        }
    }

    // Both pipes have closed: the worker has ended.
    void Reap(Job& job) {
        int status = 0;
        while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
        }
        job.pid = -1;
        Ended(job, status);
    }

    void Ended(Job& job, int status) {
        const bool exited = WIFEXITED(status);
        const int code = exited ? WEXITSTATUS(status) : -1;
        if (usageError_) { // the batch has been refused; what its other workers did is moot
            job.progress.state = State::Failed;
            return;
        }
        if (exited && code == 0) {
            End(job, State::Converted);
            return;
        }
        if (exited && code == 2 && !job.ready) {
            // The arguments were refused: every worker has the same, so it is told once and the
            // others are stopped.
            usageError_ = true;
            job.progress.state = State::Failed;
            ClearLine();
            std::fprintf(stderr, "%s\n", ReasonFrom(job.messages, status).c_str());
            for (const Job& other : jobs_) {
                if (other.pid > 0)
                    ::kill(other.pid, SIGTERM);
            }
            return;
        }
        const bool stoppedBySignal =
            stopSignal_ && ((WIFSIGNALED(status) && WTERMSIG(status) == stopSignal_) ||
                            (exited && code == 128 + stopSignal_));
        if (stoppedBySignal) {
            End(job, State::Stopped);
            return;
        }
        job.progress.reason = ReasonFrom(job.messages, status);
        End(job, State::Failed);
    }

    void End(Job& job, State state) {
        job.progress.state = state;
        ++ended_;
        const bool tell = !tty_ || state != State::Converted;
        if (!tell)
            return;
        ClearLine();
        std::fprintf(stderr, "%s\n", EndedLine(job.progress, ended_, jobs_.size()).c_str());
        std::fflush(stderr);
    }

    std::vector<FileProgress> Progress() const {
        std::vector<FileProgress> files;
        for (const Job& job : jobs_)
            files.push_back(job.progress);
        return files;
    }

    void Redraw() {
        winsize size{};
        const size_t columns =
            ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::fprintf(stderr, "\r\033[K%s", ProgressLine(Progress(), columns).c_str());
        std::fflush(stderr);
        lineOpen_ = true;
    }

    void ClearLine() {
        if (!lineOpen_)
            return;
        std::fputs("\r\033[K", stderr);
        lineOpen_ = false;
    }

    const CommandLine& line_;
    WorkerMain worker_;
    std::vector<Job> jobs_;
    size_t slots_ = 1;
    size_t next_ = 0;  // the next file to start
    size_t ended_ = 0; // files ended so far
    bool usageError_ = false;
    int stopSignal_ = 0;
    bool tty_ = false;
    bool lineOpen_ = false;
};

} // namespace

uint32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

int RunJobs(const CommandLine& line, WorkerMain worker) {
    return Scheduler(line, worker).Run();
}
