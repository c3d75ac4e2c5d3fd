#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The terminal's account of a batch: the texts only, so they can be checked without processes.
// On a terminal one progress line is redrawn in place; on a pipe or a log each file gets one line
// when it ends (terminal_report.h writes them). Failures are told as they happen, and a summary
// ends the batch. Every name in a line is shown as ShownName (terminal_text.h) shows it.

struct FileProgress {
    enum class State { Waiting, Running, Converted, Failed, Stopped };
    State state = State::Waiting;
    std::string source;        // the path as given
    int64_t sourceBytes = 0;   // the source's size: the file's weight in the batch's share
    int64_t expectedBytes = 0; // the output's expected size, as reported; 0: unknown
    int32_t percent = 0;       // while running, the latest; -1 when it cannot be known
    int32_t done = 0;          // the highest percentage seen, 0 to 100 (TakePercent)
    std::string outputName;    // once the converter has claimed it
    std::string outputPath;    // its full path, when known
    std::string folderNote;    // the output folder's note the window shows, when there is one
    // Why a failed file failed: its messages, or how its converter ended.
    std::string reason;
    bool partial = false; // a failed file's output was left as far as it was written
    struct Message {
        std::string caption, text;
    };
    std::vector<Message> messages; // the boxes the file's conversion showed, as they were
};

// A source's weight in the batch: the size of the regular file it names, else 0.
int64_t SourceBytes(const std::string& path);

// A new percentage of a running file: the latest, and the share done, which never falls.
void TakePercent(FileProgress& file, int32_t percent);

// A message box the file's conversion showed, added to its reason as one line: "caption: text",
// the text's lines joined by blanks, and messages joined by "; ". A line that holds a control
// character is shown as ShownName shows a name.
void AddReason(FileProgress& file, std::string_view caption, std::string_view text);

// The whole batch's share done, 0 to 100, each file weighted by its source's size (an empty or
// unreadable source as one byte). The weights are fixed and a file's share never falls, so the
// share only rises.
int32_t OverallPercent(const std::vector<FileProgress>& files);

// The line redrawn on a terminal `columns` wide: files ended / total, the overall percentage, a
// bar, and the names in flight, cut so that the line never wraps.
std::string ProgressLine(const std::vector<FileProgress>& files, size_t columns);

// The line of a file that has ended; `ended` counts it.
std::string EndedLine(const FileProgress& file, size_t ended, size_t total);

// The batch's last line.
std::string SummaryLine(size_t converted, size_t failed, size_t stopped, double seconds);
