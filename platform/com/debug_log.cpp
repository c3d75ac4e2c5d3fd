/*
 * Turns a comma-separated rule text into a level for a log category and writes log lines to
 * stderr. Resolve reads the environment if no rules are loaded yet, lets DebugLevelFor work out
 * the level and caches it together with the generation number. SetDebugLogRules swaps the rules
 * and bumps the generation, so cached levels go stale and are resolved again at the next check.
 * Writing is separate: WriteV formats a record, OneLine escapes it and WriteAll sends it, without
 * the rules or their lock.
 */
#include "platform/com/debug_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/ascii.h"

// Starts at 1 while a category's cached state starts at 0, so the first check of a category always
// resolves.
std::atomic<uint32_t> gDebugLogGeneration{1};

namespace {

std::mutex gRulesLock;
std::string gRules;        // guarded by gRulesLock
// SetDebugLogRules sets this too, so rules given before the first check keep the environment from
// being read.
bool gRulesLoaded = false; // the environment has been read

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<LogLevel> ParseLevel(std::string_view text) {
    static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
        {"none", LogLevel::None}, {"error", LogLevel::Error}, {"warning", LogLevel::Warning},
        {"info", LogLevel::Info}, {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace}};
    const std::string lower = AsciiLower(text);
    for (const auto& [name, level] : kNames)
        if (lower == name)
            return level;
    // At most three characters are read as a number, so n stays at 999 or below and cannot
    // overflow.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // Numbers above the last level are clamped: "7" gives trace.
    return static_cast<LogLevel>(n > 5 ? 5 : n);
}

// Glob match where '*' stands for any run of characters and every other character for itself.
bool Matches(std::string_view pattern, std::string_view name) {
    // On a mismatch the scan returns to the latest '*' and lets it take one more character. With
    // "*ab" and "aab", 'b' fails against the second 'a', so p goes back to 1 and n to 1, and the
    // rest matches. Earlier stars need no second try.
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up; stars left in the pattern match the empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::None:
        return "none";
    case LogLevel::Error:
        return "error";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Info:
        return "info";
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Trace:
        return "trace";
    }
    return "?";
}

// A record is one line whatever the names in it hold: control characters (C0, DEL and C1) are
// written as ls writes them inside $'...', \n, \t, \r or \ooo.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. Both bytes are escaped, so
        // U+0085 becomes \302\205, while other multi-byte characters pass unchanged.
        if (c == 0xC2 && next >= 0x80 && next < 0xA0) { // U+0080 to U+009F
            escape(c);
            escape(next);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else {
            out += text[i];
        }
    }
    return out;
}

void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Logging is best effort: on an error other than an interruption, the rest of the record
        // is dropped.
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

LogLevel DebugLevelFor(std::string_view rules, std::string_view category) {
    LogLevel level = LogLevel::None;
    while (!rules.empty()) {
        const size_t comma = rules.find(',');
        std::string_view rule = Trim(rules.substr(0, comma));
        // Without a comma this was the last rule; the empty view ends the loop.
        rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
        const size_t colon = rule.rfind(':');
        const std::string_view pattern =
            colon == std::string_view::npos ? std::string_view("*") : Trim(rule.substr(0, colon));
        const std::optional<LogLevel> ruled =
            ParseLevel(colon == std::string_view::npos ? rule : Trim(rule.substr(colon + 1)));
        // A rule with an unreadable level or an empty pattern is skipped and leaves the level
        // found so far. There is no early exit because later rules win: "demux:debug,*:error"
        // gives demux error.
        if (ruled && !pattern.empty() && Matches(pattern, category))
            level = *ruled;
    }
    return level;
}

void SetDebugLogRules(std::string_view rules) {
    std::lock_guard hold(gRulesLock);
    gRules = rules;
    gRulesLoaded = true;
    // Bumped while the lock is held, so Resolve cannot pair the new rules with the old generation.
    // Relaxed order is enough, as the rule text itself is guarded by the lock.
    gDebugLogGeneration.fetch_add(1, std::memory_order_relaxed);
}

uint32_t DebugCategory::Resolve() const {
    std::lock_guard hold(gRulesLock);
    if (!gRulesLoaded) {
        const char* env = std::getenv("MINITOLUMI_DEBUG");
        gRules = env ? env : "";
        gRulesLoaded = true;
    }
    const uint32_t generation = gDebugLogGeneration.load(std::memory_order_relaxed);
    const uint32_t state = (generation << 8) | static_cast<uint32_t>(DebugLevelFor(gRules, name_));
    state_.store(state, std::memory_order_relaxed);
    return state;
}

void DebugCategory::Write(LogLevel level, const char* format, ...) const {
    std::va_list args;
    va_start(args, format);
    WriteV(level, format, args);
    va_end(args);
}

void DebugCategory::WriteV(LogLevel level, const char* format, std::va_list args) const {
    char prefix[96];
    const int head =
        std::snprintf(prefix, sizeof prefix, "MiniTolumi[%d] %s %s: ", static_cast<int>(::getpid()),
                      name_, LevelName(level));
    // snprintf returns the length it wanted, which for a long category name can exceed the buffer;
    // the prefix is then cut to 95 characters.
    std::string line(prefix, head > 0 ? std::min<size_t>(head, sizeof prefix - 1) : 0);
    std::va_list copy;
    // The first pass consumes the copy, leaving args intact for a second pass over a long text.
    va_copy(copy, args);
    char body[512];
    const int n = std::vsnprintf(body, sizeof body, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof body) {
        line.append(body, static_cast<size_t>(n));
    } else {
        const size_t at = line.size();
        // One byte more than the text, for the terminator vsnprintf writes; the resize after it
        // drops that byte.
        line.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(line.data() + at, static_cast<size_t>(n) + 1, format, args);
        line.resize(at + static_cast<size_t>(n));
    }
    // Newlines ending the caller's text are removed before escaping, or they would show as \n in
    // the record.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    line = OneLine(line);
    line.push_back('\n');
    WriteAll(line.data(), line.size());
}
