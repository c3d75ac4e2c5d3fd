#include "platform/win/message_box.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win/backend.h"

namespace {
std::mutex handlerLock; // guards both below
MessageBoxHandler handler;
std::string subject;

// The subject as one line: a control character in a file name shows as '?', so the name can
// neither break the box's lines nor hide in them.
std::string SubjectLine(std::string_view file) {
    std::string line(file);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

// Whether the text names `name` already: as a word of its own, with nothing but a blank, a
// quote, a bracket, a slash or the line's edge before it and a blank, a quote, a bracket or
// punctuation after it ("open a.mp3: ...", a line of its own, the end of a path).
bool Names(std::string_view text, std::string_view name) {
    constexpr std::string_view kBefore = " \t\n'\"([/", kAfter = " \t\n'\")]:,.;";
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        const bool startsWord = at == 0 || kBefore.find(text[at - 1]) != std::string_view::npos;
        const bool endsWord =
            end == text.size() || kAfter.find(text[end]) != std::string_view::npos;
        if (startsWord && endsWord)
            return true;
    }
    return false;
}
} // namespace

void SetMessageBoxHandler(MessageBoxHandler newHandler) {
    std::lock_guard lock(handlerLock);
    handler = std::move(newHandler);
}

void SetMessageBoxSubject(std::string_view file) {
    std::lock_guard lock(handlerLock);
    subject = SubjectLine(file);
}

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    MessageBoxHandler current;
    std::string about;
    {
        std::lock_guard lock(handlerLock);
        current = handler;
        about = subject;
    }
    if (current)
        return current(owner, text, caption, type);
    std::string shown(text);
    if (!about.empty() && !Names(shown, about))
        shown += "\n" + about;
    if (backend::ShowMessageBox(owner, shown, std::string(caption), type) < 0)
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(),
                     shown.c_str());
    return IDOK;
}
