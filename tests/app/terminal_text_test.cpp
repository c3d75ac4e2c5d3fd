// What a name looks like on a terminal: quoted as ls quotes it when it holds what does not
// print, and as wide as libc's wcwidth counts it.
#include "app/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalText, ANameThatDoesNotPrintIsQuotedAsLsQuotesIt) {
    const struct {
        std::string name, shown;
    } rows[] = {
        {"plain name.mp3", "plain name.mp3"},
        {"とるみの歌.mp3", "とるみの歌.mp3"},
        {"x\n(2/14) fake.wav -> evil.wav\n.wav",
         "'x'$'\\n''(2/14) fake.wav -> evil.wav'$'\\n''.wav'"},
        {"\ttab", "''$'\\t''tab'"},
        {"end\n", "'end'$'\\n'"},
        {"q't\rz", "'q'\\''t'$'\\r''z'"},
        {"x\033[2Ky", "'x'$'\\033''[2Ky'"},
        {"del\x7f", "'del'$'\\177'"},
        {"c1\xc2\x85", "'c1'$'\\302\\205'"},              // U+0085, a line break to some
        {"ls\xe2\x80\xa8x", "'ls'$'\\342\\200\\250''x'"}, // U+2028
        {"\xff\xfe"
         "bad",
         "''$'\\377\\376''bad'"}, // not UTF-8
        {"jあ\ta", "'jあ'$'\\t''a'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(ShownName(row.name), row.shown);
    }
}

TEST(TerminalText, WidthsAreWhatTheTerminalShows) {
    const struct {
        const char* what;
        std::string text;
        size_t columns;
    } rows[] = {
        {"ASCII", "a b.mp3", 7},
        {"Japanese", "とるみの歌.mp3", 14},
        {"full-width Latin", "ＭＳ ゴシック", 13},
        {"half-width katakana", "ｶﾀｶﾅ", 4},
        {"Hangul", "노래", 4},
        {"combining marks take no column", "Cafe\u0301 de\u0301ja\u0300.mp3", 13},
        {"an emoji", "\U0001F3B5.wav", 6},
        {"a byte that is not UTF-8",
         "a\xff"
         "b",
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(DisplayWidth(row.text), row.columns);
    }
}

TEST(TerminalText, FittingCutsWholeCharactersOnly) {
    EXPECT_EQ(FitTo("とるみの歌.mp3", 5), "とる");
    EXPECT_EQ(FitTo("とるみの歌.mp3", 4), "とる");
    EXPECT_EQ(FitTo("ab", 0), "");
    // A combining mark goes with the character it marks, or not at all.
    EXPECT_EQ(FitTo("ae\u0301x", 2), "ae\u0301");
    EXPECT_EQ(FitTo("aé\u0301", 1), "a");
}

} // namespace
