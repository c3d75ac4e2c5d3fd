/*
 * Checks how the WAV and MP3 quality lists turn an entry into a format. A WAV entry is worked out
 * from its index, and its label must agree with that result. An MP3 entry is read back from its
 * own text, so the writing and parsing functions must keep to the same columns.
 */
#include "dialog/quality_lists.h"

#include <gtest/gtest.h>

namespace {

// Each rate has four entries, in the order 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo.
// Index 19 is 4 * 4 + 3: the fifth rate, 44100, in 16-bit stereo, at 44100 * 2 * 2 = 176400 bytes
// a second. An index outside 0 to 23 gives all zeros.
TEST(WavEntryFormatTest, RateBitsAndChannelsFollowTheIndex) {
    struct Case {
        int index;
        QualityChoice format;
    } cases[] = {
        {0, {8000, 8, 1, 8000}},    {3, {8000, 16, 2, 32000}},    {4, {11025, 8, 1, 11025}},
        {13, {32000, 8, 2, 64000}}, {19, {44100, 16, 2, 176400}}, {23, {48000, 16, 2, 192000}},
        {24, {0, 0, 0, 0}},         {-1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const QualityChoice e = WavEntryFormat(c.index);
        EXPECT_EQ(e.rate, c.format.rate) << c.index;
        EXPECT_EQ(e.bits, c.format.bits) << c.index;
        EXPECT_EQ(e.channels, c.format.channels) << c.index;
        EXPECT_EQ(e.bytesPerSec, c.format.bytesPerSec) << c.index;
    }
}

TEST(WavFormatLabelsTest, LabelsAgreeWithTheirFormats) {
    for (int i = 0; i < kWavFormatCount; ++i) {
        const std::string label = kWavFormatLabels[i];
        const QualityChoice e = WavEntryFormat(i);
        // The space before the 8 is part of the search text, because labels pad the bits to two
        // places.
        EXPECT_EQ(label.find(e.bits == 16 ? "16ビット" : " 8ビット") != std::string::npos, true)
            << label;
        EXPECT_TRUE(label.ends_with(e.channels == 2 ? "ステレオ" : "モノラル")) << label;
    }
    EXPECT_STREQ(kWavFormatLabels[0], " 8,000 Hz ,  8ビット , モノラル");
    EXPECT_STREQ(kWavFormatLabels[19], "44,100 Hz , 16ビット , ステレオ");
}

TEST(Mp3LabelTest, TextsAreFormattedAndReadBack) {
    struct Case {
        int32_t kbps, rate;
        uint16_t channels;
        const char* text;
    } cases[] = {
        {128, 44100, 2, "128Kbps 44100Hz ステレオ"},
        {8, 8000, 1, "  8Kbps  8000Hz モノラル"},
        {56, 22050, 1, " 56Kbps 22050Hz モノラル"},
        {320, 48000, 2, "320Kbps 48000Hz ステレオ"},
    };
    for (const Case& c : cases) {
        // The bit rate is padded to three places and the rate to five. This keeps the rate at the
        // same position in each label, where ParseMp3Label expects it.
        EXPECT_EQ(Mp3EntryText(c.kbps, c.rate, c.channels), c.text);
        const Mp3Label l = ParseMp3Label(c.text);
        EXPECT_EQ(l.kbps, c.kbps) << c.text;
        EXPECT_EQ(l.rate, c.rate) << c.text;
        EXPECT_EQ(l.channels, c.channels) << c.text;
        // The choice the rest of the program passes: the encoder's 16-bit input at that rate
        // and channels, and the bit rate as bytes per second.
        EXPECT_EQ(Mp3EntryChoice(c.text), (QualityChoice{c.rate, 16, c.channels, c.kbps * 125}))
            << c.text;
    }
}

TEST(Mp3LabelTest, TypedAndShortTextsReadWhatIsThere) {
    // The fields are read independently, so abc gives a bit rate of 0 while the rate is still
    // found. In "64Kbps 44100Hz" the missing pad shifts the text by one, and positions 9 to 13
    // hold "4100H", read as 4100. Channels are 1 unless the stereo word closes the text; one x
    // after it is enough to lose it.
    struct Case {
        const char* text;
        int32_t kbps, rate;
        uint16_t channels;
    } cases[] = {
        {"", 0, 0, 1},
        {"64", 64, 0, 1},                // nothing at positions 9 to 13
        {"64Kbps 44100Hz", 64, 4100, 1}, // the rate field is fixed: positions 9 to 13
        {"abcKbps 44100Hz ステレオ", 0, 44100, 2},
        {"128Kbps 44100Hz ステレオx", 128, 44100, 1},
    };
    for (const Case& c : cases) {
        const Mp3Label l = ParseMp3Label(c.text);
        EXPECT_EQ(l.kbps, c.kbps) << c.text;
        EXPECT_EQ(l.rate, c.rate) << c.text;
        EXPECT_EQ(l.channels, c.channels) << c.text;
    }
}

} // namespace
