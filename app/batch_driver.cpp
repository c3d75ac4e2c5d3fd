#include "app/batch_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/command_line.h"
#include "app/progress_graphics.h"
#include "app/progress_thread.h"
#include "app/settings_file.h"
#include "app/window_jobs.h"
#include "dialog/open_dialog.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "pipeline/settings.h"
#include "platform/com/com.h"
#include "platform/com/error_reason.h"
#include "platform/win/app.h"
#include "platform/win/files.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "platform/win/sound.h"
#include "platform/win/stop_signals.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

namespace {

bool gFileFailed = false;
// Set while the events are being drained: a message box shown from there runs a nested message
// loop, and a WM_GRAPHEVENT handled inside it must not advance the batch a second time.
bool gDraining = false;
// Set by the batch's shut-down: a window destroyed after the quit message must not save again.
bool gShutDown = false;

void ShowOnTop(HWND window) {
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The class icon of the encode group; it stays with the class for the program's life.
void UseEncodeGroupIcon(HWND window, HINSTANCE instance) {
    SetClassLongPtr(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(LoadIcon(instance, 139)));
}

// Entry `index` of a list, the last for one past its end (the command line checks the index).
template <size_t N> int32_t ListEntry(const std::array<int32_t, N>& list, int32_t index) {
    return list[std::min<size_t>(size_t(std::max(index, 0)), N - 1)];
}

// The only place where the mode selects a builder.
bool BuildGraphForMode(DecodeMode mode, const std::string& path) {
    switch (mode) {
    case ToWav:
        return BuildWavGraph(path);
    case ToMp3:
        return BuildMp3Graph(path, GetSettings().riff);
    case ToWma:
        return BuildWmaGraph(path, static_cast<uint32_t>(GetSettings().wmaFormat));
    case ExtractAsIs:
        return BuildExtractGraph(path);
    case ToFlac:
        return BuildFlacGraph(path, GetSettings().flacLevel);
    case ToOpus:
        return BuildOpusGraph(path, ListEntry(OpusBitRateList, GetSettings().opusFormat));
    case ToAac:
        return BuildAacGraph(path, ListEntry(AacBitRateList, GetSettings().aacFormat));
    }
    return false;
}

GraphBuilder gBuilder = BuildGraphForMode;

// Set once the selection is confirmed; read by the stop-signal watcher.
std::atomic<bool> gBatchStarted{false};

// Set when the current file ended in an abort rather than its completion.
bool gCurrentFailed = false;

// What the error box says of a file whose graph gave up with `hr`: the cause, where it is
// known, and the file.
std::string AbortText(HRESULT hr) {
    const BatchState& batch = GetBatchState();
    const std::string source = FileNamePart(BatchSourcePath(batch.fileIndex));
    switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED):
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):
    case HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE):
        return "出力ファイルを作成できませんでした\n" + batch.outputPath;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
        return "ディスクの空き容量が足りないため、変換を中断しました\n" + source;
    case HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW): // the WAV writer's 32-bit sizes
        return "WAVファイルの上限の4GBに達したため、変換を中断しました\n" + source;
    case HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE): // the file system's or the user's limit
        return "ファイルの大きさの上限に達したため、変換を中断しました\n" + source;
    case HRESULT_FROM_WIN32(ERROR_HANDLE_EOF):
        return "変換中にファイルが短くなりました\n" + source;
    default:
        return "変換中にエラーが発生しました\n" + source;
    }
}

} // namespace

void SetGraphBuilder(GraphBuilder builder) {
    gBuilder = builder ? builder : BuildGraphForMode;
}

bool BatchFileFailed() {
    return gFileFailed;
}

int BatchExitCode() {
    if (CommandLineRefused())
        return 2;
    return gFileFailed || CommandLineMissedFolders() ? 1 : 0;
}

void NoteFileFailed() {
    gFileFailed = true;
}

void NoteBatchClosed() {
    // Closing is the user's own end of a batch from the dialog; on the command line the files
    // left are not converted ones, and the exit code says so.
    if (CommandLineActive())
        gFileFailed = true;
}

void EndProcess() {
    PrintCommandLineSummary(gFileFailed);
    std::fflush(nullptr);
    if (int signal = StopSignalReceived())
        RaiseStopSignal(signal);
    std::_Exit(BatchExitCode());
}

bool BatchStarted() {
    return gBatchStarted;
}

std::string BatchSourcePath(uint32_t n) {
    if (CommandLineActive())
        return CommandLinePath(n);
    return SelectedPath(n);
}

bool StartBatch(HINSTANCE instance) {
    BatchState& batch = GetBatchState();
    // A batch starts clean, whatever an earlier one in this process left behind.
    gFileFailed = false;
    gBatchStarted = false;
    gCurrentFailed = false;
    gShutDown = false;
    batch.switching = false;
    CoInitialize(nullptr);
    const bool confirmed =
        CommandLineActive() ? ApplyCommandLineSelection() : RunOpenDialog(batch.window);
    if (!confirmed)
        return false;
    gBatchStarted = true;
    // The command line reads the settings file but never writes it.
    if (!CommandLineActive())
        WriteBatchSettings();
    // On the terminal the window is never seen: no pictures, no font, no text drawn.
    if (!CommandLineQuiet())
        CreateProgressGraphics(batch.window);
    if (IsEncodeGroup()) {
        UseEncodeGroupIcon(batch.window, instance);
        SetWindowText(batch.window, "エンコード 準備中");
        ShowOnTop(batch.window);
        std::lock_guard hold(ProgressLock());
        PaintProgress(0);
    }
    // Several files in the window go side by side, as workers; otherwise one after another.
    if (!StartWindowJobs())
        StartCurrentFile();
    return true;
}

bool StartCurrentFile() {
    BatchState& batch = GetBatchState();
    // A reason left by the file before, or by the dialog's preview, explains nothing here.
    ClearErrorReason();
    const std::string source = BatchSourcePath(batch.fileIndex);
    SetMessageBoxSubject(FileNamePart(source)); // a box from here on is about this file
    if (gBuilder(batch.mode, source)) {
        CommandLineFileStarted();
        return true;
    }
    NoteFileFailed();
    TeardownGraph();
    EndProcess();
}

void DrainGraphEvents() {
    BatchState& batch = GetBatchState();
    if (!batch.events || gDraining)
        return;
    gDraining = true;
    struct Done {
        ~Done() { gDraining = false; }
    } done;
    for (;;) {
        int32_t code = 0;
        intptr_t param1 = 0, param2 = 0;
        if (FAILED(batch.events->GetEvent(&code, &param1, &param2, 0)))
            return;
        batch.events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
            AdvanceBatch();
            return;
        }
        if (code == EC_ERRORABORT || code == EC_USERABORT) {
            // A graph that gave up never completes: say so and go on as if it had.
            NoteFileFailed();
            gCurrentFailed = true;
            // The graph hands an error abort's reason to this thread with the event.
            MessageBox(0,
                       code == EC_ERRORABORT
                           ? WithErrorReason(AbortText(static_cast<HRESULT>(param1)))
                           : AbortText(S_OK),
                       "エラー", MB_OK);
            AdvanceBatch();
            return;
        }
    }
}

void AdvanceBatch() {
    BatchState& batch = GetBatchState();
    // The window was closed while an error box was up: the batch is over.
    if (gShutDown)
        return;
    std::unique_lock hold(ProgressLock());
    batch.switching = true;
    const bool completed = !gCurrentFailed;
    gCurrentFailed = false;
    CommandLineFileDone(completed);
    ++batch.fileIndex;
    if (batch.fileIndex <= batch.fileCount) {
        // A file that failed keeps its last caption and bar: it was not done.
        if (completed)
            ShowFileDone(batch.fileIndex - 1);
        TeardownGraph();
        StartCurrentFile();
        batch.switching = false;
        return;
    }
    hold.unlock();
    FinishBatch(completed);
}

void ShowFileDone(uint32_t index) {
    const BatchState& batch = GetBatchState();
    char caption[96];
    std::snprintf(caption, sizeof caption,
                  IsEncodeGroup() ? "(%u/%u) 100%% ふるみ完了" : "(%u/%u) 100%% とるみ完了", index,
                  batch.fileCount);
    SetWindowText(batch.window, caption);
    PaintProgress(100);
}

void FinishBatch(bool completed) {
    BatchState& batch = GetBatchState();
    std::unique_lock hold(ProgressLock());
    batch.switching = true; // stays set: nothing paints after the end
    batch.fileIndex = batch.fileCount + 1;
    if (batch.progressThread) {
        if (completed)
            PaintProgress(100);
        batch.progressStop = true;
        hold.unlock(); // the thread may be waiting for its last cycle
        StopProgressThread();
        hold.lock();
    }
    // A last file that failed ends the batch without the completion: its box has told it, and
    // the window keeps the caption and bar where the file stopped.
    if (completed)
        SetWindowText(batch.window, IsEncodeGroup() ? "100% -ふるみ完了-" : "100% -とるみ完了-");
    hold.unlock();
    if (completed && !CommandLineQuiet())
        PlaySound(138, GetModuleHandle(nullptr), SND_RESOURCE);
    ShutDown();
    PostQuitMessage(0);
}

void TeardownGraph() {
    BatchState& batch = GetBatchState();
    std::lock_guard hold(ProgressLock());
    if (batch.outputWatch != INVALID_HANDLE_VALUE) {
        CloseHandle(batch.outputWatch);
        batch.outputWatch = INVALID_HANDLE_VALUE;
    }
    if (batch.control)
        batch.control->Stop();
    batch.seeking.Reset();
    batch.control.Reset();
    batch.events.Reset();
    batch.graph.Reset();
    ReleaseOutputClaim(); // a claimed output that got no byte goes again
}

void ShutDown() {
    if (gShutDown)
        return;
    gShutDown = true;
    RECT rect{};
    GetWindowRect(GetBatchState().window, &rect);
    GetSettings().windowLeft = rect.left;
    GetSettings().windowTop = rect.top;
    if (!CommandLineActive())
        WriteWindowPosition();
    TeardownGraph();
    CoUninitialize();
}
