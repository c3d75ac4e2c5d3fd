// The end of a real batch inside this process: when WinMain returns, every thread the program
// started (the progress thread, the graph's streaming threads, the stop-signal watcher) has
// ended, so none can run into the process's exit while it tears the window layer down.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/batch_driver.h"
#include "app/command_line.h"
#include "app/progress_window.h"
#include "platform/filters/system_filters.h"
#include "platform/win/app.h"
#include "platform/win/resource.h"
#include "resources/program_resources.h"

namespace fs = std::filesystem;

namespace {

// The names of this process's threads other than the calling one.
std::vector<std::string> OtherThreads() {
    std::vector<std::string> names;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(task.path().filename().string() + " " + name);
    }
    return names;
}

TEST(BatchEnd, OnlyTheMainThreadIsLeftWhenTheBatchEnds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer keeps a thread of its own in the process";
#endif
    const char* bin = std::getenv("MINITOLUMI_BIN");
    const char* fixtures = std::getenv("MINITOLUMI_FIXTURES");
    ASSERT_TRUE(bin && fixtures);
    char pattern[] = "/tmp/minitolumi_batchend_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ::setenv("MINITOLUMI_REGISTRY", (dir / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string reg = std::string("'") + bin + "/regsvr' '" + bin + "/tolumi1.ax' >/dev/null";
    ASSERT_EQ(std::system(reg.c_str()), 0);
    fs::copy_file(fs::path(fixtures) / "tone_cbr.mp3", dir / "tone.mp3");
    ASSERT_TRUE(OtherThreads().empty()) << "the test starts with threads of its own";

    InstallSystemFilters();
    SetProgramResources(ProgramResources());
    InstallCommandLine(
        ParseCommandLine({"--no-window", "--mode", "wav", "--keep", (dir / "tone.mp3").string()}),
        true);
    ASSERT_TRUE(EnsureApplication());
    EXPECT_EQ(WinMain(GetModuleHandle(nullptr), 0, "", 0), 0);
    EXPECT_TRUE(fs::file_size(dir / "tone.wav") > 500000);

    const std::vector<std::string> left = OtherThreads();
    std::string listed;
    for (const std::string& t : left)
        listed += t + "\n";
    EXPECT_TRUE(left.empty()) << "still running:\n" << listed;
    fs::remove_all(dir);
}

} // namespace
