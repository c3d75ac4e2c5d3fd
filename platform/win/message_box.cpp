/*
 * Shows a message box through a replaceable handler or, when none is set, through the backend,
 * with stderr as the fallback if the backend reports a negative result.
 */
#include "platform/win/message_box.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win/backend.h"

namespace {
std::mutex handlerLock;
MessageBoxHandler handler;
} // namespace

void SetMessageBoxHandler(MessageBoxHandler newHandler) {
    std::lock_guard lock(handlerLock);
    handler = std::move(newHandler);
}

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    // The handler is copied under the lock and called outside it, so it may itself call
    // SetMessageBoxHandler without deadlocking.
    MessageBoxHandler current;
    {
        std::lock_guard lock(handlerLock);
        current = handler;
    }
    if (current)
        return current(owner, text, caption, type);
    if (backend::ShowMessageBox(owner, std::string(text), std::string(caption), type) < 0)
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    return IDOK;
}
