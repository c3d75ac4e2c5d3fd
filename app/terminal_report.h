#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/batch_report.h"

// Writes the account of a batch on the terminal batch_report.h lays out, one set of rules for a
// batch of any size, whether its files run in this process or in workers:
// - on a terminal the progress line is redrawn in place, and a file is told when it ends only
//   when it did not convert;
// - on a pipe or a log nothing is redrawn and no control code is written: every file gets its
//   line when it ends.
// Any thread; the lines never interleave.
class TerminalReport {
public:
    // `out` is a terminal when isatty says so.
    explicit TerminalReport(std::FILE* out = stderr);

    bool OnTerminal() const { return terminal_; }

    // Redraws the progress line; nothing on a pipe.
    void Draw(const std::vector<FileProgress>& files);
    // A file has ended; `ended` counts it.
    void Ended(const FileProgress& file, size_t ended, size_t total);
    // A line of its own (a worker's error output, a refusal), shown as ShownName shows a name
    // when it holds a control character.
    void Line(std::string_view text);
    // The batch's last line.
    void Summary(size_t converted, size_t failed, size_t stopped, double seconds);
    // Takes the progress line away, so the terminal is left as it was (before a suspension).
    void ClearLine();

private:
    void WriteLine(std::string_view text); // lock_ held
    void Clear();                          // lock_ held

    std::mutex lock_;
    std::FILE* out_;
    bool terminal_;
    bool lineOpen_ = false; // the progress line is drawn
};
