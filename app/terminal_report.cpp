/*
 * Prints a batch's progress and results to one stream, from whichever thread calls. Public methods
 * that write take lock_ once and leave the output to WriteLine and Clear, which must not lock
 * again because the mutex is not recursive. lineOpen_ remembers whether a progress line needs
 * erasing.
 */
#include "app/terminal_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "app/terminal_text.h"

TerminalReport::TerminalReport(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out))) {}

void TerminalReport::Draw(const std::vector<FileProgress>& files) {
    if (!terminal_)
        return;
    std::lock_guard hold(lock_);
    winsize size{};
    const size_t columns =
        ::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // Without a newline the cursor stays on this row, so the next carriage return and erase code
    // replace the line, leaving no tail of a longer one.
    std::fprintf(out_, "\r\033[K%s", ProgressLine(files, columns).c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

void TerminalReport::Ended(const FileProgress& file, size_t ended, size_t total) {
    if (terminal_ && file.state == FileProgress::State::Converted)
        return;
    std::lock_guard hold(lock_);
    WriteLine(EndedLine(file, ended, total));
}

void TerminalReport::Line(std::string_view text) {
    std::lock_guard hold(lock_);
    WriteLine(ShownName(text));
}

void TerminalReport::Summary(size_t converted, size_t failed, size_t stopped, double seconds) {
    std::lock_guard hold(lock_);
    WriteLine(SummaryLine(converted, failed, stopped, seconds));
}

void TerminalReport::ClearLine() {
    std::lock_guard hold(lock_);
    Clear();
    std::fflush(out_);
}

void TerminalReport::WriteLine(std::string_view text) {
    Clear();
    // The length is passed because a string_view need not end in a NUL.
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

void TerminalReport::Clear() {
    if (!lineOpen_)
        return;
    std::fputs("\r\033[K", out_);
    lineOpen_ = false;
}
