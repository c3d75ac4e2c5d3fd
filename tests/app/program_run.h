#pragma once

// The program binary run over copies of the fixtures in a folder of its own, with a registry and
// a home of its own; what it printed and its exit code, and what ffprobe reads of its outputs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"

namespace fs = std::filesystem;

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// What ffprobe says of the first audio stream and the container.
inline std::map<std::string, std::string> Probe(const fs::path& file) {
    std::map<std::string, std::string> fields;
    const std::string command =
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,sample_rate,channels,bits_per_sample,bit_rate:format=duration,"
        "format_name -of default=nw=1 " +
        Quote(file.string());
    std::istringstream lines(Shell(command));
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (auto eq = l.find('='); eq != std::string::npos && !fields.count(l.substr(0, eq)))
            fields[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return fields;
}

inline double Duration(const fs::path& file) {
    auto f = Probe(file);
    return f.count("duration") ? std::atof(f["duration"].c_str()) : -1;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = Env("MINITOLUMI_BIN");
        fixtures_ = Env("MINITOLUMI_FIXTURES");
        ASSERT_FALSE(bin_.empty());
        ASSERT_FALSE(fixtures_.empty());
        char pattern[] = "/tmp/minitolumi_program_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        registry_ = dir_ / "registry";
        home_ = dir_ / "home";
        fs::create_directories(home_);
        media_ = dir_ / "media";
        fs::create_directories(media_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Register() {
        const std::string command = "MINITOLUMI_REGISTRY=" + Quote(registry_.string()) + " " +
                                    Quote((bin_ / "regsvr").string()) + " " +
                                    Quote((bin_ / "tolumi1.ax").string()) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Copies a fixture into the batch folder (outputs go beside their sources).
    fs::path Source(const std::string& name, const std::string& as = "") {
        const fs::path to = media_ / (as.empty() ? name : as);
        fs::copy_file(fixtures_ / name, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // `launcher` goes before the program (a `timeout` that bounds the run, say).
    ProgramRun Program(const std::vector<std::string>& arguments,
                       const std::string& launcher = "") {
        ProgramRun run;
        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        std::string command = "cd " + Quote(dir_.string()) +
                              " && env MINITOLUMI_REGISTRY=" + Quote(registry_.string()) +
                              " HOME=" + Quote(home_.string()) +
                              " XDG_DATA_HOME=" + Quote((home_ / "data").string()) +
                              " XDG_CONFIG_HOME=" + Quote((home_ / "config").string()) + " " +
                              launcher + " " + Quote((bin_ / "MiniTolumi").string());
        for (const std::string& a : arguments)
            command += " " + Quote(a);
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }

    fs::path bin_, fixtures_, dir_, registry_, home_, media_;
};

// True while a process of this program runs on a file of `folder`: a batch or one of its workers
// (which show the batch's arguments, or their own file).
inline bool AProgramRunsOn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process that ends while its command line is read fails the read (ESRCH): reading
        // through the stream's own extraction turns that into an empty line, not a throw.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string line = text.str();
        if (line.find("MiniTolumi") != std::string::npos &&
            line.find(folder.string()) != std::string::npos)
            return true;
    }
    return false;
}
