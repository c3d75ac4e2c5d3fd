// The program's window over a batch of several files, as a user sees it: on an X server of the
// test's own with openbox, the program started from the command line as a file manager's "Open
// with" starts it. Files convert side by side in workers; the caption moves on from file to
// file; the outputs are the bytes one file at a time writes; a failed build in the middle ends
// the batch as one at a time; closing the window stops every file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/spawn.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_server.h"

using Clock = std::chrono::steady_clock;

namespace {

// What a command prints, without the last line break.
std::string Output(const std::string& command) {
    std::string out = Shell(command);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

double Seconds(const fs::path& file) {
    const std::string d = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                 Quote(file.string()) + " 2>/dev/null");
    return d.empty() ? -1 : std::atof(d.c_str());
}

// Every file of a folder but the sources, by name, with its bytes.
std::map<std::string, std::string> Outputs(const fs::path& folder,
                                           const std::vector<std::string>& sources) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(sources.begin(), sources.end(), name) == sources.end())
            files[name] = ReadAll(entry.path());
    }
    return files;
}

class WindowJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"}) {
            if (!XServer::Installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        bin_ = std::getenv("MINITOLUMI_BIN");
        fixtures_ = std::getenv("MINITOLUMI_FIXTURES");
        char pattern[] = "/tmp/minitolumi_windowjobs_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(x_.StartManaged("1024x768x24"));
        env_ = {"DISPLAY=" + x_.Display(), "MINITOLUMI_REGISTRY=" + (dir_ / "registry").string(),
                "HOME=" + (dir_ / "home").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "home/config").string(),
                "XDG_DATA_HOME=" + (dir_ / "home/data").string(), "MINITOLUMI_AUDIO=null",
                // No session bus: the toolkit would start one for each run on this display.
                "DBUS_SESSION_BUS_ADDRESS=disabled:",
                // One thread a file, which the bytes do not depend on: on a fast machine a file
                // on every core ends before its caption can be read off the window.
                "MINITOLUMI_THREADS=1"};
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool own = std::any_of(env_.begin(), env_.end(), [&](const std::string& o) {
                return o.rfind(name, 0) == 0;
            });
            if (!own && name != "QT_QPA_PLATFORM=")
                env_.push_back(entry);
        }
        const std::string reg = "env " + Quote(env_[1]) + " " + Quote((bin_ / "regsvr").string()) +
                                " " + Quote((bin_ / "tolumi1.ax").string()) + " >/dev/null";
        ASSERT_EQ(std::system(reg.c_str()), 0);
    }
    void TearDown() override {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // A tone of `seconds` in the batch folder `folder`, the same bytes every time (no dither).
    fs::path Tone(const fs::path& folder, const std::string& name, int seconds, int hz) {
        fs::create_directories(folder);
        const fs::path path = folder / name;
        const std::string make = "sox -D -n -r 44100 -b 16 -c 2 " + Quote(path.string()) +
                                 " synth " + std::to_string(seconds) + " sine " +
                                 std::to_string(hz) + " gain -6";
        EXPECT_EQ(std::system(make.c_str()), 0);
        return path;
    }

    // The program in its window, stderr into dir_/stderr.
    pid_t Start(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {(bin_ / "MiniTolumi").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return SpawnWith(argv, env_, "", (dir_ / "stderr").string());
    }

    // The exit code, or -1 when the program had to be killed at the deadline.
    static int Finish(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        int status = 0;
        const bool ended =
            WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string X(const std::string& command) {
        return Output("DISPLAY=" + x_.Display() + " " + command + " 2>/dev/null");
    }
    // The visible window of the program whose caption matches `pattern`, or "".
    std::string Window(pid_t pid, const std::string& pattern) {
        const std::string ids = X("xdotool search --all --onlyvisible --pid " +
                                  std::to_string(pid) + " --name " + Quote(pattern));
        return ids.substr(0, ids.find('\n'));
    }
    // How many processes the program has started that still run: its workers, children of
    // whichever of its threads started them.
    static size_t Children(pid_t pid) {
        size_t count = 0;
        std::error_code ec;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream in(task.path() / "children");
            for (pid_t child; in >> child;)
                ++count;
        }
        return count;
    }
    std::string Caption(const std::string& window) {
        return window.empty() ? "" : X("xdotool getwindowname " + window);
    }

    XServer x_;
    fs::path bin_, fixtures_, dir_;
    std::vector<std::string> env_;
};

// The caption shows the earliest-started file still running and moves on as files end, and
// comes to the completion once; the outputs are the bytes and names of one file at a time.
TEST_F(WindowJobsTest, FilesConvertSideBySideAndTheCaptionMovesOnFromFileToFile) {
    // Of different lengths, so that a file may end before or after the one started with it.
    const std::vector<std::string> names = {"a.wav", "a_2.wav", "b.wav", "c.wav"};
    const int seconds[] = {30, 60, 30, 45};
    std::vector<std::map<std::string, std::string>> made;
    for (const char* jobs : {"1", "2"}) {
        const fs::path folder = dir_ / (std::string("jobs") + jobs);
        std::vector<std::string> arguments = {"--jobs", jobs, "--mode", "mp3"};
        for (size_t i = 0; i < names.size(); ++i)
            arguments.push_back(
                Tone(folder, names[i], seconds[i], 330 + 110 * static_cast<int>(i)));
        const pid_t pid = Start(arguments);
        ASSERT_GT(pid, 0);
        // The captions as they come, and the most workers at once, until the program has ended.
        std::vector<std::string> captions;
        size_t workers = 0;
        int status = 0;
        WaitFor(
            [&] {
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    return true;
                workers = std::max(workers, Children(pid));
                const std::string caption = Caption(Window(pid, "中|完了|準備"));
                if (!caption.empty() && (captions.empty() || captions.back() != caption))
                    captions.push_back(caption);
                return false;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << ReadAll(dir_ / "stderr");
        made.push_back(Outputs(folder, names));
        if (std::string(jobs) == "1")
            continue;
        EXPECT_EQ(workers, 2u) << "files side by side, as many as --jobs";
        // File indices in the running captions only rise, from the first file to the last.
        std::vector<int> shown;
        for (const std::string& c : captions) {
            int index = 0, count = 0;
            if (std::sscanf(c.c_str(), "(%d/%d)", &index, &count) == 2 && c.find("中") != c.npos)
                shown.push_back(index);
        }
        std::string seen;
        for (const std::string& c : captions)
            seen += c + "\n";
        ASSERT_FALSE(shown.empty()) << seen;
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << seen;
        EXPECT_EQ(shown.front(), 1) << seen;
        EXPECT_GE(shown.back(), 3) << seen; // the last two start together and may end so
        EXPECT_NE(std::find(shown.begin(), shown.end(), 2), shown.end())
            << "the file started with the first outlasts it\n"
            << seen;
        EXPECT_EQ(captions.back(), "100% -ふるみ完了-") << seen;
        EXPECT_EQ(std::count(captions.begin(), captions.end(), "100% -ふるみ完了-"), 1) << seen;
    }
    ASSERT_EQ(made[0].size(), 4u);
    EXPECT_EQ(made[1].size(), made[0].size());
    for (const auto& [name, bytes] : made[0])
        EXPECT_TRUE(made[1].count(name) && made[1].at(name) == bytes) << name;
}

// In every mode the side-by-side batch writes what one file at a time writes, names that meet
// included.
TEST_F(WindowJobsTest, EveryModeWritesTheBytesOfOneFileAtATime) {
    const struct {
        std::vector<std::string> mode;
        std::vector<std::pair<const char*, const char*>> sources; // fixture, copied as
    } rows[] = {
        {{"--mode", "wav", "--quality", "13"},
         {{"tone_cbr.mp3", "a.mp3"}, {"tone_vbr.mp3", "a.MP3"}, {"tone_8000_8_mono.wav", "a.wav"}}},
        {{"--mode", "wav", "--keep"},
         {{"tone_cbr.mp3", "a.mp3"},
          {"tone_44100_16_stereo.wav", "a.wav"},
          {"tone_vbr.mp3", "b.mp3"}}},
        {{"--mode", "wma", "--quality", "7"},
         {{"tone_44100_16_stereo.wav", "c.wav"},
          {"tone_cbr.mp3", "c.mp3"},
          {"tone_22050_16_mono.wav", "d.wav"}}},
        // The command line's own modes, at a quality other than their default.
        {{"--mode", "flac", "--quality", "8"},
         {{"tone_cbr.mp3", "g.mp3"}, {"tone_44100_16_stereo.wav", "g.wav"}}},
        {{"--mode", "opus", "--quality", "3"},
         {{"tone_cbr.mp3", "h.mp3"}, {"tone_22050_16_mono.wav", "h.wav"}}},
        {{"--mode", "aac", "--quality", "2"},
         {{"tone_cbr.mp3", "i.mp3"}, {"tone_44100_16_stereo.wav", "i.wav"}}},
        {{"--mode", "extract"},
         {{"mpeg1_mp2.mpg", "d.mpg"},
          {"mpeg1_mp2.mpg", "d.mpeg"},
          {"dvd_ac3.vob", "e.vob"},
          {"avi_pcm.avi", "f.avi"}}},
    };
    for (size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.mode[1] + (row.mode.size() > 2 ? " " + row.mode.back() : ""));
        std::vector<std::string> names;
        std::vector<std::map<std::string, std::string>> made;
        for (const char* jobs : {"1", "4"}) {
            const fs::path folder = dir_ / std::to_string(r) / jobs;
            fs::create_directories(folder);
            std::vector<std::string> arguments = {"--jobs", jobs};
            arguments.insert(arguments.end(), row.mode.begin(), row.mode.end());
            names.clear();
            for (const auto& [fixture, as] : row.sources) {
                fs::copy_file(fixtures_ / fixture, folder / as);
                arguments.push_back((folder / as).string());
                names.push_back(as);
            }
            ASSERT_EQ(Finish(Start(arguments)), 0) << ReadAll(dir_ / "stderr");
            made.push_back(Outputs(folder, names));
        }
        EXPECT_EQ(made[0].size(), row.sources.size());
        EXPECT_EQ(made[1].size(), made[0].size());
        for (const auto& [name, bytes] : made[0])
            EXPECT_TRUE(made[1].count(name) && made[1].at(name) == bytes) << name;
    }
}

// A file whose graph cannot be built ends the batch as one at a time would: the file before it
// finishes, the files after it that were running are stopped and leave nothing, then its box
// names it, and the exit code is 1.
TEST_F(WindowJobsTest, AFailedBuildInTheMiddleEndsTheBatchAsOneAtATimeWould) {
    const fs::path folder = dir_ / "media";
    const fs::path first = Tone(folder, "a.wav", 60, 440);
    const fs::path later = Tone(folder, "c.wav", 180, 550);
    fs::create_hard_link(later, folder / "d.wav");
    const pid_t pid = Start({"--jobs", "4", "--mode", "mp3", first.string(), "/nonexistent/b.mp3",
                             later.string(), (folder / "d.wav").string()});
    ASSERT_GT(pid, 0);
    std::string box;
    size_t workers = 0;
    ASSERT_TRUE(WaitFor([&] {
        workers = std::max(workers, Children(pid));
        return !(box = Window(pid, "^エラー")).empty();
    })) << ReadAll(dir_ / "stderr");
    EXPECT_GE(workers, 2u) << "the later files had started beside the first";
    EXPECT_EQ(Caption(box), "エラー No.201");
    // By now the file before the failed one has finished and those after it are gone.
    EXPECT_NEAR(Seconds(folder / "a.mp3"), 60.0, 0.1);
    EXPECT_FALSE(fs::exists(folder / "c.mp3"));
    EXPECT_FALSE(fs::exists(folder / "d.mp3"));
    X("xdotool windowactivate --sync " + box + " key Return");
    EXPECT_EQ(Finish(pid), 1) << ReadAll(dir_ / "stderr");
    EXPECT_FALSE(AProgramRunsOn(folder));
}

// Closing the window stops every file that runs, as it stops one: each output is left as far as
// it was written and reads, and nothing of the batch goes on.
TEST_F(WindowJobsTest, ClosingTheWindowStopsEveryRunningFile) {
    const fs::path folder = dir_ / "media";
    const fs::path source = Tone(folder, "l1.wav", 600, 440);
    std::vector<std::string> arguments = {"--jobs", "3", "--mode", "mp3", source.string()};
    for (const char* name : {"l2.wav", "l3.wav", "l4.wav"}) {
        fs::create_hard_link(source, folder / name);
        arguments.push_back((folder / name).string());
    }
    const pid_t pid = Start(arguments);
    ASSERT_GT(pid, 0);
    const auto growing = [&](const char* name) {
        std::error_code ec;
        return fs::file_size(folder / name, ec) > 100000 && !ec;
    };
    ASSERT_TRUE(WaitFor([&] {
        return growing("l1.mp3") && growing("l2.mp3") && growing("l3.mp3");
    })) << ReadAll(dir_ / "stderr");
    const std::string window = Window(pid, "ふるみ中");
    ASSERT_FALSE(window.empty());
    X("wmctrl -i -c " + window);
    EXPECT_EQ(Finish(pid, std::chrono::seconds(20)), 1) << ReadAll(dir_ / "stderr");
    EXPECT_FALSE(AProgramRunsOn(folder));
    for (const char* name : {"l1.mp3", "l2.mp3", "l3.mp3"}) {
        const double seconds = Seconds(folder / name);
        EXPECT_GT(seconds, 0) << name << " reads";
        EXPECT_LT(seconds, 599) << name << " was stopped";
    }
    EXPECT_FALSE(fs::exists(folder / "l4.mp3")) << "no file starts after the close";
}

} // namespace
