/*
 * Turns a list of per-file records into the texts a terminal shows for a batch; it prints nothing
 * and keeps no state between calls. The progress line combines the count of ended files, a
 * percentage weighted by size and the names of running files, then cuts the result to the
 * terminal's width. All measuring and cutting goes through one UTF-8 decoder, so width and cut
 * points agree. The ended and summary lines are plain formatting and are not cut to a width.
 */
#include "app/batch_report.h"

#include <algorithm>
#include <cstdio>

#include "pipeline/graph_toolkit.h"

namespace {

using State = FileProgress::State;

// Failed and stopped files count as ended too: no more work goes into them, and the overall share
// could not reach 100 if they were left out.
bool Ended(const FileProgress& file) {
    return file.state == State::Converted || file.state == State::Failed ||
           file.state == State::Stopped;
}

// Decodes one UTF-8 sequence at `i` (advancing it); a stray byte counts as one character.
char32_t NextCodePoint(std::string_view text, size_t& i) {
    // The lead byte gives the number of following bytes and how many of its own bits belong to the
    // character. E3 81 82 has two more bytes and keeps the low four bits, 3, which grows to 0xC1
    // and then 0x3042. A sequence cut off by the end of the text stops there instead of reading
    // past it.
    const auto lead = static_cast<unsigned char>(text[i++]);
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int n = 0; n < extra && i < text.size(); ++n)
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

bool Wide(char32_t c) {
    // U+303F lies inside the second range but takes a single column, hence its exclusion.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest start of `text` that fits `columns`, whole characters only.
std::string FitTo(std::string_view text, size_t columns) {
    size_t width = 0, i = 0;
    while (i < text.size()) {
        // Decoding moves `next`, not `i`, so a character that does not fit is left out whole. The
        // result may be a column short: two wide characters in 3 columns give one, of width 2.
        size_t next = i;
        const size_t w = Wide(NextCodePoint(text, next)) ? 2 : 1;
        if (width + w > columns)
            break;
        width += w;
        i = next;
    }
    return std::string(text.substr(0, i));
}

} // namespace

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();)
        width += Wide(NextCodePoint(text, i)) ? 2 : 1;
    return width;
}

// The first pass finds the ratio of expected to source size, the second weighs the files with it.
// With one file of source 100 and expected 200 that has ended, and a waiting one of source 50, the
// ratio is 2, the second weighs 100 and the result is 200 of 300, or 66.
int32_t OverallPercent(const std::vector<FileProgress>& files) {
    double measuredExpected = 0, measuredSource = 0;
    for (const FileProgress& f : files) {
        if (f.expectedBytes > 0 && f.sourceBytes > 0) {
            measuredExpected += static_cast<double>(f.expectedBytes);
            measuredSource += static_cast<double>(f.sourceBytes);
        }
    }
    const double ratio = measuredSource > 0 ? measuredExpected / measuredSource : 1.0;
    double done = 0, total = 0;
    for (const FileProgress& f : files) {
        double weight = f.expectedBytes > 0 ? static_cast<double>(f.expectedBytes)
                                            : static_cast<double>(f.sourceBytes) * ratio;
        if (weight <= 0)
            weight = 1; // an empty or unreadable source still counts as a file
        double share = 0;
        if (Ended(f))
            share = 1;
        else if (f.state == State::Running)
            share = std::clamp(f.percent, 0, 100) / 100.0;
        done += share * weight;
        total += weight;
    }
    return total > 0 ? static_cast<int32_t>(done * 100 / total) : 0;
}

std::string ProgressLine(const std::vector<FileProgress>& files, size_t columns) {
    const size_t ended = std::count_if(files.begin(), files.end(), Ended);
    const int32_t percent = OverallPercent(files);
    constexpr int kBar = 20;
    std::string bar(kBar, '.');
    // The percentage is within 0 to 100, so the fill stays inside the bar: 37 gives 7 marks.
    std::fill_n(bar.begin(), percent * kBar / 100, '#');
    char head[96];
    std::snprintf(head, sizeof head, "(%zu/%zu) %3d%% [%s]", ended, files.size(), percent,
                  bar.c_str());
    std::string names;
    for (const FileProgress& f : files) {
        if (f.state != State::Running)
            continue;
        names += names.empty() ? " " : ", ";
        names += FileNamePart(f.source);
    }
    // One column is left free: a line that fills the last column wraps on some terminals.
    const size_t room = columns > 1 ? columns - 1 : 0;
    std::string line = FitTo(head, room);
    // This cannot wrap below zero, because FitTo has kept the line within `room`.
    const size_t left = room - DisplayWidth(line);
    if (DisplayWidth(names) <= left)
        return line + names;
    // Three columns are held back for the dots; with no more than that left, the names are dropped
    // altogether.
    if (left > 3)
        line += FitTo(names, left - 3) + "...";
    return line;
}

std::string EndedLine(const FileProgress& file, size_t ended, size_t total) {
    char head[48];
    std::snprintf(head, sizeof head, "(%zu/%zu) ", ended, total);
    switch (file.state) {
    case State::Converted:
        return head + file.source + " -> " + file.outputName;
    case State::Failed:
        return head + std::string("failed: ") + file.source + ": " + file.reason;
    case State::Stopped:
        // The name is empty when the file was stopped before its output was claimed, and then
        // there is no partial file to mention.
        return head + std::string("stopped: ") + file.source +
               (file.outputName.empty() ? "" : " (" + file.outputName + " is partial)");
    case State::Waiting:
    case State::Running:
        break;
    }
    return head + file.source;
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
