#include "app/worker_report.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/com/line_escape.h"

namespace {

// Keeps a line below PIPE_BUF (4096 on Linux), so one write is atomic.
constexpr size_t kLineLimit = 4000;

template <typename T> bool ParseNumber(std::string_view text, T* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string WorkerReportLine(const WorkerReport& report) {
    switch (report.kind) {
    case WorkerReport::Kind::Ready:
        return "ready";
    case WorkerReport::Kind::Output:
        return "output " + std::to_string(report.expectedBytes) + " " + EscapeField(report.name) +
               "\t" + EscapeField(report.path);
    case WorkerReport::Kind::Percent:
        return "percent " + std::to_string(report.percent);
    case WorkerReport::Kind::Message:
        return "message " + EscapeField(report.name) + "\t" + EscapeField(report.text);
    }
    return {};
}

void SendWorkerReport(const WorkerReport& report) {
    std::string line = WorkerReportLine(report);
    if (line.size() > kLineLimit && report.kind == WorkerReport::Kind::Output) {
        // A path cut short would name another file: the name goes alone.
        WorkerReport named = report;
        named.path.clear();
        line = WorkerReportLine(named);
    }
    if (line.size() > kLineLimit) {
        line.resize(kLineLimit);
        while (!line.empty() && line.back() == '\\') // never cut an escape in two
            line.pop_back();
    }
    line += '\n';
    while (::write(kWorkerReportFd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

std::optional<WorkerReport> ParseWorkerReport(std::string_view line) {
    WorkerReport report;
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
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
        const size_t gap = rest.find(' ');
        if (gap == std::string_view::npos ||
            !ParseNumber(rest.substr(0, gap), &report.expectedBytes))
            return std::nullopt;
        const std::string_view names = rest.substr(gap + 1);
        const size_t tab = names.find('\t');
        if (tab == std::string_view::npos || !UnescapeField(names.substr(0, tab), &report.name) ||
            !UnescapeField(names.substr(tab + 1), &report.path))
            return std::nullopt;
        return report;
    }
    if (word == "message") {
        report.kind = WorkerReport::Kind::Message;
        const size_t tab = rest.find('\t');
        if (tab == std::string_view::npos)
            return std::nullopt;
        if (!UnescapeField(rest.substr(0, tab), &report.name) ||
            !UnescapeField(rest.substr(tab + 1), &report.text))
            return std::nullopt;
        return report;
    }
    return std::nullopt;
}
