#include "app/progress_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/progress_graphics.h"
#include "pipeline/batch_state.h"
#include "platform/win/files.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

namespace {

ProgressObserver gObserver = nullptr;
std::atomic<PercentSource> gPercentSource{nullptr};

// The pause between cycles ends early when the thread is asked to stop, so that the end of a
// batch does not wait for the rest of a cycle.
std::mutex gStopLock;
std::condition_variable gStopSignal;

void WaitForNextCycle(const BatchState& batch) {
    std::unique_lock hold(gStopLock);
    gStopSignal.wait_for(hold, std::chrono::milliseconds(150),
                         [&] { return batch.progressStop.load(); });
}

} // namespace

std::recursive_mutex& ProgressLock() {
    static std::recursive_mutex lock;
    return lock;
}

void SetProgressObserver(ProgressObserver observer) {
    gObserver = observer;
}

void SetPercentSource(PercentSource source) {
    gPercentSource = source;
}

int32_t ProgressPercent() {
    if (PercentSource source = gPercentSource)
        return source();
    const BatchState& batch = GetBatchState();
    int64_t percent = -1;
    // The file's growth when its size is known in advance, else the writer's position.
    if (batch.outputWatch != INVALID_HANDLE_VALUE && batch.expectedBytes > 0) {
        int64_t size = 0;
        if (GetFileSizeEx(batch.outputWatch, &size))
            percent = size * 100 / batch.expectedBytes;
    } else if (batch.seeking) {
        REFERENCE_TIME position = 0;
        if (batch.duration > 0 && SUCCEEDED(batch.seeking->GetCurrentPosition(&position)))
            percent = position * 100 / batch.duration;
    }
    return static_cast<int32_t>(percent);
}

std::string ProgressCaption(int32_t percent) {
    const BatchState& batch = GetBatchState();
    const char* word = IsEncodeGroup() ? "ふるみ中" : "とるみ中";
    const unsigned index = batch.fileIndex;
    const unsigned count = batch.fileCount;
    char text[96];
    if (percent == -1 && count == 1)
        std::snprintf(text, sizeof text, "%s", word);
    else if (percent == -1)
        std::snprintf(text, sizeof text, "(%u/%u) %s", index, count, word);
    else if (count == 1)
        std::snprintf(text, sizeof text, "%d%% %s", percent, word);
    else
        std::snprintf(text, sizeof text, "(%u/%u) %d%% %s", index, count, percent, word);
    return text;
}

DWORD ProgressThreadProc(void*) {
    BatchState& batch = GetBatchState();
    for (;;) {
        {
            std::lock_guard hold(ProgressLock());
            // Once asked to stop, a late cycle paints nothing: the caller may have gone on to the
            // end of the program, and the window layer with it.
            if (!batch.switching && !batch.progressStop) {
                const int32_t percent = ProgressPercent();
                SetWindowText(batch.window, ProgressCaption(percent));
                if (gObserver)
                    gObserver(percent);
                PaintProgress(percent);
                gProgressGraphics.frame = (gProgressGraphics.frame + 1) % 10;
            }
        }
        WaitForNextCycle(batch);
        if (batch.progressStop)
            break;
    }
    return 0;
}

void StartProgressThread() {
    GetBatchState().progressStop = false; // left set by the last thread's stop
    GetBatchState().progressThread =
        CreateThread(nullptr, 0, ProgressThreadProc, nullptr, 0, nullptr);
}

void StopProgressThread() {
    BatchState& batch = GetBatchState();
    if (!batch.progressThread)
        return;
    {
        std::lock_guard hold(gStopLock);
        batch.progressStop = true;
    }
    gStopSignal.notify_all();
    WaitForSingleObject(batch.progressThread, 1000);
    // A thread still running can no longer paint (it sees progressStop under the lock, which is
    // taken here once so that a cycle under way has ended); it runs on to its end, and the
    // program waits for that end before it exits (WaitForThreadsLeftRunning).
    { std::lock_guard hold(ProgressLock()); }
    CloseHandle(batch.progressThread);
    batch.progressThread = 0;
}
