#pragma once

#include "app/progress_window.h"
#include "platform/win/app.h"

// The toolkit side and the program's resources, as the program installs them at start-up.
inline void InstallPlatformForTests() { EnsureApplication(); }

// The program's own window, as WinMain creates it (not shown).
inline HWND MakeTestProgressWindow() { return CreateProgressWindow(GetModuleHandle(nullptr)); }
