/*
 * Keeps one failure reason per thread as a string and offers ways to record, read, take and clear
 * it. FailWith formats a reason, logs it and stores it; the functions that tell a failure take it,
 * leaving the slot empty so that it is not told twice.
 */
#include "platform/com/error_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

thread_local std::string tReason;

} // namespace

HRESULT FailWith(const DebugCategory& category, HRESULT hr, const char* format, ...) {
    char text[512];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string reason;
    // A result of 512 or more means the text was cut, so it is formatted again at full size. The
    // first pass used up args, hence the second va_start.
    if (n > 0 && static_cast<size_t>(n) >= sizeof text) {
        reason.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(reason.data(), reason.size(), format, args);
        va_end(args);
        reason.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        reason.assign(text, static_cast<size_t>(n));
    }
    // Logged before the move below, which gives the string away.
    DEBUG_LOG(category, LogLevel::Error, "%s (0x%08X)", reason.c_str(), static_cast<uint32_t>(hr));
    tReason = std::move(reason);
    return hr;
}

void SetErrorReason(std::string reason) {
    tReason = std::move(reason);
}

const std::string& ErrorReason() {
    return tReason;
}

std::string TakeErrorReason() {
    // The exchange leaves a definitely empty string, which the emptiness checks below rely on.
    return std::exchange(tReason, std::string());
}

void ClearErrorReason() {
    tReason.clear();
}

std::string TakeErrorReasonOr(HRESULT hr) {
    if (!tReason.empty())
        return TakeErrorReason();
    char text[32];
    std::snprintf(text, sizeof text, "result 0x%08X", static_cast<uint32_t>(hr));
    return text;
}

std::string WithErrorReason(std::string_view text) {
    std::string told(text);
    if (!tReason.empty()) {
        told += '\n';
        told += TakeErrorReason();
    }
    return told;
}

std::string ErrnoText(int error) {
    char buffer[128];
    // The GNU form: the text may be a static string rather than the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}
