#include "app/window_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/batch_driver.h"
#include "app/command_line.h"
#include "app/job_scheduler.h"
#include "app/progress_thread.h"
#include "app/terminal_text.h"
#include "app/worker_line.h"
#include "pipeline/batch_state.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/settings.h"
#include "platform/com/usable_cores.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"

extern char** environ;

namespace {

using State = FileProgress::State;

// How long a closed window waits for its stopped workers before it kills them.
constexpr auto kStopGrace = std::chrono::seconds(5);

struct Box {
    size_t file = 0;  // 0-based
    std::string name; // the source's file name
    FileProgress::Message message;
};

// Between the batch's thread and the UI thread, under gLock.
std::mutex gLock;
std::condition_variable gEnded;
std::deque<Box> gBoxes;
bool gDone = false;

std::atomic<int32_t> gShownPercent{-1};
int gWake[2] = {-1, -1}; // the UI thread's requests to the batch's thread

// The batch and its thread, made at its start and freed once the thread has ended. A process
// that ends while it runs (its display lost) leaves both to the kernel: nothing is destroyed
// under the running thread, and its workers are told SIGTERM as their parent dies.
struct Batch {
    Batch(const CommandLine& line, size_t slots, JobScheduler::Launch launch, JobListener* listener)
        : scheduler(line, slots, std::move(launch), listener) {}
    JobScheduler scheduler;
    std::thread thread;
};
Batch* gBatch = nullptr;
bool gStopped = false;  // the window was closed: nothing more is told
bool gHandling = false; // a box of the batch is up (its loop may deliver another event)

int32_t ShownPercent() {
    return gShownPercent;
}

// The boxes a failed file's conversion showed, or, when its worker said nothing, how it ended.
std::vector<FileProgress::Message> BoxesOf(const FileProgress& file) {
    if (!file.messages.empty())
        return file.messages;
    return {{"エラー",
             "変換中にエラーが発生しました\n" + FileNamePart(file.source) + "\n" + file.reason}};
}

// The box names the file it is about.
std::string TextNamingTheFile(const Box& box) {
    if (box.message.text.find(box.name) != std::string::npos)
        return box.message.text;
    return box.message.text + "\n" + box.name;
}

void Post() {
    PostMessage(GetBatchState().window, WM_JOBEVENT, 0, 0);
}

class WindowListener final : public JobListener {
public:
    // The earliest-started file still running is the one the window shows; files start in the
    // given order, so it is the first running one.
    void Tick(const std::vector<FileProgress>& files) override {
        const auto shown = std::find_if(files.begin(), files.end(), [](const FileProgress& f) {
            return f.state == State::Running;
        });
        if (shown == files.end())
            return;
        BatchState& batch = GetBatchState();
        std::lock_guard hold(ProgressLock());
        batch.fileIndex = static_cast<uint32_t>(shown - files.begin()) + 1;
        batch.outputName = shown->outputName;
        batch.outputFolderNote = shown->folderNote;
        gShownPercent = shown->percent;
    }
    // A file that fails while it converts shows its box as it would one at a time, and the
    // batch goes on; one whose build failed is told once the batch has ended.
    void Ended(const FileProgress& file, size_t index, size_t, size_t) override {
        if (file.state != State::Failed || file.outputName.empty())
            return;
        {
            std::lock_guard hold(gLock);
            for (const FileProgress::Message& message : BoxesOf(file))
                gBoxes.push_back({index, FileNamePart(file.source), message});
        }
        Post();
    }
    // A worker's own error output goes where this program's goes.
    void ErrorLine(std::string_view line) override {
        std::fprintf(stderr, "%s\n", ShownName(line).c_str());
    }
    void Refused(std::string_view text) override {
        std::fprintf(stderr, "MiniTolumi: %s\n", ShownName(text).c_str());
    }
};

WindowListener gListener;

// This process's environment, with each worker's thread budget unless the user set one.
std::vector<std::string> WorkerEnvironment(uint32_t budget) {
    std::vector<std::string> environment;
    bool given = false;
    for (char** e = environ; *e; ++e) {
        environment.emplace_back(*e);
        given |= environment.back().starts_with("MINITOLUMI_THREADS=");
    }
    if (!given)
        environment.push_back("MINITOLUMI_THREADS=" + std::to_string(budget));
    return environment;
}

void RunBatch() {
    gBatch->scheduler.Run();
    {
        std::lock_guard hold(gLock);
        gDone = true;
    }
    gEnded.notify_all();
    Post();
}

// A request from the UI thread: 'T' stops every file as closing the window does, 'K' kills them.
void TakeRequests() {
    char request;
    while (::read(gWake[0], &request, 1) == 1) {
        if (request == 'T')
            gBatch->scheduler.Stop(SIGTERM);
        else if (request == 'K')
            gBatch->scheduler.SignalWorkers(SIGKILL);
    }
}

void Request(char request) {
    while (::write(gWake[1], &request, 1) < 0 && errno == EINTR) {
    }
}

// The batch's thread has ended: its end is the last file's, as one at a time.
void FinishJobs() {
    gBatch->thread.join();
    SetPercentSource(nullptr);
    const std::unique_ptr<Batch> batch(std::exchange(gBatch, nullptr));
    const std::vector<FileProgress>& files = batch->scheduler.Files();
    const size_t failed = batch->scheduler.BuildFailure();
    if (failed < files.size()) {
        // One at a time the failed build had ended the program: so it does here, after its box,
        // the window as it stood while that file's graph was being built.
        {
            BatchState& state = GetBatchState();
            std::lock_guard hold(ProgressLock());
            state.switching = true;
            if (failed > 0) {
                state.outputName = files[failed - 1].outputName;
                state.outputFolderNote = files[failed - 1].folderNote;
                ShowFileDone(static_cast<uint32_t>(failed));
            }
        }
        NoteFileFailed();
        for (const FileProgress::Message& message : BoxesOf(files[failed])) {
            const Box box{failed, FileNamePart(files[failed].source), message};
            MessageBox(0, TextNamingTheFile(box), message.caption, MB_OK);
        }
        EndProcess();
    }
    for (const FileProgress& file : files) {
        if (file.state != State::Converted)
            NoteFileFailed();
    }
    const bool completed = files.back().state == State::Converted;
    {
        // The end shows the last file, as one at a time.
        BatchState& state = GetBatchState();
        std::lock_guard hold(ProgressLock());
        state.outputName = files.back().outputName;
        state.outputFolderNote = files.back().folderNote;
    }
    FinishBatch(completed);
}

} // namespace

size_t WindowSlots() {
    const BatchState& batch = GetBatchState();
    size_t slots = UsableCores();
    if (CommandLineJobs() > 0)
        slots = CommandLineJobs();
    else if (GetSettings().jobs > 0)
        slots = static_cast<size_t>(GetSettings().jobs);
    return std::min<size_t>(slots, batch.fileCount);
}

bool StartWindowJobs() {
    const BatchState& batch = GetBatchState();
    const size_t slots = WindowSlots();
    if (CommandLineQuiet() || batch.fileCount < 2 || slots < 2)
        return false;
    if (gWake[0] < 0 && ::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false; // one at a time, then
    CommandLine line;
    line.action = CommandLine::Action::Batch;
    line.choices = CurrentBatchChoices();
    for (uint32_t n = 1; n <= batch.fileCount; ++n)
        line.files.push_back(BatchSourcePath(n));
    // This process has the toolkit's threads: a worker is the program started again.
    auto launch = [environment = WorkerEnvironment(WorkerThreadBudget(UsableCores(), slots))](
                      ChildProcess* child, const CommandLine& workerLine) {
        return child->Spawn({"--worker", EncodeWorkerCommandLine(workerLine)}, environment);
    };
    gBatch = new Batch(line, slots, launch, &gListener);
    gBatch->scheduler.EndAtFirstBuildFailure();
    gBatch->scheduler.AlsoWatch(gWake[0], TakeRequests);
    gDone = false;
    gStopped = false;
    gShownPercent = -1;
    SetPercentSource(ShownPercent);
    gBatch->thread = std::thread(RunBatch);
    return true;
}

void HandleWindowJobsEvent() {
    if (!gBatch || gStopped || gHandling)
        return;
    gHandling = true;
    struct Handled {
        ~Handled() { gHandling = false; }
    } handled;
    for (;;) {
        Box box;
        {
            std::lock_guard hold(gLock);
            if (gBoxes.empty())
                break;
            box = gBoxes.front();
            gBoxes.pop_front();
        }
        // A file after a failed build would not have started one at a time: nothing of it is
        // told.
        if (box.file > gBatch->scheduler.BuildFailure())
            continue;
        NoteFileFailed();
        MessageBox(0, TextNamingTheFile(box), box.message.caption, MB_OK);
        if (gStopped)
            return; // the window was closed while the box was up
    }
    {
        std::lock_guard hold(gLock);
        if (!gDone)
            return;
    }
    FinishJobs();
}

void StopWindowJobs() {
    if (!gBatch)
        return;
    gStopped = true;
    Request('T');
    {
        std::unique_lock hold(gLock);
        if (!gEnded.wait_for(hold, kStopGrace, [] { return gDone; }))
            Request('K'); // a worker that does not stop is not waited for
    }
    gBatch->thread.join();
    SetPercentSource(nullptr);
    delete std::exchange(gBatch, nullptr);
}
