/*
 * Writes and reads the one-line reports a worker sends its parent. The sender formats a report,
 * shortens it when it is too long for one atomic write, and adds the newline. The parser picks the
 * kind by the line's first word and fills in the fields that kind carries. The order of the fields
 * is written down in WorkerReportLine and again in ParseWorkerReport, so the two must change
 * together.
 */
#include "app/worker_report.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <initializer_list>

#include "platform/com/line_escape.h"

namespace {

// Keeps a line below PIPE_BUF (4096 on Linux), so one write is atomic.
constexpr size_t kLineLimit = 4000;

template <typename T> bool ParseNumber(std::string_view text, T* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// Exactly as many tab-separated escaped fields as `fields` has.
bool Fields(std::string_view text, std::initializer_list<std::string*> fields) {
    size_t left = fields.size();
    for (std::string* field : fields) {
        const size_t tab = text.find('\t');
        const bool last = --left == 0;
        // A tab must follow each field but the last. With three fields wanted, "a\tb" fails at the
        // second and "a\tb\tc\td" at the third.
        if (last != (tab == std::string_view::npos))
            return false; // too few fields, or too many
        if (!UnescapeField(text.substr(0, tab), field))
            return false;
        if (!last)
            text.remove_prefix(tab + 1);
    }
    return true;
}

} // namespace

std::string WorkerReportLine(const WorkerReport& report) {
    switch (report.kind) {
    case WorkerReport::Kind::Ready:
        return "ready";
    case WorkerReport::Kind::Output:
        return "output " + std::to_string(report.expectedBytes) + " " + EscapeField(report.name) +
               "\t" + EscapeField(report.path) + "\t" + EscapeField(report.text);
    case WorkerReport::Kind::Percent:
        return "percent " + std::to_string(report.percent);
    case WorkerReport::Kind::Message:
        return "message " + EscapeField(report.name) + "\t" + EscapeField(report.text) + "\t" +
               EscapeField(report.path);
    }
    return {};
}

void SendWorkerReport(const WorkerReport& report) {
    WorkerReport fitted = report;
    std::string line = WorkerReportLine(fitted);
    if (line.size() > kLineLimit) {
        // A path cut short would name another file: it goes whole or not at all, and the text
        // is cut instead.
        fitted.path.clear();
        line = WorkerReportLine(fitted);
    }
    while (line.size() > kLineLimit && !fitted.text.empty()) {
        const size_t over = line.size() - kLineLimit;
        // A line of 4100 bytes loses the last 100 bytes of its text, then is built and measured
        // again. When the excess is larger than the text, the text becomes empty, since the
        // unsigned subtraction would wrap.
        fitted.text.resize(fitted.text.size() > over ? fitted.text.size() - over : 0);
        line = WorkerReportLine(fitted);
    }
    line += '\n';
    // A write broken off by a signal is tried again; after another error the report is dropped.
    while (::write(kWorkerReportFd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

std::optional<WorkerReport> ParseWorkerReport(std::string_view line) {
    WorkerReport report;
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    // Without a space, `space + 1` would wrap to 0 and the rest would be the whole line, so that
    // case is given an empty rest.
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (word == "ready" && rest.empty()) {
        report.kind = WorkerReport::Kind::Ready;
        return report;
    }
    if (word == "percent") {
        report.kind = WorkerReport::Kind::Percent;
        if (!ParseNumber(rest, &report.percent))
            return std::nullopt;
        return report;
    }
    if (word == "output") {
        report.kind = WorkerReport::Kind::Output;
        // The size ends at the first space; later spaces belong to the name, path or note.
        const size_t gap = rest.find(' ');
        if (gap == std::string_view::npos ||
            !ParseNumber(rest.substr(0, gap), &report.expectedBytes) ||
            !Fields(rest.substr(gap + 1), {&report.name, &report.path, &report.text}))
            return std::nullopt;
        return report;
    }
    if (word == "message") {
        report.kind = WorkerReport::Kind::Message;
        if (!Fields(rest, {&report.name, &report.text, &report.path}))
            return std::nullopt;
        return report;
    }
    return std::nullopt;
}
