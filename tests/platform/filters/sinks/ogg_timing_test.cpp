#include "platform/filters/sinks/ogg_timing.h"

#include <gtest/gtest.h>

#include <vector>

// An Opus packet's length from its table of contents: each mode's frame sizes, one, two or a
// counted number of frames, and what no packet can be.
TEST(OggTiming, OpusPacketSamplesFollowTheTableOfContents) {
    struct Row {
        const char* what;
        std::vector<uint8_t> packet;
        int64_t samples;
    } rows[] = {
        {"SILK 10 ms, one frame", {0 << 3 | 0}, 480},
        {"SILK 60 ms, one frame", {3 << 3 | 0}, 2880},
        {"hybrid 20 ms, two frames", {13 << 3 | 1}, 1920},
        {"CELT 2.5 ms, two frames of other sizes", {16 << 3 | 2}, 240},
        {"CELT 20 ms, one frame", {31 << 3 | 0}, 960},
        {"CELT 20 ms, three counted frames", {31 << 3 | 3, 3}, 2880},
        {"SILK 60 ms, two counted frames: 120 ms, the most a packet holds", {3 << 3 | 3, 2}, 5760},
        {"SILK 60 ms, three counted frames: more than a packet holds", {3 << 3 | 3, 3}, -1},
        {"a counted packet without its count", {31 << 3 | 3}, -1},
        {"a counted packet of no frames", {31 << 3 | 3, 0}, -1},
        {"an empty packet", {}, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OpusPacketSamples(row.packet), row.samples) << row.what;
}
