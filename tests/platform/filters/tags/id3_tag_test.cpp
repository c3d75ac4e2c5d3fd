#include "platform/filters/tags/id3_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/com/debug_log.h"
#include "tests/support/shell.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The tag's frames as mutagen reads them, "ID=text" a line.
std::string MutagenFrames(const std::vector<uint8_t>& tag) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("id3-" + std::to_string(::getpid()) + ".mp3"))
            .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tag.data()), std::streamsize(tag.size()));
    const std::string command = "/usr/bin/python3 -c \"import sys, mutagen.id3 as i\n"
                                "t = i.ID3(sys.argv[1])\n"
                                "for k in sorted(t.keys()): print(k + '=' + str(t[k]))\" '" +
                                path + "' 2>&1";
    const std::string out = Shell(command);
    std::filesystem::remove(path);
    return out;
}

} // namespace

// The comment goes into COMM, where readers look for it, in ISO-8859-1 or UTF-16 as the other
// texts do (a character beyond the basic plane as a surrogate pair), beside the other frames and
// alone; no TXXX frame is written for it.
TEST(Id3v2Tag, TheCommentIsACommFrame) {
    struct Row {
        const char* what;
        MediaTags tags;
        const char* frames;
    } rows[] = {
        {"alone, ASCII", {.comment = "just a comment"}, "COMM::eng=just a comment\n"},
        {"with a title, Japanese and beyond the basic plane",
         {.title = "T", .comment = "テスト 🎵"},
         "COMM::eng=テスト 🎵\nTIT2=T\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(MutagenFrames(Id3v2Tag(row.tags)), row.frames);
    }
    EXPECT_TRUE(Id3v2Tag(MediaTags{}).empty());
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
    MediaTags tags = TitleAndCover(AV_CODEC_ID_H264);
    tags.comment = "kept";
    const std::vector<uint8_t> tag = Id3v2Tag(tags);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetDebugLogRules("");
    ASSERT_GT(tag.size(), 10u);
    EXPECT_TRUE(Holds(tag, "TIT2"));
    EXPECT_TRUE(Holds(tag, "Tone"));
    EXPECT_TRUE(Holds(tag, "COMM"));
    EXPECT_FALSE(Holds(tag, "APIC"));
    EXPECT_NE(log.find("id3 warning: the cover is left out: the cover: "), std::string::npos)
        << log;
}

} // namespace
