#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fixture folder's path for a file name.
std::string Fixture(const std::string& name);
// Runs a shell command; its standard output, or "" with `*ok` false when it failed.
std::string RunCommand(const std::string& command, bool* ok = nullptr);
// The whole content of a file (empty when missing).
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// The container duration ffprobe reports, in seconds; negative when it cannot say.
double ProbeDuration(const std::string& path);
// The first audio stream copied out by ffmpeg (-c copy) into a raw `format` file, read whole.
std::vector<uint8_t> FfmpegCopyAudio(const std::string& path, const std::string& format);
// A test name part from a fixture name and a case index: "dvd_ac3_vob_2".
std::string CaseName(const std::string& file, size_t index);
// A fresh temporary folder, removed by the caller's TempDir destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
