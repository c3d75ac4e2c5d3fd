/*
 * Pins down ASCII-only case handling: comparison, lowering, raising and suffix tests change the
 * letters A to Z and leave other bytes, UTF-8 included, as they are.
 */
#include "platform/com/ascii.h"

#include <gtest/gtest.h>

namespace {

struct FoldCase {
    const char* a;
    const char* b;
    bool equal;
    // Printed when the row fails, to tell which rule broke.
    const char* guards;
};

TEST(Ascii, EqualsNoCaseFoldsOnlyAToZ) {
    const FoldCase cases[] = {
        {"InprocServer32", "INPROCSERVER32", true, "mixed case against upper case"},
        {"CLSID\\{E12F}", "clsid\\{e12f}", true, "punctuation and digits stay as they are"},
        {"", "", true, "empty names"},
        {"Setting", "Settings", false, "a prefix is not the name"},
        {"[", "{", false, "'[' and '{' differ by the case bit but are not letters"},
        {"@", "`", false, "'@' and '`' differ by the case bit but are not letters"},
        {"ステレオ", "ステレオ", true, "UTF-8 bytes compare as they are"},
        {"\xC3\x89", "\xC3\xA9", false, "no folding beyond ASCII (É against é)"},
    };
    for (const FoldCase& c : cases)
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.guards;
}

TEST(Ascii, LowerUpperAndSuffixLeaveOtherBytesAlone) {
    EXPECT_EQ(AsciiLower("Tone.MP3 \xC3\x89"), "tone.mp3 \xC3\x89");
    EXPECT_EQ(AsciiUpper("button_1 é"), "BUTTON_1 é");
    EXPECT_TRUE(EndsWithNoCase("/media/Disc.CUE", ".cue"));
    // The name is shorter than the suffix, so a match must be ruled out without reading before its
    // start.
    EXPECT_FALSE(EndsWithNoCase("cue", ".cue"));
    // The suffix occurs, but not at the end.
    EXPECT_FALSE(EndsWithNoCase("/media/disc.cue.bin", ".cue"));
}

} // namespace
