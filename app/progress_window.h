#pragma once

#include "platform/win/win_types.h"

// The program's one top-level window: 200 x 80 client area, caption only, always on top while the
// batch runs.
LRESULT ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Steps 1 to 3 of the start-up: registers the window class "MiniTolumi", reads the settings and
// creates the window (not yet shown) at the stored position.
HWND CreateProgressWindow(HINSTANCE instance);

// The entry point: settings, window, selection, batch, message loop. Returns 0 (or, on the
// command line, 1 when a file failed).
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int showState);
