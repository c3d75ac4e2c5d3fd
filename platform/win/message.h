#pragma once

#include "platform/win/win_types.h"

// The UI thread's message queue. Posted messages are kept in order of posting and reach the
// window procedure through GetMessage / DispatchMessage, or directly while a modal loop (a dialog,
// a message box) runs on the UI thread. The notify-window poster of the media framework posts here.

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

// Waits on the UI thread's event loop (windows keep painting and closing) until a posted message
// is there; answers 0 for WM_QUIT, 1 otherwise, -1 when there is no application.
int GetMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
// Calls the message's window procedure; a message for no window (hwnd 0) is dropped.
LRESULT DispatchMessage(const MSG* msg);
// Any thread, never blocks. FALSE when the window does not exist.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the procedure on the UI thread; from another thread it waits until the UI thread has
// run it. Do not send from a thread the UI thread is waiting for.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT: GetMessage answers 0 once the messages posted before it are out.
void PostQuitMessage(int exitCode);

// The poster the media framework posts graph events through (any thread).
void PostNotifyMessage(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
