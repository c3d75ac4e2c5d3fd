#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The terminal's account of a parallel batch: the texts only, so they can be checked without
// processes. On a terminal one progress line is redrawn in place; on a pipe or a log each file
// gets one line when it ends. Failures are told as they happen, and a summary ends the batch.

struct FileProgress {
    enum class State { Waiting, Running, Converted, Failed, Stopped };
    State state = State::Waiting;
    std::string source;        // the path as given
    int64_t sourceBytes = 0;   // the source's size, stood in for the expected size until known
    int64_t expectedBytes = 0; // the output's expected size as the worker reported it; 0: unknown
    int32_t percent = 0;       // while running; -1 when it cannot be known
    std::string outputName;    // once the worker has claimed it
    std::string reason;        // why a failed file failed: its messages, or how the worker ended
};

// The whole batch's share done, 0 to 100, each file weighted by its expected size. A file not yet
// measured weighs its source's size times the ratio of expected to source size seen so far.
int32_t OverallPercent(const std::vector<FileProgress>& files);

// The line redrawn on a terminal `columns` wide: files ended / total, the overall percentage, a
// bar, and the names in flight, cut so that the line never wraps.
std::string ProgressLine(const std::vector<FileProgress>& files, size_t columns);

// The line of a file that has ended; `ended` counts it.
std::string EndedLine(const FileProgress& file, size_t ended, size_t total);

// The batch's last line.
std::string SummaryLine(size_t converted, size_t failed, size_t stopped, double seconds);

// Columns a UTF-8 text takes on a terminal: East Asian wide and full-width characters take two.
size_t DisplayWidth(std::string_view text);
