#pragma once

// The windows this layer knows, shared by the window, message and drawing code.

#include <memory>
#include <string>

#include "platform/win/gdi_objects.h"
#include "platform/win/win_types.h"

struct WindowRecord {
    HWND handle = 0;
    std::string className;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT frame; // outer rectangle on the screen as last known
    int clientWidth = 0;
    int clientHeight = 0;
    std::string text;                // guarded by the table's lock
    std::shared_ptr<Bitmap> surface; // the client area's pixels (none for a control)
    HWND parent = 0;                 // dialogs' children: the panel, its controls
    bool anyThread = false;          // its procedure is safe on any thread: sent directly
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
