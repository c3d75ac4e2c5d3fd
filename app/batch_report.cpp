/*
 * Keeps the per-file progress records of a batch and turns them into the texts shown on a
 * terminal. TakePercent and AddReason change a record while its file is converted; ProgressLine,
 * EndedLine and OverallPercent just read the records. Nothing here takes a lock or prints, so a
 * caller that shares the records between threads must hold its own lock around these calls.
 */
#include "app/batch_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/terminal_text.h"
#include "pipeline/graph_toolkit.h"

namespace {

using State = FileProgress::State;

bool Ended(const FileProgress& file) {
    return file.state == State::Converted || file.state == State::Failed ||
           file.state == State::Stopped;
}

} // namespace

int64_t SourceBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

void TakePercent(FileProgress& file, int32_t percent) {
    // An unknown percentage of -1 is stored as it is but cannot lower the share: with done at 40,
    // -1 clamps to 0 and the maximum stays 40.
    file.percent = percent;
    file.done = std::max(file.done, std::clamp(percent, 0, 100));
}

void AddReason(FileProgress& file, std::string_view caption, std::string_view text) {
    std::string line = ShownName(caption) + ":";
    while (!text.empty()) {
        // Without a newline find gives npos, which the minimum turns into the rest of the text;
        // the second minimum stops the cut from going past the end.
        const size_t end = std::min(text.find('\n'), text.size());
        line += " " + ShownName(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    file.reason += (file.reason.empty() ? "" : "; ") + line;
}

int32_t OverallPercent(const std::vector<FileProgress>& files) {
    double done = 0, total = 0;
    for (const FileProgress& f : files) {
        const double weight = f.sourceBytes > 0 ? static_cast<double>(f.sourceBytes) : 1.0;
        double share = 0;
        if (Ended(f))
            share = 1;
        else if (f.state == State::Running)
            share = f.done / 100.0;
        done += share * weight;
        total += weight;
    }
    // The fraction is cut off: a 300-byte file at 50 and an ended 100-byte file give 250 of 400,
    // shown as 62. No files give 0.
    return total > 0 ? static_cast<int32_t>(done * 100 / total) : 0;
}

std::string ProgressLine(const std::vector<FileProgress>& files, size_t columns) {
    const size_t ended = std::count_if(files.begin(), files.end(), Ended);
    const int32_t percent = OverallPercent(files);
    constexpr int kBar = 20;
    std::string bar(kBar, '.');
    std::fill_n(bar.begin(), percent * kBar / 100, '#');
    char head[96];
    std::snprintf(head, sizeof head, "(%zu/%zu) %3d%% [%s]", ended, files.size(), percent,
                  bar.c_str());
    std::string names;
    for (const FileProgress& f : files) {
        if (f.state != State::Running)
            continue;
        names += names.empty() ? " " : ", ";
        names += ShownName(FileNamePart(f.source));
    }
    // One column is left free: a line that fills the last column wraps on some terminals.
    const size_t room = columns > 1 ? columns - 1 : 0;
    std::string line = FitTo(head, room);
    // This subtraction is unsigned, so it relies on FitTo returning no more than `room` columns.
    const size_t left = room - DisplayWidth(line);
    if (DisplayWidth(names) <= left)
        return line + names;
    // Three columns are kept for the dots; with three or fewer left the names are dropped
    // altogether.
    if (left > 3)
        line += FitTo(names, left - 3) + "...";
    return line;
}

std::string EndedLine(const FileProgress& file, size_t ended, size_t total) {
    char head[48];
    std::snprintf(head, sizeof head, "(%zu/%zu) ", ended, total);
    const std::string source = ShownName(file.source);
    const std::string output = ShownName(file.outputName);
    switch (file.state) {
    case State::Converted:
        return head + source + " -> " + output;
    case State::Failed:
        return head + std::string("failed: ") + source + ": " + file.reason +
               (file.partial && !output.empty() ? " (" + output + " is partial)" : "");
    // A stopped file's output is called partial whenever its name is known; a failed one's needs
    // the `partial` flag as well.
    case State::Stopped:
        return head + std::string("stopped: ") + source +
               (output.empty() ? "" : " (" + output + " is partial)");
    case State::Waiting:
    case State::Running:
        break;
    }
    return head + source;
}

std::string SummaryLine(size_t converted, size_t failed, size_t stopped, double seconds) {
    char text[128];
    if (stopped > 0)
        std::snprintf(text, sizeof text, "%zu converted, %zu failed, %zu stopped in %.1f s",
                      converted, failed, stopped, seconds);
    else
        std::snprintf(text, sizeof text, "%zu converted, %zu failed in %.1f s", converted, failed,
                      seconds);
    return text;
}
