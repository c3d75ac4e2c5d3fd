#include "platform/filters/tags/asf_picture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

MediaTags CoverOf(size_t bytes, int codec = AV_CODEC_ID_PNG) {
    MediaTags tags;
    tags.cover.assign(bytes, 0x5A);
    tags.coverCodec = codec;
    return tags;
}

// The muxer writes a placeholder as UTF-16 with a null after a name of its own.
size_t AttributeBytes(const AsfPlaceholder& p) {
    return 2 + 2 * (p.key.size() + 1) + 2 + 2 + 2 * (p.text.size() + 1);
}

// A picture that fits one attribute has one placeholder of its size; a larger one has room for
// the metadata library (its value, name and heads) and a padding object, under keys of their
// own; none for no cover, a kind players do not show, or one past what a header is read back.
TEST(AsfPicture, PlaceholdersMakeRoomForThePicture) {
    EXPECT_TRUE(AsfPicturePlaceholders(MediaTags{}).empty());
    EXPECT_TRUE(AsfPicturePlaceholders(CoverOf(1000, AV_CODEC_ID_TIFF)).empty());
    EXPECT_TRUE(AsfPicturePlaceholders(CoverOf(40u << 20)).empty());

    const auto small = AsfPicturePlaceholders(CoverOf(1000));
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].key, "WM/Picture");
    // type, size, "image/png" and an empty description in UTF-16, the picture
    EXPECT_GE(2 * (small[0].text.size() + 1), 1 + 4 + 20 + 2 + 1000u);

    for (size_t bytes : {size_t{70'000}, size_t{3u << 20}}) {
        SCOPED_TRACE(bytes);
        const auto large = AsfPicturePlaceholders(CoverOf(bytes));
        ASSERT_GT(large.size(), 1u);
        size_t room = 0;
        for (size_t i = 0; i < large.size(); ++i) {
            EXPECT_EQ(large[i].key, i == 0 ? "WM/Picture" : "WM/Picture#" + std::to_string(i));
            EXPECT_LE(2 * (large[i].text.size() + 1), 0xFFFFu) << "one attribute's limit";
            room += AttributeBytes(large[i]);
        }
        const size_t value = 1 + 4 + 20 + 2 + bytes;
        EXPECT_GE(room, 24 + 2 + 12 + 22 + value + 24);
    }
}

} // namespace
