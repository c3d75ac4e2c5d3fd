#pragma once

// The windows this layer knows, shared by the window, message and drawing code.

#include <atomic>
#include <memory>
#include <string>

#include "platform/win/gdi_objects.h"
#include "platform/win/win_types.h"

// Who writes each field, and under which lock. A record is filled in by the thread that creates
// the window before the handle is handed out (InsertWindowRecord, CreateWindowEx); the fields
// marked "fixed" never change after that and are read from any thread without a lock.
struct WindowRecord {
    HWND handle = 0;             // fixed
    std::string className;       // fixed
    WNDPROC procedure = nullptr; // fixed
    // Any thread may change them (ShowWindow, EnableWindow, SetWindowPos); each change is one
    // atomic read-modify-write, so they need no lock.
    std::atomic<DWORD> style{0};
    std::atomic<DWORD> exStyle{0};
    // The outer rectangle on the screen as last known: written by SetWindowPos (any thread) and
    // refreshed from the native window on the UI thread; guarded by window.cpp's table lock.
    RECT frame{};
    int clientWidth = 0;             // fixed: the windows here keep their size
    int clientHeight = 0;            // fixed
    std::string text;                // any thread (SetWindowText); guarded by the table lock
    std::shared_ptr<Bitmap> surface; // fixed pointer (none for a control); its pixels under
                                     // the bitmap's own lock
    HWND parent = 0;                 // fixed: dialogs' children (the panel, its controls)
    bool anyThread = false;          // fixed: its procedure is safe on any thread, sent directly
};

// Enters a window made by another part of the layer (a dialog, a control) and gives it its
// handle; EraseWindowRecord takes it out again.
HWND InsertWindowRecord(std::shared_ptr<WindowRecord> record);
void EraseWindowRecord(HWND window);

// nullptr once the window is destroyed.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window);

// Calls a window's procedure on the UI thread; posted messages that arrive meanwhile (a modal
// loop inside the procedure) are delivered by that loop.
LRESULT CallWindowProcedure(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                            LPARAM lParam);

// Called by the toolkit on the UI thread when posted messages are waiting.
void DeliverPostedMessages();
