#pragma once

#include <string>
#include <string_view>

#include "platform/win/gdi.h"
#include "platform/win/win_types.h"

// Top-level windows. A window lives on the UI thread (the thread that created the application);
// create, show, move and destroy it there. SetWindowText and painting through GetDC may come from
// any thread: the work is handed to the UI thread and the caller never waits for it.

using HCURSOR = intptr_t;

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_CAPTION = WS_BORDER | WS_DLGFRAME;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_TOPMOST = -1;
inline constexpr HWND HWND_NOTOPMOST = -2;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;

inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HICONSM = -34;

inline constexpr int IDI_APPLICATION = 32512;
inline constexpr int IDC_ARROW = 32512;

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = 0;
    HICON hIcon = nullptr;
    HCURSOR hCursor = 0;
    HBRUSH hbrBackground = nullptr;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
};

// Registers a class by name; 0 when the name is taken or the description is incomplete.
ATOM RegisterClass(const WNDCLASS& windowClass);
BOOL UnregisterClass(std::string_view className, HINSTANCE instance);

// The outer rectangle for a wanted client rectangle: the frame this layer's windows reserve
// for a caption and border. CreateWindowEx takes the same frame back off, so a window created
// with the adjusted size has exactly the client size asked for.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

// Creates a top-level window on the calling (UI) thread; sends WM_CREATE. 0 on failure (unknown
// class, no display). The window is hidden until ShowWindow unless WS_VISIBLE is given.
HWND CreateWindowEx(DWORD exStyle, std::string_view className, std::string_view windowName,
                    DWORD style, int x, int y, int width, int height, HWND parent, intptr_t menu,
                    HINSTANCE instance, void* param);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Any thread, never blocks; the caption changes on the UI thread's next turn.
BOOL SetWindowText(HWND window, std::string_view text);
// The caption last set (from any thread), at once.
std::string GetWindowText(HWND window);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL IsWindow(HWND window);
BOOL IsIconic(HWND window);
// Sends WM_DESTROY to the procedure, then removes the window.
BOOL DestroyWindow(HWND window);
// The default procedure: WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDesktopWindow();

// Replaces the icon of the window's class and of every window of that class; answers the old one.
LONG_PTR SetClassLongPtr(HWND window, int index, LONG_PTR value);
// A shared icon of the program's resources (never deleted); nullptr when there is none.
HICON LoadIcon(HINSTANCE instance, int id);
HCURSOR LoadCursor(HINSTANCE instance, int id);

// The procedure of a window, for the message layer.
WNDPROC WindowProcedureOf(HWND window);
