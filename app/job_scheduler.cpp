#include "app/job_scheduler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/terminal_report.h"
#include "app/terminal_text.h"
#include "app/worker_line.h"
#include "app/worker_report.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/com/usable_cores.h"
#include "platform/win/stop_signals.h"
#include "platform/win/thread.h"

namespace {

using State = FileProgress::State;
using Clock = std::chrono::steady_clock;

constexpr int kTurnMs = 150;

// A worker ended by a signal could not finish its output: an empty one (the bare claim on the
// name) is removed, anything else stays and is told as partial.
void LeaveOutputOfKilledWorker(FileProgress& file) {
    struct stat st {};
    if (file.outputPath.empty() || ::lstat(file.outputPath.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return;
    if (st.st_size == 0)
        ::unlink(file.outputPath.c_str());
    else
        file.partial = true;
}

} // namespace

JobScheduler::JobScheduler(const CommandLine& batch, size_t slots, Launch launch,
                           JobListener* listener)
    : batch_(batch), slots_(std::max<size_t>(slots, 1)), launch_(std::move(launch)),
      listener_(listener), workers_(batch.files.size()) {
    for (const std::string& source : batch.files) {
        FileProgress file;
        file.source = source;
        file.sourceBytes = SourceBytes(source);
        files_.push_back(std::move(file));
        stems_.push_back(OutputStem(source));
    }
}

void JobScheduler::AlsoWatch(int fd, std::function<void()> onReady) {
    if (fd >= 0)
        watched_.emplace_back(fd, std::move(onReady));
}

void JobScheduler::Run() {
    while (!Finished()) {
        StartWhatMay();
        Wait();
        listener_->Tick(files_);
    }
}

void JobScheduler::Stop(int signal) {
    if (!stopSignal_)
        stopSignal_ = signal;
    // Every signal is passed on: a second Ctrl-C reaches the workers too.
    SignalWorkers(signal);
}

void JobScheduler::SignalWorkers(int signal) {
    for (const Worker& worker : workers_)
        worker.child.Signal(signal);
}

bool JobScheduler::Finished() const {
    return RunningCount() == 0 && (next_ == files_.size() || Stopping());
}

size_t JobScheduler::RunningCount() const {
    return std::count_if(workers_.begin(), workers_.end(),
                         [](const Worker& w) { return w.child.Started(); });
}

// The next file may start: a free slot, and every earlier file whose names may meet its own has
// claimed one.
bool JobScheduler::MayStartNext() const {
    if (Stopping() || next_ == files_.size() || RunningCount() >= slots_)
        return false;
    for (size_t i = 0; i < next_; ++i) {
        if (workers_[i].child.Started() && files_[i].outputName.empty() &&
            OutputStemsMayMeet(stems_[i], stems_[next_]))
            return false;
    }
    return true;
}

void JobScheduler::StartWhatMay() {
    while (MayStartNext()) {
        const size_t i = next_++;
        FileProgress& file = files_[i];
        if (!launch_(&workers_[i].child, WorkerCommandLine(batch_, file.source))) {
            file.reason = std::string("cannot start a worker: ") + std::strerror(errno);
            End(i, State::Failed);
            continue;
        }
        file.state = State::Running;
        TakePercent(file, -1); // nothing known until its first report
    }
}

// Waits for reports, ended workers or a watched descriptor, at most one turn.
void JobScheduler::Wait() {
    std::vector<int> fds;
    std::vector<std::function<void()>> onReady;
    for (auto& [fd, handler] : watched_) {
        fds.push_back(fd);
        onReady.push_back(handler);
    }
    for (size_t i = 0; i < workers_.size(); ++i) {
        ChildProcess& child = workers_[i].child;
        if (!child.Started())
            continue;
        if (child.Report().Open()) {
            fds.push_back(child.Report().Fd());
            onReady.push_back([this, i] {
                workers_[i].child.Report().Read(
                    [this, i](std::string_view line) { Apply(i, line); });
            });
        }
        if (child.Errors().Open()) {
            fds.push_back(child.Errors().Fd());
            onReady.push_back([this, i] {
                workers_[i].child.Errors().Read(
                    [this](std::string_view line) { listener_->ErrorLine(line); });
            });
        }
    }
    std::vector<bool> ready;
    if (!WaitForInput(fds, kTurnMs, &ready))
        return;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (ready[i])
            onReady[i]();
    }
    // Both pipes closed: the worker has ended.
    for (size_t i = 0; i < workers_.size(); ++i) {
        ChildProcess& child = workers_[i].child;
        if (child.Started() && !child.Report().Open() && !child.Errors().Open())
            Ended(i, child.Wait());
    }
}

void JobScheduler::Apply(size_t i, std::string_view line) {
    const auto report = ParseWorkerReport(line);
    if (!report)
        return;
    FileProgress& file = files_[i];
    switch (report->kind) {
    case WorkerReport::Kind::Ready:
        workers_[i].ready = true;
        break;
    case WorkerReport::Kind::Output:
        file.expectedBytes = report->expectedBytes;
        file.outputName = report->name;
        file.outputPath = report->path;
        file.folderNote = report->text;
        break;
    case WorkerReport::Kind::Percent:
        TakePercent(file, report->percent);
        break;
    case WorkerReport::Kind::Message:
        file.messages.push_back({report->name, report->text});
        // The file's names as the terminal shows them, the output's as the worker had chosen it.
        AddReason(file, report->name,
                  ShowNamesIn(report->text,
                              {file.source, FileNamePart(file.source), report->path,
                               FileNamePart(report->path), file.outputPath, file.outputName}));
        break;
    }
}

void JobScheduler::Ended(size_t i, const ChildExit& exit) {
    FileProgress& file = files_[i];
    if (refused_) { // the batch has been refused; what its other workers did is moot
        file.state = State::Failed;
        return;
    }
    if (exit.exited && exit.code == 0) {
        End(i, State::Converted);
        return;
    }
    if (exit.exited && exit.code == 2 && !workers_[i].ready) {
        // The arguments were refused: every worker has the same, so it is told once and the
        // others are stopped.
        refused_ = true;
        file.state = State::Failed;
        listener_->Refused(file.reason.empty() ? exit.Text() : file.reason);
        SignalWorkers(SIGTERM);
        return;
    }
    if (workers_[i].dropped) {
        // One at a time this file would not have started: nothing of it stays.
        if (!file.outputPath.empty())
            ::unlink(file.outputPath.c_str());
        file.outputName.clear();
        file.outputPath.clear();
        End(i, State::Stopped);
        return;
    }
    if (exit.EndedBy(stopSignal_)) {
        End(i, State::Stopped);
        return;
    }
    if (file.reason.empty())
        file.reason = exit.Text();
    if (!exit.exited)
        LeaveOutputOfKilledWorker(file);
    // Its graph never ran: the build failed, which ends a batch of one file at a time.
    if (endAtBuildFailure_ && exit.exited && file.outputName.empty() && i < cut_)
        CutAfter(i);
    End(i, State::Failed);
}

void JobScheduler::CutAfter(size_t i) {
    cut_ = i;
    for (size_t j = i + 1; j < workers_.size(); ++j) {
        if (workers_[j].child.Started() && !workers_[j].dropped) {
            workers_[j].dropped = true;
            workers_[j].child.Signal(SIGTERM);
        }
    }
}

void JobScheduler::End(size_t i, State state) {
    files_[i].state = state;
    listener_->Ended(files_[i], i, ++ended_, files_.size());
}

namespace {

// The terminal's account of the batch (terminal_report.h): the line redrawn once a turn, each
// file as it ends, the summary.
class TerminalListener final : public JobListener {
public:
    void Tick(const std::vector<FileProgress>& files) override {
        // Every worker reports each 150 ms: the line is drawn once a period, not per report.
        if (Clock::now() - drawn_ < std::chrono::milliseconds(kTurnMs))
            return;
        report_.Draw(files);
        drawn_ = Clock::now();
    }
    void Ended(const FileProgress& file, size_t, size_t ended, size_t total) override {
        report_.Ended(file, ended, total);
    }
    void ErrorLine(std::string_view line) override { report_.Line(line); }
    void Refused(std::string_view text) override { report_.Line(text); }

    TerminalReport& Report() { return report_; }

private:
    TerminalReport report_;
    Clock::time_point drawn_ = Clock::now() - std::chrono::milliseconds(kTurnMs);
};

} // namespace

uint32_t WorkerThreadBudget(uint32_t cores, size_t slots) {
    const uint32_t share =
        std::max<uint32_t>(1, cores / static_cast<uint32_t>(std::max<size_t>(slots, 1)));
    return std::max<uint32_t>(1, std::min(cores, 2 * share));
}

int RunJobs(const CommandLine& line, WorkerMain worker) {
    const auto start = Clock::now();
    const uint32_t cores = UsableCores();
    const size_t slots = std::min<size_t>(line.jobs ? line.jobs : cores, line.files.size());
    setenv("MINITOLUMI_THREADS", std::to_string(WorkerThreadBudget(cores, slots)).c_str(),
           /*overwrite=*/0);

    TerminalListener listener;
    // This process keeps one thread while it schedules, so a worker may be a fork of it.
    JobScheduler scheduler(
        line, slots,
        [worker](ChildProcess* child, const CommandLine& workerLine) {
            return child->Fork([worker, &workerLine] { return worker(workerLine); });
        },
        &listener);
    if (CatchStopSignalsPolled()) {
        scheduler.AlsoWatch(StopSignalPollFd(), [&] {
            for (int signal : TakeStopSignals()) {
                if (signal != SIGTSTP) {
                    scheduler.Stop(signal);
                    continue;
                }
                // Ctrl-Z: the workers, in process groups of their own, stop and go on with this
                // process.
                scheduler.SignalWorkers(SIGSTOP);
                listener.Report().ClearLine();
                SuspendAsTheTerminalAsked();
                scheduler.SignalWorkers(SIGCONT);
            }
        });
    }
    scheduler.Run();

    size_t converted = 0, failed = 0, stopped = 0;
    for (const FileProgress& file : scheduler.Files()) {
        converted += file.state == FileProgress::State::Converted;
        failed += file.state == FileProgress::State::Failed;
        stopped += file.state == FileProgress::State::Stopped;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (scheduler.Refused()) {
        listener.Report().ClearLine();
        return 2;
    }
    listener.Report().Summary(converted, failed, stopped, seconds);
    if (scheduler.StopSignal())
        RaiseStopSignal(scheduler.StopSignal());
    return failed > 0 || stopped > 0 ? 1 : 0;
}
