#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/progress_window.h"
#include "platform/com/com.h"
#include "platform/filters/system_filters.h"
#include "platform/win/application.h"
#include "platform/win/window.h"

namespace {

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform).starts_with("offscreen"))
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "MiniTolumi: %s\n%s", line.error.c_str(), UsageText().c_str());
        return 2;
    case CommandLine::Action::List:
        InstallSystemFilters();
        CoInitialize(nullptr);
        std::fputs(QualityListText().c_str(), stdout);
        CoUninitialize();
        return 0;
    case CommandLine::Action::Dialog:
    case CommandLine::Action::Batch:
        break;
    }

    const bool quiet = line.action == CommandLine::Action::Batch && (line.noWindow || !HasDisplay());
    InstallSystemFilters();
    InstallWindowing(argc, argv, /*headless=*/quiet);
    InstallCommandLine(line, quiet);
    return WinMain(GetModuleHandle(nullptr), 0, "", SW_SHOWDEFAULT);
}
