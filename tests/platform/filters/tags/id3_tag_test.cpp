#include "platform/filters/tags/id3_tag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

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
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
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
