#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include <csignal>

#include "app/batch_driver.h"
#include "app/command_line.h"
#include "app/job_scheduler.h"
#include "app/media_folders.h"
#include "app/progress_window.h"
#include "app/worker_report.h"
#include "platform/com/com.h"
#include "platform/filters/system_filters.h"
#include "platform/win/app.h"
#include "platform/win/resource.h"
#include "platform/win/stop_signals.h"
#include "platform/win/window.h"
#include "resources/program_resources.h"

namespace {

// One batch in this process: the window's, the terminal's one file, or a worker's file.
int RunBatch(const CommandLine& line, bool quiet) {
    if (line.worker) {
        // The report pipe is the worker's alone; a parent gone is told by SIGTERM, not SIGPIPE.
        fcntl(kWorkerReportFd, F_SETFD, FD_CLOEXEC);
        std::signal(SIGPIPE, SIG_IGN);
    }
    // A terminal run still has its window, so the batch runs exactly as with one; nobody sees it,
    // so no toolkit is loaded for it.
    if (quiet)
        UseHeadlessWindows();
    InstallSystemFilters();
    SetProgramResources(ProgramResources());
    InstallCommandLine(line, quiet);
    if (!EnsureApplication()) {
        std::fputs("MiniTolumi: no display; give files on the command line (see --help)\n", stderr);
        return 2;
    }
    const int code = WinMain(GetModuleHandle(nullptr), 0, "", SW_SHOWDEFAULT);
    PrintCommandLineSummary(BatchFileFailed());
    // Stopped from outside: the file was finished as on closing the window; the exit status is
    // the signal's.
    if (int signal = StopSignalReceived())
        RaiseStopSignal(signal);
    return code;
}

// A worker of a side-by-side batch is always a terminal run.
int RunWorker(const CommandLine& line) {
    return RunBatch(line, true);
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case CommandLine::Action::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "MiniTolumi: %s\n%s", parsed.error.c_str(), UsageText().c_str());
        return 2;
    case CommandLine::Action::List:
        InstallSystemFilters();
        CoInitialize(nullptr);
        std::fputs(QualityListText().c_str(), stdout);
        CoUninitialize();
        return 0;
    case CommandLine::Action::Dialog:
    case CommandLine::Action::Batch:
        break;
    }

    // Folders among the files stand for the media files under them, in the window's batch too.
    CommandLine line = parsed;
    if (line.action == CommandLine::Action::Batch && !line.worker) {
        FolderExpansion expansion = ExpandFolderArguments(line.files);
        for (const std::string& folder : expansion.unreadable)
            std::fprintf(stderr, "MiniTolumi: cannot read the folder %s\n", folder.c_str());
        line.unreadableFolders = expansion.unreadable.size();
        line.files = std::move(expansion.files);
        if (line.files.empty()) {
            std::fprintf(stderr, "MiniTolumi: no media file in the folders given\n");
            return 2;
        }
    }
    const bool batch = line.action == CommandLine::Action::Batch;
    // An offscreen platform counts as no display: nobody could answer a message box there.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string_view(platform).starts_with("offscreen");
    const bool quiet = batch && (line.worker || line.noWindow || offscreen || !HasDisplay());
    // Several files on the terminal convert side by side, each in a worker process.
    if (quiet && !line.worker && line.files.size() > 1) {
        const int code = RunJobs(line, RunWorker);
        return code == 0 && line.unreadableFolders ? 1 : code;
    }
    return RunBatch(line, quiet);
}
