/*
 * Keeps the posted messages in one locked queue and brings them to window procedures on the UI
 * thread. GetMessage takes them out for the program's own loop, while DeliverPostedMessages
 * dispatches them directly when a procedure is running a modal loop; getMessageWaiting decides
 * between the two. SendMessage bypasses the queue and hands its caller the procedure's result.
 */
#include "platform/win/message.h"

#include <chrono>
#include <deque>
#include <future>
#include <mutex>

#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "platform/win/window_table.h"

namespace {

// Guards the queue and both quit fields. It is not held while a window procedure runs, so
// procedures can post messages themselves.
std::mutex queueLock;
std::deque<MSG> queue;
bool quitPosted = false;
int quitCode = 0;

// True while GetMessage waits on the toolkit's loop and no procedure runs: then GetMessage itself
// takes the posted messages; otherwise a modal loop runs and they are dispatched as they come.
bool getMessageWaiting = false; // UI thread only

// Milliseconds since the first call, not since system start; the 32-bit value wraps after about
// 49.7 days.
DWORD Now() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
}

bool PopPosted(MSG* msg) {
    std::lock_guard lock(queueLock);
    if (queue.empty())
        return false;
    *msg = queue.front();
    queue.pop_front();
    return true;
}

} // namespace

LRESULT CallWindowProcedure(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                            LPARAM lParam) {
    // Saved and restored because calls nest: a procedure may send another message, and the inner
    // return must not switch the flag back on while the outer procedure still runs.
    bool saved = getMessageWaiting;
    getMessageWaiting = false;
    {
        // Messages GetMessage has not taken yet must reach a modal loop the procedure may run.
        std::lock_guard lock(queueLock);
        if (!queue.empty())
            backend::Wake();
    }
    LRESULT result = procedure(window, message, wParam, lParam);
    getMessageWaiting = saved;
    return result;
}

void DeliverPostedMessages() {
    // GetMessage is waiting and will take the messages itself; dispatching here would hide them
    // from the program's loop.
    if (getMessageWaiting)
        return;
    MSG msg;
    while (PopPosted(&msg))
        DispatchMessage(&msg);
}

int GetMessage(MSG* msg, HWND, UINT, UINT) {
    if (!msg || !backend::EnsureApplication() || !backend::IsUiThread())
        return -1;
    for (;;) {
        {
            std::lock_guard lock(queueLock);
            if (!queue.empty()) {
                *msg = queue.front();
                queue.pop_front();
                return 1;
            }
            // Tested only once the queue is empty, so messages already posted are delivered before
            // WM_QUIT. Clearing the flag makes each quit request count once.
            if (quitPosted) {
                quitPosted = false;
                *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(quitCode), 0, Now(), {}};
                return 0;
            }
        }
        getMessageWaiting = true;
        backend::ProcessEvents(true);
        getMessageWaiting = false;
    }
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
} // no keyboard messages are queued here

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || msg->hwnd == 0)
        return 0;
    WNDPROC procedure = WindowProcedureOf(msg->hwnd);
    if (!procedure)
        return 0;
    return CallWindowProcedure(procedure, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != 0 && !IsWindow(window))
        return FALSE;
    {
        std::lock_guard lock(queueLock);
        queue.push_back(MSG{window, message, wParam, lParam, Now(), {}});
    }
    backend::Wake();
    return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = FindWindowRecord(window);
    WNDPROC procedure = record ? record->procedure : nullptr;
    if (!procedure)
        return 0;
    // Such a procedure runs directly on the sender's thread, without a switch to the UI thread.
    if (record->anyThread)
        return procedure(window, message, wParam, lParam);
    if (backend::IsUiThread())
        return CallWindowProcedure(procedure, window, message, wParam, lParam);
    // Shared with the queued call because the sender may give up first; the promise must still
    // exist when the UI thread sets its value.
    auto done = std::make_shared<std::promise<LRESULT>>();
    auto result = done->get_future();
    backend::RunOnUiThread([done, window, message, wParam, lParam] {
        // Looked up again on the UI thread, since the window may have gone while the call was
        // waiting.
        WNDPROC current = WindowProcedureOf(window);
        done->set_value(current ? CallWindowProcedure(current, window, message, wParam, lParam)
                                : 0);
    });
    // A window that goes away while the message waits answers 0 rather than holding the sender.
    while (result.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout)
        if (!IsWindow(window))
            return 0;
    return result.get();
}

void PostQuitMessage(int exitCode) {
    {
        std::lock_guard lock(queueLock);
        quitPosted = true;
        quitCode = exitCode;
    }
    backend::Wake();
}

void PostNotifyMessage(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    PostMessage(window, message, wParam, lParam);
}
