// The program binary against the faults of the machine around it: an output that cannot be
// written, another process after the same output name, and a stop from outside mid-file. Every
// run is bounded by a deadline; a hang fails its row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t Le32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// The sizes a RIFF/WAVE header with an 18-byte format block claims, and the file's own size.
struct WaveSizes {
    uint64_t file = 0;
    uint32_t riff = 0; // the RIFF size field + 8: the file length it claims
    uint32_t data = 0; // the data size field
};

WaveSizes ReadWaveSizes(const fs::path& path) {
    const std::string bytes = Slurp(path);
    WaveSizes s;
    s.file = bytes.size();
    if (bytes.size() >= 46 && bytes.compare(0, 4, "RIFF") == 0 &&
        bytes.compare(38, 4, "data") == 0) {
        s.riff = Le32At(bytes, 4) + 8;
        s.data = Le32At(bytes, 42);
    }
    return s;
}

// The first line a command prints, or "".
std::string FirstLine(const std::string& command) {
    std::string line = Shell(command);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

double ProbeSeconds(const fs::path& file) {
    const std::string d = FirstLine("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                    file.string() + "' 2>/dev/null");
    return d.empty() ? -1 : std::atof(d.c_str());
}

double SoxSeconds(const fs::path& file) {
    const std::string d = FirstLine("sox --i -D '" + file.string() + "' 2>/dev/null");
    return d.empty() ? -1 : std::atof(d.c_str());
}

bool CanUseMountNamespaces() {
    static const bool can =
        ::geteuid() == 0 && std::system("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' "
                                        ">/dev/null 2>&1") == 0;
    return can;
}

class ProgramFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("MINITOLUMI_BIN");
        const char* fixtures = std::getenv("MINITOLUMI_FIXTURES");
        ASSERT_TRUE(bin && fixtures);
        bin_ = bin;
        fixtures_ = fixtures;
        char pattern[] = "/tmp/minitolumi_faults_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        media_ = dir_ / "media";
        fs::create_directories(media_);
        env_ = {"MINITOLUMI_REGISTRY=" + (dir_ / "registry").string(),
                "HOME=" + (dir_ / "home").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "home/config").string(),
                "XDG_DATA_HOME=" + (dir_ / "home/data").string()};
        const std::string reg = "env " + env_[0] + " '" + (bin_ / "regsvr").string() + "' '" +
                                (bin_ / "tolumi1.ax").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(reg.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(media_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path Source(const std::string& fixture, const std::string& as) {
        const fs::path to = media_ / as;
        fs::create_directories(to.parent_path());
        fs::copy_file(fixtures_ / fixture, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Starts `launcher` + the program + `arguments`, its stderr into `err`.
    pid_t Start(const std::vector<std::string>& arguments, const fs::path& err,
                const std::vector<std::string>& launcher = {}) {
        std::vector<std::string> argv = launcher;
        argv.push_back((bin_ / "MiniTolumi").string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The test's own settings replace the caller's: the first of two equal names wins.
        std::vector<std::string> envText = env_;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto same = [&](const std::string& own) {
                return entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
            };
            if (std::none_of(env_.begin(), env_.end(), same))
                envText.emplace_back(entry);
        }
        return SpawnWith(argv, envText, "/dev/null", err.string());
    }

    // The wait status of `pid`, or -1 when it had to be killed at the deadline.
    static int Finish(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const auto end = Clock::now() + deadline;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }

    fs::path bin_, fixtures_, dir_, media_;
    std::vector<std::string> env_;
};

// A partial WAV file whose header describes exactly what the file holds.
void ExpectWholeHeader(const fs::path& file) {
    const WaveSizes w = ReadWaveSizes(file);
    ASSERT_GE(w.file, 46u) << file;
    EXPECT_EQ(w.riff, w.file) << file;
    EXPECT_EQ(w.data + 46u, w.file) << file;
}

// Each row ends before its deadline with its message and exit code 1, and no line of the
// terminal shows the failed file at 100%.
TEST_F(ProgramFaultsTest, AnOutputThatCannotBeWrittenEndsItsFileWithAMessage) {
    const char* noMount = CanUseMountNamespaces() ? nullptr : "no mount namespace here";
    const std::string long251(251, 'n');
    struct Row {
        const char* what;
        std::function<std::vector<std::string>()> prepare; // fills media_, returns the launcher
        std::vector<std::string> sources;                  // under media_
        const char* says;
        std::string why; // the reason told after the message, as far as the row can know it
        std::function<void()> check = [] {};
        const char* unavailable = nullptr; // why the row cannot run here, or null
        std::vector<std::string> mode = {"--mode", "wav", "--keep"};
    };
    // The launcher of a run on a file system of `size` in media_/full, which holds what
    // media_/stage held; `prepare` runs before the program, `after` once it has ended (the mount
    // goes with the namespace), with media_ as $0.
    const auto onSmallDisk = [&](const char* size, const std::string& prepare,
                                 const std::string& after) {
        fs::create_directories(media_ / "full");
        fs::create_directories(media_ / "out");
        return std::vector<std::string>{
            "unshare",
            "-m",
            "sh",
            "-c",
            std::string("mount -t tmpfs -o size=") + size +
                " tmpfs \"$0/full\" && cp \"$0\"/stage/* \"$0/full\" && " + prepare +
                "\"$@\"; rc=$?; " + after + "; exit $rc",
            media_.string()};
    };
    const std::vector<Row> rows = {
        {"a read-only folder",
         [&] {
             Source("tone_cbr.mp3", "ro/a.mp3");
             if (::geteuid() != 0) {
                 fs::permissions(media_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                 return std::vector<std::string>{};
             }
             return std::vector<std::string>{"unshare",
                                             "-m",
                                             "sh",
                                             "-c",
                                             "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                             (media_ / "ro").string()};
         },
         {"ro/a.mp3"},
         "出力ファイルを作成できませんでした",
         "create " + (media_ / "ro/a.wav").string() + ": ",
         [&] { EXPECT_FALSE(fs::exists(media_ / "ro/a.wav")); },
         ::geteuid() == 0 ? noMount : nullptr},
        {"an output name over 255 bytes",
         [&] {
             Source("tone_44100_16_stereo.wav", long251 + ".wav"); // the output takes "_2"
             return std::vector<std::string>{};
         },
         {long251 + ".wav"},
         "出力ファイルを作成できませんでした",
         "_2.wav: File name too long"},
        {"a FIFO as the source",
         [&] {
             ::mkfifo((media_ / "fifo.mp3").c_str(), 0644);
             return std::vector<std::string>{};
         },
         {"fifo.mp3"},
         "ファイルの読み込みができませんでした。",
         "open " + (media_ / "fifo.mp3").string() + ": not a regular file",
         [&] { EXPECT_FALSE(fs::exists(media_ / "fifo.wav")); }},
        {"a writer that fails at the file-size limit",
         [&] {
             Source("tone_44100_16_stereo.wav", "limit/a.wav");
             return std::vector<std::string>{"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$@\"",
                                             "sh"};
         },
         {"limit/a.wav"},
         "ファイルの大きさの上限に達したため、変換を中断しました",
         "write " + (media_ / "limit/a_2.wav").string() + ": File too large",
         [&] {
             ExpectWholeHeader(media_ / "limit/a_2.wav");
             EXPECT_LE(fs::file_size(media_ / "limit/a_2.wav"), 64u * 1024);
         }},
        {"a full file system, and a later file of the batch",
         [&] {
             Source("tone_cbr.mp3", "stage/a.mp3");
             Source("tone_cbr.mp3", "stage/b.mp3");
             return onSmallDisk("320k", "", "cp \"$0\"/full/*.wav \"$0/out\"");
         },
         {"full/a.mp3", "full/b.mp3"},
         "ディスクの空き容量が足りないため、変換を中断しました",
         "write " + (media_ / "full/a.wav").string() + ": No space left on device",
         [&] {
             ExpectWholeHeader(media_ / "out/a.wav");
             EXPECT_FALSE(fs::exists(media_ / "out/b.wav")) << "an empty output is left behind";
         },
         noMount},
        {"an MP4 extraction whose index no longer fits",
         [&] {
             Source("v_aac.mp4", "stage/v.mp4");
             // The disk is filled, then 16 KiB freed: the audio starts and the index at its end
             // finds no room.
             return onSmallDisk("1m",
                                "{ cat /dev/zero >\"$0/full/fill\" 2>/dev/null; truncate -s -16K "
                                "\"$0/full/fill\"; } && ",
                                "ls \"$0/full\" >\"$0/out/list\"");
         },
         {"full/v.mp4"},
         "ディスクの空き容量が足りないため、変換を中断しました",
         "write " + (media_ / "full/v.m4a").string() + ": No space left on device",
         [&] {
             EXPECT_EQ(Slurp(media_ / "out/list"), "fill\nv.mp4\n") << "a file without its index";
         },
         noMount,
         {"--mode", "extract"}},
        // The encoder holds many frames when its write fails; none may be drained past one
        // frame's buffer.
        {"WMA on a full file system",
         [&] {
             Source("tone_cbr.mp3", "stage/a.mp3");
             fs::create_directories(media_ / "full");
             return std::vector<std::string>{
                 "unshare",
                 "-m",
                 "sh",
                 "-c",
                 "mount -t tmpfs -o size=80k tmpfs \"$0/full\" && cp \"$0\"/stage/* \"$0/full\" "
                 "&& exec \"$@\"",
                 media_.string()};
         },
         {"full/a.mp3"},
         "ディスクの空き容量が足りないため、変換を中断しました",
         "write " + (media_ / "full/a.wma").string() + ": No space left on device",
         [] {},
         noMount,
         {"--mode", "wma"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.unavailable) {
            std::printf("skipped row \"%s\": %s\n", row.what, row.unavailable);
            continue;
        }
        fs::remove_all(media_);
        fs::create_directories(media_);
        const std::vector<std::string> launcher = row.prepare();
        // One file at a time, so that the later file of a batch meets the disk the first filled.
        std::vector<std::string> arguments = {"--no-window", "--jobs", "1"};
        arguments.insert(arguments.end(), row.mode.begin(), row.mode.end());
        for (const std::string& s : row.sources)
            arguments.push_back((media_ / s).string());
        const fs::path err = dir_ / "stderr";
        const int status = Finish(Start(arguments, err, launcher));
        const std::string text = Slurp(err);
        ASSERT_NE(status, -1) << "no end before the deadline\n" << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_NE(text.find(row.why), std::string::npos) << text;
        EXPECT_EQ(text.find("100%"), std::string::npos) << text;
        row.check();
    }
}

// Every writer (WAV tail, MP3 through the Dump filter, the ASF writer, the Stream Writer and the
// Dump filter of an extraction) refuses a read-only folder at once, names the output and why, and
// leaves nothing behind. Root ignores permission bits, so there the folder is a read-only bind
// mount.
TEST_F(ProgramFaultsTest, EveryWriterRefusesAReadOnlyFolder) {
    if (::geteuid() == 0 && !CanUseMountNamespaces())
        GTEST_SKIP() << "no mount namespace here";
    struct Row {
        const char* mode;
        const char* fixture;
        const char* source;
        const char* output;
    } rows[] = {
        {"wav", "tone_cbr.mp3", "a.mp3", "a.wav"},      {"mp3", "tone_cbr.mp3", "a.mp3", "a_2.mp3"},
        {"wma", "tone_cbr.mp3", "a.mp3", "a.wma"},      {"extract", "v_aac.mp4", "v.mp4", "v.m4a"},
        {"extract", "mpeg1_mp2.mpg", "m.mpg", "m.mp2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.source);
        fs::remove_all(media_);
        Source(row.fixture, std::string("ro/") + row.source);
        std::vector<std::string> launcher;
        if (::geteuid() == 0)
            launcher = {"unshare",
                        "-m",
                        "sh",
                        "-c",
                        "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                        (media_ / "ro").string()};
        else
            fs::permissions(media_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path err = dir_ / "stderr";
        const int status =
            Finish(Start({"--no-window", "--mode", row.mode, (media_ / "ro" / row.source).string()},
                         err, launcher));
        const std::string text = Slurp(err);
        ASSERT_NE(status, -1) << "no end before the deadline\n" << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
        EXPECT_NE(text.find("出力ファイルを作成できませんでした"), std::string::npos) << text;
        EXPECT_NE(text.find(row.output), std::string::npos) << text;
        // The reason: the writer could not create its file, in the system's words.
        EXPECT_NE(text.find("create " + (media_ / "ro" / row.output).string() + ": "),
                  std::string::npos)
            << text;
        fs::permissions(media_ / "ro", fs::perms::owner_all);
        EXPECT_EQ(std::distance(fs::directory_iterator(media_ / "ro"), fs::directory_iterator()), 1)
            << "something was left beside the source";
    }
}

// Forty pairs of processes converting one source at the same moment: each output name is
// claimed by one of them only, and every output is a whole file of its own.
TEST_F(ProgramFaultsTest, ProcessesConvertingOneSourceNeverShareAnOutput) {
    constexpr int kProcesses = 80;
    const fs::path source = Source("tone_cbr.mp3", "song.mp3");
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i)
        pids.push_back(Start({"--no-window", "--mode", "wav", "--keep", source.string()},
                             dir_ / ("err" + std::to_string(i))));
    for (int i = 0; i < kProcesses; ++i) {
        ASSERT_GT(pids[i], 0);
        const int status = Finish(pids[i], std::chrono::seconds(120));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << "\n"
            << Slurp(dir_ / ("err" + std::to_string(i)));
    }
    std::set<std::string> names;
    uint64_t size = 0;
    for (const auto& entry : fs::directory_iterator(media_)) {
        const std::string name = entry.path().filename().string();
        if (name == "song.mp3")
            continue;
        names.insert(name);
        ExpectWholeHeader(entry.path());
        // The same conversion every time: one size for all, none mixing two runs.
        const uint64_t each = fs::file_size(entry.path());
        if (size == 0)
            size = each;
        EXPECT_EQ(each, size) << name;
    }
    std::set<std::string> expected = {"song.wav"};
    for (int n = 2; n <= kProcesses; ++n)
        expected.insert("song_" + std::to_string(n) + ".wav");
    EXPECT_EQ(names, expected);
    EXPECT_NEAR(ProbeSeconds(media_ / "song_40.wav"), 3.0, 0.1);
}

// A stop from outside in the middle of a long file. SIGTERM and SIGINT stop the program as
// closing its window does: the file is finished, and the process ends by the signal. Against
// SIGKILL, which nothing can catch, the header is kept up to date as the file grows: it never
// claims more than the file holds and lags it by no more than its update interval and the sync
// before it (which a busy disk can hold up for most of a second).
TEST_F(ProgramFaultsTest, AConversionStoppedFromOutsideLeavesAReadableWav) {
    // Two hours of audio, made from a ten-second piece; 8000 Hz, 8-bit mono comes out, so the
    // file is long to convert but small to write.
    const fs::path piece = dir_ / "piece.mp3";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 10 sine 440 sine 660 "
                             "2>/dev/null | lame --quiet -t -b 64 --resample 44.1 - '" +
                             piece.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string chunk = Slurp(piece);
    ASSERT_FALSE(chunk.empty());
    {
        std::ofstream hour(media_ / "hour.mp3", std::ios::binary);
        for (int i = 0; i < 720; ++i)
            hour << chunk;
    }
    constexpr uint32_t kBytesPerSecond = 8000;
    constexpr auto kInterval = std::chrono::milliseconds(1000); // the writer's header interval
    constexpr auto kSlowSync = std::chrono::milliseconds(1000); // its sync on a busy disk
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = media_ / "hour.wav";
        fs::remove(out);
        const auto started = Clock::now();
        const pid_t pid = Start(
            {"--no-window", "--mode", "wav", "--quality", "0", (media_ / "hour.mp3").string()},
            dir_ / "stderr");
        ASSERT_GT(pid, 0);
        // What the file held when: the header may lag the file by one interval, no more.
        // The stop comes once the file has grown for two and a half seconds, however long the
        // program took to start.
        std::vector<std::pair<Clock::time_point, uintmax_t>> seen;
        std::optional<Clock::time_point> growing;
        while (Clock::now() - started < std::chrono::seconds(30)) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(out, ec);
            seen.emplace_back(Clock::now(), ec ? 0 : size);
            if (!growing && !ec && size > 46)
                growing = Clock::now();
            if (growing && Clock::now() - *growing >= std::chrono::milliseconds(2500))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto killed = Clock::now();
        ::kill(pid, signal);
        const int status = Finish(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << Slurp(dir_ / "stderr");
        EXPECT_EQ(WTERMSIG(status), signal);
        if (signal != SIGKILL) { // the terminal is told the file was stopped, not that it failed
            const std::string told = Slurp(dir_ / "stderr");
            EXPECT_NE(told.find("(1/1) stopped: " + (media_ / "hour.mp3").string() +
                                " (hour.wav is partial)\n0 converted, 0 failed, 1 stopped in "),
                      std::string::npos)
                << told;
        }

        const WaveSizes w = ReadWaveSizes(out);
        ASSERT_GT(w.file, 46u);
        EXPECT_LT(w.data, 7200 * kBytesPerSecond) << "the file was complete: no stop mid-file";
        if (signal == SIGKILL) {
            EXPECT_LE(w.data + 46u, w.file);
            EXPECT_LE(w.riff, w.file);
            uintmax_t before = 0; // the size one interval and a slow sync before the kill
            for (const auto& [when, size] : seen)
                if (when < killed - kInterval - kSlowSync)
                    before = size;
            EXPECT_GT(before, 46u);
            EXPECT_GE(w.data + 46u, before) << "the header lags the file by more than an interval";
        } else {
            EXPECT_EQ(w.riff, w.file);
            EXPECT_EQ(w.data + 46u, w.file);
        }
        const double seconds = static_cast<double>(w.data) / kBytesPerSecond;
        EXPECT_NEAR(ProbeSeconds(out), seconds, 0.05);
        EXPECT_NEAR(SoxSeconds(out), seconds, 0.05);
    }
}

// Length fields that claim an absurd length (a Xing frame count of 0xFFFFFFFF, an AVI header of
// 0xFFFFFFFF frames of 0xFFFFFFFF microseconds, an M4A movie of 2^40 seconds) are only a wrong
// guess at the size: the files convert whole, and the arithmetic on them saturates (the
// sanitizer build checks that too).
TEST_F(ProgramFaultsTest, CorruptedLengthFieldsStillConvert) {
    struct Row {
        const char* fixture;
        const char* original; // the same file with its length field intact
        const char* mode;
        const char* output;
    } rows[] = {
        {"xing_huge.mp3", "tone_vbr.mp3", "wav", "xing_huge.wav"},
        {"xing_huge.mp3", "tone_vbr.mp3", "mp3", "xing_huge_2.mp3"},
        {"avi_huge.avi", "avi_pcm.avi", "wav", "avi_huge.wav"},
        {"avi_huge.avi", "avi_pcm.avi", "extract", "avi_huge.wav"},
        {"huge_duration.m4a", "aac.m4a", "wav", "huge_duration.wav"},
        {"huge_duration.m4a", "aac.m4a", "mp3", "huge_duration.mp3"},
        {"huge_duration.m4a", "aac.m4a", "wma", "huge_duration.wma"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " " + row.mode);
        fs::remove_all(media_);
        const fs::path source = Source(row.fixture, row.fixture);
        const int status =
            Finish(Start({"--no-window", "--mode", row.mode, source.string()}, dir_ / "stderr"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                                   << Slurp(dir_ / "stderr");
        EXPECT_NEAR(ProbeSeconds(media_ / row.output), ProbeSeconds(fixtures_ / row.original), 0.1);
    }
}

} // namespace
