#pragma once

#include "app/progress_window.h"
#include "platform/win/app.h"
#include "platform/win/resource.h"
#include "resources/program_resources.h"

// The toolkit side and the program's resources, as the program installs them at start-up.
inline void InstallPlatformForTests() {
    SetProgramResources(ProgramResources());
    EnsureApplication();
}

// The program's own window, as WinMain creates it (not shown).
inline HWND MakeTestProgressWindow() {
    return CreateProgressWindow(GetModuleHandle(nullptr));
}
