#include "app/progress_window.h"

#include "app/batch_driver.h"
#include "app/progress_graphics.h"
#include "app/progress_thread.h"
#include "app/settings_file.h"
#include "app/window_jobs.h"
#include "pipeline/batch_state.h"
#include "pipeline/graph_builders.h"
#include "pipeline/settings.h"
#include "platform/win/app.h"
#include "platform/win/message.h"
#include "platform/win/stop_signals.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

namespace {

constexpr const char* kClassName = "MiniTolumi";
constexpr uint32_t kWindowStyle = WS_CAPTION | WS_SYSMENU;

} // namespace

LRESULT ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // First the files side by side: no thread of theirs moves the batch on after this.
        StopWindowJobs();
        if (GetBatchState().fileIndex <= GetBatchState().fileCount)
            NoteBatchClosed();
        StopProgressThread();
        ShutDown();
        PostQuitMessage(0);
        break;
    case WM_GRAPHEVENT:
        DrainGraphEvents();
        break;
    case WM_JOBEVENT:
        HandleWindowJobsEvent();
        break;
    default:
        break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

HWND CreateProgressWindow(HINSTANCE instance) {
    WNDCLASS windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = ProgressWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIcon(instance, 102);
    windowClass.hCursor = LoadCursor(0, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClass(windowClass);

    ReadSettings();
    const Settings& settings = GetSettings();

    RECT frame{0, 0, kProgressWidth, kProgressHeight};
    AdjustWindowRect(&frame, kWindowStyle, false);
    return CreateWindowEx(0, kClassName, "とるみのファイル選択", kWindowStyle, settings.windowLeft,
                          settings.windowTop, frame.right - frame.left, frame.bottom - frame.top, 0,
                          0, instance, nullptr);
}

namespace {

// A stop request from outside (SIGTERM, SIGINT, SIGHUP), on the watching thread: a batch stops as
// closing the window stops it, so the file being written is finished; before a batch has started
// there is nothing to finish and the request takes its default action.
void OnStopSignal(int signal) {
    if (BatchStarted())
        PostMessage(GetBatchState().window, WM_CLOSE, 0, 0);
    else
        RaiseStopSignal(signal);
}

// Every thread of the program has ended before WinMain returns and the process's exit tears the
// window layer down.
int EndOfRun(int code) {
    EndStopSignalWatch();
    WaitForThreadsLeftRunning();
    return code;
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE, const char*, int) {
    BatchState& batch = GetBatchState();
    batch.window = CreateProgressWindow(instance);
    ShowWindow(batch.window, SW_SHOWMINIMIZED);
    UpdateWindow(batch.window);
    WatchStopSignals(OnStopSignal);

    if (!StartBatch(instance))
        return EndOfRun(BatchExitCode()); // 0 for a cancelled dialog

    ShowWindow(batch.window, SW_SHOWDEFAULT);
    UpdateWindow(batch.window);
    SetWindowPos(batch.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    StartProgressThread();

    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    UnregisterClass(kClassName, instance);
    return EndOfRun(BatchExitCode());
}
