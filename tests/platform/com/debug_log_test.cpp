/*
 * These tests check how a rule string sets the level of each log category and what a log record
 * looks like on stderr. The rule parser is tested directly with strings; the other tests set the
 * process-wide rules, capture stderr around DEBUG_LOG and compare the text. Because the rules
 * outlast a test, each of those tests ends with them switched off.
 */
#include "platform/com/debug_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// constinit demands constant initialisation, so a category is ready before any dynamic initialiser
// could log through it.
constinit DebugCategory kWriter("filewriter");
constinit DebugCategory kDemux("demux");

TEST(DebugLog, RulesGiveEachCategoryItsLevel) {
    struct Case {
        const char* rules;
        const char* category;
        LogLevel level;
        const char* guards;
    };
    // Rules are read from left to right and the last valid match decides. For "demux:loud,demux:9"
    // the first rule is dropped as unreadable, and 9 is brought down to Trace, the highest level.
    const Case cases[] = {
        {"", "filewriter", LogLevel::None, "unset is off"},
        {"filewriter:debug", "filewriter", LogLevel::Debug, "a category by name"},
        {"filewriter:debug", "demux", LogLevel::None, "another category stays off"},
        {"*:info", "demux", LogLevel::Info, "'*' is every category"},
        {"mp3*:4", "mp3encoder", LogLevel::Debug, "a prefix pattern and a level by number"},
        {"mp3*:4", "xmp3", LogLevel::None, "a pattern is matched whole"},
        {"*enc*:trace", "mp3encoder", LogLevel::Trace, "stars on both sides"},
        {"warning", "graph", LogLevel::Warning, "a level alone is for every category"},
        {"*:debug,demux:error", "demux", LogLevel::Error, "a later rule wins"},
        {"demux:error,*:debug", "demux", LogLevel::Debug, "a later rule wins, the other way too"},
        {" demux : WARNING , x:1", "demux", LogLevel::Warning, "blanks and case are forgiven"},
        {"demux:loud,demux:9", "demux", LogLevel::Trace, "a bad level is skipped, >5 is trace"},
        {"demux:loud", "demux", LogLevel::None, "only a bad level: off"},
        {":debug", "demux", LogLevel::None, "an empty pattern matches nothing"},
        {"1", "graph", LogLevel::Error, "the old switch now asks for errors everywhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugLevelFor(c.rules, c.category), c.level) << c.guards << ": " << c.rules;
}

int gEvaluated = 0;
// The side effect reveals whether DEBUG_LOG evaluated its arguments, which a plain function call
// would do even for a level that is off.
const char* Counted() {
    ++gEvaluated;
    return "x";
}

TEST(DebugLog, WritesOneLineWhenOnAndEvaluatesNothingWhenOff) {
    SetDebugLogRules("filewriter:info");
    EXPECT_TRUE(kWriter.On(LogLevel::Info));
    EXPECT_FALSE(kWriter.On(LogLevel::Debug));
    EXPECT_EQ(kWriter.Threshold(), LogLevel::Info);
    EXPECT_EQ(kDemux.Threshold(), LogLevel::None);
    gEvaluated = 0;
    ::testing::internal::CaptureStderr();
    DEBUG_LOG(kWriter, LogLevel::Info, "opened %s (%d)", "/m/a.wav", 3);
    // Debug lies beyond the Info threshold, and demux has no rule at all, so neither this line nor
    // the next may call Counted.
    DEBUG_LOG(kWriter, LogLevel::Debug, "%s", Counted());
    DEBUG_LOG(kDemux, LogLevel::Error, "%s", Counted());
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gEvaluated, 0) << "an argument of a line that is off was evaluated";
    const std::string line = "] filewriter info: opened /m/a.wav (3)\n";
    // The size is checked first because the subtraction below is unsigned and would wrap if the
    // text were shorter than the expected ending.
    ASSERT_GE(told.size(), line.size()) << told;
    EXPECT_EQ(told.substr(told.size() - line.size()), line) << told;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(told.rfind("MiniTolumi[", 0), 0u) << told;
    // The first line break must also be the last character, so a second record would fail here.
    EXPECT_EQ(told.find('\n'), told.size() - 1) << "one line: " << told;

    // Rules set again reach categories that already cached a level.
    SetDebugLogRules("");
    EXPECT_FALSE(kWriter.On(LogLevel::Error));
}

// A name in a record cannot make it two records, nor move the terminal's cursor.
TEST(DebugLog, ARecordIsOneLineWhateverItsNamesHold) {
    SetDebugLogRules("demux:error");
    ::testing::internal::CaptureStderr();
    DEBUG_LOG(kDemux, LogLevel::Error, "open %s: gone",
              "/m/x\nMiniTolumi[1] demux error: y\r\x1b[2K\xc2\x85.mp3");
    const std::string told = ::testing::internal::GetCapturedStderr();
    SetDebugLogRules("");
    EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
    // Line breaks become \n and \r, while other control bytes become octal: 0x1b is \033, and the
    // two bytes c2 85, a control character in UTF-8, are \302\205. The record's own line break
    // stays.
    EXPECT_NE(
        told.find("open /m/x\\nMiniTolumi[1] demux error: y\\r\\033[2K\\302\\205.mp3: gone\n"),
        std::string::npos)
        << told;
}

TEST(DebugLog, ALongLineIsWrittenWhole) {
    SetDebugLogRules("demux:error");
    const std::string path(3000, 'p');
    ::testing::internal::CaptureStderr();
    DEBUG_LOG(kDemux, LogLevel::Error, "open %s: gone", path.c_str());
    const std::string told = ::testing::internal::GetCapturedStderr();
    SetDebugLogRules("");
    // The ending after 3000 characters is found only if no fixed buffer cut the record short.
    EXPECT_NE(told.find(path + ": gone\n"), std::string::npos);
}

} // namespace
