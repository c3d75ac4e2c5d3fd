#pragma once

// What the window, message and drawing logic asks of the toolkit side (platform/win/qt). Plain
// types only, so the logic stays free of the toolkit. Functions marked "UI thread" must be called
// there; the others may be called from any thread and never block.

#include <functional>
#include <string>

#include "platform/win/gdi_objects.h"
#include "platform/win/win_types.h"

namespace backend {

// Creates the application on the calling thread when there is none yet and a display can be
// used. Answers whether an application exists.
bool EnsureApplication();
bool IsUiThread();

// Runs the toolkit's event loop once; with `wait`, blocks until some event arrives (UI thread).
void ProcessEvents(bool wait);
// Makes a waiting ProcessEvents return.
void Wake();
// Runs `work` on the UI thread's next turn.
void RunOnUiThread(std::function<void()> work);

struct NativeWindowSpec {
    HWND window = 0;
    int x = 0;
    int y = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    std::string title;
    bool systemMenu = false;
    bool resizable = false;
    bool minimizeBox = false;
    bool maximizeBox = false;
    bool topmost = false;
};
// UI thread.
void CreateNativeWindow(const NativeWindowSpec& request);
void DestroyNativeWindow(HWND window);
void ShowNativeWindow(HWND window, int command);
void MoveNativeWindow(HWND window, int x, int y);
void SetNativeTopmost(HWND window, bool topmost);
// False while the toolkit knows no frame (a hidden window); UI thread.
bool NativeFrameRect(HWND window, RECT* rect);
bool NativeIsMinimized(HWND window);
// Any thread.
void SetNativeTitle(HWND window, const std::string& title);
void SetNativeIcon(HWND window, const Icon* icon);
void RepaintNativeWindow(HWND window);
void ScreenSize(int* width, int* height);

// Draws UTF-8 text into a bitmap (any thread). Resolves `font->face` on first use.
void DrawText(Bitmap& target, int x, int y, const std::string& text, Font& font, COLORREF textColor,
              bool opaque, COLORREF backColor);
std::string ResolveFace(const std::string& requested, DWORD pitchAndFamily);

} // namespace backend

namespace backend {
// A modal box with an OK button; -1 when no display can show it. Any thread (another thread
// waits for the UI thread to show it).
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
} // namespace backend
