#include "platform/filters/tags/id3_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/com/debug_log.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

bool Holds(const std::vector<uint8_t>& tag, const std::string& bytes) {
    return std::search(tag.begin(), tag.end(), bytes.begin(), bytes.end()) != tag.end();
}

MediaTags TitleAndCover(int coverCodec) {
    MediaTags tags;
    tags.title = "Tone";
    tags.cover = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
    tags.coverCodec = coverCodec;
    tags.coverWidth = tags.coverHeight = 1;
    return tags;
}

TEST(Id3Tag, HoldsTheTextAndTheCover) {
    const std::vector<uint8_t> tag = Id3v2Tag(TitleAndCover(AV_CODEC_ID_PNG));
    ASSERT_GT(tag.size(), 10u);
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 4), std::string("ID3\x03", 4));
    EXPECT_TRUE(Holds(tag, "TIT2"));
    EXPECT_TRUE(Holds(tag, "Tone"));
    EXPECT_TRUE(Holds(tag, "APIC"));
    EXPECT_TRUE(Holds(tag, "image/png"));
    EXPECT_TRUE(Id3v2Tag(MediaTags{}).empty()) << "no tags, no tag: the file starts with audio";
}

// A picture the muxer has no MIME type for fails the whole tag in the muxer; the text is kept
// and the loss is logged.
TEST(Id3Tag, ACoverTheMuxerRefusesIsLeftOutAndTheTextKept) {
    SetDebugLogRules("id3:warning");
    ::testing::internal::CaptureStderr();
    const std::vector<uint8_t> tag = Id3v2Tag(TitleAndCover(AV_CODEC_ID_H264));
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetDebugLogRules("");
    ASSERT_GT(tag.size(), 10u);
    EXPECT_TRUE(Holds(tag, "TIT2"));
    EXPECT_TRUE(Holds(tag, "Tone"));
    EXPECT_FALSE(Holds(tag, "APIC"));
    EXPECT_NE(log.find("id3 warning: the cover is left out: the cover: "), std::string::npos)
        << log;
}

} // namespace
