/*
 * Gives the tests their fixture paths, scratch folders and ffmpeg or ffprobe results. The probing
 * and copying helpers go through RunCommand, and a failed command comes back as an empty or
 * negative value.
 */
#include "media_test_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/shell.h"

std::string Fixture(const std::string& name) {
    const char* dir = std::getenv("MINITOLUMI_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "/" + name;
}

std::string RunCommand(const std::string& command, bool* ok) {
    // Starts as a failure, so only a reported 0 counts as success.
    int exitCode = -1;
    std::string out = Shell(command, &exitCode);
    if (ok)
        *ok = exitCode == 0;
    return exitCode == 0 ? out : std::string();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double ProbeDuration(const std::string& path) {
    bool ok = false;
    std::string out = RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &ok);
    if (!ok || out.empty())
        return -1;
    return std::atof(out.c_str());
}

std::vector<uint8_t> FfmpegCopyAudio(const std::string& path, const std::string& format) {
    // Lives until the return, so the copy is read before its folder is removed.
    TempDir dir;
    std::string out = dir.File("copy." + format);
    bool ok = false;
    RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                   "' -map 0:a:0 -c copy -f " + format + " '" + out + "'",
               &ok);
    return ok ? ReadWholeFile(out) : std::vector<uint8_t>{};
}

std::string CaseName(const std::string& file, size_t index) {
    std::string name;
    // Test names allow no dots: "tone_cbr.mp3" with index 0 becomes "tone_cbr_mp3_0".
    for (char ch : file)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name + "_" + std::to_string(index);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mtfilters.XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
    // nothing.
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}
