#pragma once

// The debug log: what the components did and why they failed, for a bug report. The program
// writes no log of its own; this one is off unless asked for.
//
// Switched on by the environment variable MINITOLUMI_DEBUG, a comma-separated list of
// `pattern:level` rules:
//   MINITOLUMI_DEBUG=filewriter:debug,demux:warning    two categories
//   MINITOLUMI_DEBUG=*:info                             every category
//   MINITOLUMI_DEBUG=mp3*:4,libav:error                 a '*' in a pattern matches any run
//   MINITOLUMI_DEBUG=debug                              a level alone means `*:level`
// Levels, each taking in those before it: none (0), error (1), warning (2), info (3), debug (4),
// trace (5), by name or number. A later rule wins over an earlier one that matches the same
// category. Unset, empty or unreadable rules: everything off. The categories are the folders and
// filters, each named in its folder's README ("graph", "filewriter", "libav", "qt", ...).
//
// A line goes to stderr in one write, so lines of threads and worker processes never interleave:
//   MiniTolumi[4711] filewriter error: write /home/u/a.wav: No space left on device
//
// Cost when off: one relaxed atomic load and a compare at each DEBUG_LOG; the arguments are not
// evaluated and nothing is formatted. A category is a constant-initialised object at namespace
// scope, so it may be used from any thread, before main and after the rules change:
//   constinit DebugCategory kLog("filewriter");
//   DEBUG_LOG(kLog, LogLevel::Debug, "open %s", path.c_str());

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>

enum class LogLevel : uint8_t { None = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// Bumped whenever the rules are read again; a category's cached level carries the generation it
// was resolved in.
extern std::atomic<uint32_t> gDebugLogGeneration;

class DebugCategory {
public:
    explicit constexpr DebugCategory(const char* name) : name_(name) {}
    DebugCategory(const DebugCategory&) = delete;
    DebugCategory& operator=(const DebugCategory&) = delete;

    const char* Name() const { return name_; }

    // Whether a line of that level would be written.
    bool On(LogLevel level) const {
        uint32_t state = state_.load(std::memory_order_relaxed);
        if ((state >> 8) != gDebugLogGeneration.load(std::memory_order_relaxed))
            state = Resolve();
        return level != LogLevel::None && static_cast<uint32_t>(level) <= (state & 0xFF);
    }
    // The most detailed level that is on (None when the category is off).
    LogLevel Threshold() const {
        for (LogLevel l :
             {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error})
            if (On(l))
                return l;
        return LogLevel::None;
    }

    // Writes one line, whatever the rules say; callers check On first (DEBUG_LOG does). A
    // control character in the text (a file's name may hold one) is written as \n, \t, \r or
    // \ooo, so a record is always one line.
    __attribute__((format(printf, 3, 4))) void Write(LogLevel level, const char* format, ...) const;
    void WriteV(LogLevel level, const char* format, std::va_list args) const;

private:
    uint32_t Resolve() const;

    const char* name_;
    mutable std::atomic<uint32_t> state_{0}; // generation << 8 | level
};

#define DEBUG_LOG(category, level, ...)                                                            \
    do {                                                                                           \
        if ((category).On(level))                                                                  \
            (category).Write(level, __VA_ARGS__);                                                  \
    } while (0)

// The level the rules give a category name: pure, for the rules' own tests.
LogLevel DebugLevelFor(std::string_view rules, std::string_view category);

// Reads the rules from `rules` instead of the environment, for every category at once. For tests
// and for a program that takes the rules from elsewhere; any thread.
void SetDebugLogRules(std::string_view rules);
