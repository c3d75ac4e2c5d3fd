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

// Whether one of the text's lines is `name`.
bool NamedOnALine(std::string_view text, std::string_view name) {
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (text.substr(start, end - start) == name)
            return true;
        start = end + 1;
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
    if (!about.empty() && !NamedOnALine(shown, about))
        shown += "\n" + about;
    if (backend::ShowMessageBox(owner, shown, std::string(caption), type) < 0)
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(),
                     shown.c_str());
    return IDOK;
}
