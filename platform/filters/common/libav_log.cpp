#include "platform/filters/common/libav_log.h"

#include <mutex>
#include <utility>

#include "platform/com/debug_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constinit DebugCategory kLog("libav");

// The debug log's levels against FFmpeg's, most severe first.
constexpr std::pair<LogLevel, int> kLevels[] = {{LogLevel::Error, AV_LOG_ERROR},
                                                {LogLevel::Warning, AV_LOG_WARNING},
                                                {LogLevel::Info, AV_LOG_INFO},
                                                {LogLevel::Debug, AV_LOG_DEBUG},
                                                {LogLevel::Trace, AV_LOG_TRACE}};

LogLevel LevelOf(int libavLevel) {
    for (const auto& [level, libav] : kLevels)
        if (libavLevel <= libav)
            return level;
    return LogLevel::Trace;
}

int LibavLevelOf(LogLevel threshold) {
    for (const auto& [level, libav] : kLevels)
        if (level == threshold)
            return libav;
    return AV_LOG_QUIET;
}

void ToDebugLog(void* context, int libavLevel, const char* format, va_list args) {
    const LogLevel level = LevelOf(libavLevel);
    if (!kLog.On(level))
        return;
    // The context's name ("[mp3 @ 0x...]") in front, as FFmpeg's own printer puts it.
    thread_local int atLineStart = 1;
    char line[1024];
    av_log_format_line2(context, libavLevel, format, args, line, sizeof line, &atLineStart);
    kLog.Write(level, "%s", line);
}

} // namespace

void RouteLibavLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // FFmpeg skips work done only for its messages below this level.
        av_log_set_level(LibavLevelOf(kLog.Threshold()));
        av_log_set_callback(ToDebugLog);
    });
}
