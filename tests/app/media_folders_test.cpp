// The files a folder argument stands for, over a tree made for each case.
#include "app/media_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives each case its own empty folder under /tmp, removed with all its contents afterwards.
class MediaFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/minitolumi_folders_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Makes missing parent folders and writes a single byte, so these files are media by name
    // only.
    void File(const std::string& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    std::string At(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

TEST_F(MediaFoldersTest, NestedAlbumsInNameOrderWithoutHiddenOrOtherFiles) {
    // Created out of order, so the expected order can't come from creation. Digits come before
    // letters: b/02.flac precedes b/CD2.
    for (const char* f : {"music/b/02.flac", "music/b/01.FLAC", "music/a.mp3", "music/b/cover.jpg",
                          "music/b/CD2/01.m4a", "music/.hidden.mp3", "music/.cache/x.mp3",
                          "music/notes.txt", "music/c/d/e/deep.wav", "music/b/01.Mp3"})
        File(f);
    const FolderExpansion e = ExpandFolderArguments({At("music")});
    const std::vector<std::string> expected = {
        At("music/a.mp3"),     At("music/b/01.FLAC"),    At("music/b/01.Mp3"),
        At("music/b/02.flac"), At("music/b/CD2/01.m4a"), At("music/c/d/e/deep.wav")};
    EXPECT_EQ(e.files, expected);
    EXPECT_TRUE(e.unreadable.empty());
}

TEST_F(MediaFoldersTest, FilesStayAsGivenBesideFoldersInTheirPlace) {
    File("a/x.wav");
    File("other.txt");
    // other.txt is kept although its extension is not a media one, because only a folder's
    // contents are filtered. The trailing slash of "a/" must not turn into a double one in the
    // result.
    const FolderExpansion e = ExpandFolderArguments({At("other.txt"), At("a/"), At("missing.mp3")});
    const std::vector<std::string> expected = {At("other.txt"), At("a/x.wav"), At("missing.mp3")};
    EXPECT_EQ(e.files, expected); // the batch tells a missing or unreadable file by name
}

TEST_F(MediaFoldersTest, ALinkedFolderIsWalkedOnceAndALoopEnds) {
    File("top/real/song.ogg");
    fs::create_directory_symlink(root_ / "top/real", root_ / "top/alias"); // same folder again
    fs::create_directory_symlink(root_ / "top", root_ / "top/real/up");    // a loop
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "top/dangling");
    File("outside/track.opus");
    fs::create_directory_symlink(root_ / "outside", root_ / "top/linked"); // only reached here
    const FolderExpansion e = ExpandFolderArguments({At("top")});
    // alias sorts before real, so the song is listed under alias and real is skipped as already
    // walked. The link up leads back to top, also walked, and dangling points at a folder that is
    // never created.
    const std::vector<std::string> expected = {At("top/alias/song.ogg"),
                                               At("top/linked/track.opus")};
    EXPECT_EQ(e.files, expected);
}

TEST(MediaFileName, TheConvertedInputsWhateverTheirCase) {
    for (const char* yes : {"a.mp3", "B.WAV", "c.Flac", "d.m4a", "e.opus", "f.mkv", "g.vob"})
        EXPECT_TRUE(IsMediaFileName(yes)) << yes;
    // Only the text after the last dot counts: "mp3" has no dot, "a.mp3.txt" ends in txt and "a."
    // has nothing after it.
    for (const char* no : {"cover.jpg", "a.cue", "a.log", "mp3", "a.mp3.txt", "a."})
        EXPECT_FALSE(IsMediaFileName(no)) << no;
}

} // namespace
