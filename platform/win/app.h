#pragma once

#include <string>

#include "platform/win/win_types.h"

// Starting the toolkit side. The application is created on first need, on the calling thread,
// which must be the process's main thread and becomes the UI thread; it carries the Japanese
// translations of the toolkit's own texts and installs the media framework's notify-window
// poster, so graph events reach PostMessage.

// Whether windows can be shown: a toolkit platform that can run here (an X or Wayland display,
// or an explicitly chosen headless platform such as offscreen).
bool HasDisplay();

// The display platform the toolkit starts on when QT_QPA_PLATFORM names none: "xcb" wherever an
// X display can be reached, a Wayland desktop's own X server (XWayland) among them, since only
// an X connection lets the screen presenter put what is drawn on the screen while the UI thread
// is busy; empty (the toolkit's own choice, Wayland) without one.
std::string PreferredDisplayPlatform();

// Creates the application when there is none and a display exists; answers whether one exists.
bool EnsureApplication();

// For a process whose windows nobody sees (the terminal's batch): windows, messages and the UI
// thread work as ever, but nothing reaches a screen and no toolkit is loaded (no display plugin,
// no fonts); message boxes answer as without a display. Called before the first window call.
void UseHeadlessWindows();

// The program's instance handle, for LoadBitmap, LoadIcon and PlaySound.
HINSTANCE GetModuleHandle(const char* moduleName);
