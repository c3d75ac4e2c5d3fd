#include "pipeline/output_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "pipeline/batch_state.h"
#include "temp_folder.h"

namespace {

class OutputNamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOutputPlaces({[this](std::string_view path) {
                             return std::string_view(path).rfind(cd_.Path(), 0) == 0;
                         },
                         [this] { return program_.Path(); }});
    }
    void TearDown() override { SetOutputPlaces({}); }

    TempFolder disk_;    // a hard disk
    TempFolder cd_;      // what the fake calls a CD
    TempFolder program_; // the program's folder
};

struct NamingCase {
    const char* what;
    const char* source;                // relative to the disk folder
    std::vector<const char*> existing; // files already there
    const char* extension;
    const char* expected; // relative to the disk folder
};

TEST_F(OutputNamingTest, BesideTheSource) {
    const NamingCase cases[] = {
        {"new extension replaces the old", "Music/song.mpg", {}, "wav", "Music/song.wav"},
        {"counter skips taken names",
         "Music/song.mpg",
         {"Music/song.wav", "Music/song_2.wav"},
         "wav",
         "Music/song_3.wav"},
        {"the source itself is never overwritten", "Music/song.wav", {}, "wav", "Music/song_2.wav"},
        {"a folder under the name counts as taken",
         "Music/song.mpg",
         {"Music/song.wav/x"},
         "wav",
         "Music/song_2.wav"},
        {"only the last of several dots", "a/my.song.mpg", {}, "wav", "a/my.song.wav"},
        {"upper-case extension replaced too", "a/Movie.MPEG", {}, "mp2", "a/Movie.mp2"},
        {"dot in a folder name counts when the file has none",
         "Disc.2/track",
         {},
         "wav",
         "Disc.wav"},
        {"UTF-8 name", "曲/ソング.mpg", {"曲/ソング.mp3"}, "mp3", "曲/ソング_2.mp3"},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder disk;
        std::string source = disk.Touch(c.source);
        for (const char* e : c.existing)
            disk.Touch(e);
        GetBatchState().outputFolderNote = "stale";
        std::string output;
        MakeOutputPath(source, output, c.extension);
        EXPECT_EQ(output, disk.Path() + c.expected);
        EXPECT_EQ(GetBatchState().outputFolderNote, "");
    }
}

TEST_F(OutputNamingTest, PathWithoutAnyDotGetsTheExtensionAppended) {
    // Only a path with no dot after its first byte reaches this; "/a/b" is one.
    std::string output;
    MakeOutputPath("/nonexistent-minitolumi/track", output, "wav");
    EXPECT_EQ(output, "/nonexistent-minitolumi/track.wav");
}

TEST_F(OutputNamingTest, CdSourceGoesToTheOutputFolderAndTheNoteClearsAfter) {
    std::string track = cd_.Touch("Track01.cda");
    std::string vob = cd_.Touch("VIDEO_TS/VTS_01_1.VOB");
    std::string output;

    MakeOutputPath(track, output, "wav");
    EXPECT_EQ(output, program_.Path() + "output/Track01.wav");
    EXPECT_TRUE(std::filesystem::is_directory(program_.Path() + "output"));
    EXPECT_EQ(GetBatchState().outputFolderNote, "みにとるみ outputフォルダ");

    // The folder exists now; a name taken there gets the counter.
    program_.Touch("output/Track01.wav");
    MakeOutputPath(track, output, "wav");
    EXPECT_EQ(output, program_.Path() + "output/Track01_2.wav");

    MakeOutputPath(vob, output, "ac3");
    EXPECT_EQ(output, program_.Path() + "output/VTS_01_1.ac3");

    // The next file of the batch, from a hard disk, clears the note.
    std::string song = disk_.Touch("song.mpg");
    MakeOutputPath(song, output, "wav");
    EXPECT_EQ(output, disk_.Path() + "song.wav");
    EXPECT_EQ(GetBatchState().outputFolderNote, "");
}

TEST_F(OutputNamingTest, SourcesWhoseNamesMayMeet) {
    struct {
        const char* what;
        std::string a, b;
        bool meet;
    } cases[] = {
        {"same stem, other extension", disk_.Path() + "a.mp3", disk_.Path() + "a.mpg", true},
        {"one is a counter name of the other", disk_.Path() + "a.mp3", disk_.Path() + "a_2.wav",
         true},
        {"a counter name of a counter name", disk_.Path() + "a_2.mp3", disk_.Path() + "a_2_17.avi",
         true},
        {"an underscore without digits", disk_.Path() + "a.mp3", disk_.Path() + "a_b.mp3", false},
        {"a bare underscore", disk_.Path() + "a.mp3", disk_.Path() + "a_.mp3", false},
        {"one stem starts the other", disk_.Path() + "a.mp3", disk_.Path() + "ab.mp3", false},
        {"other folders", disk_.Path() + "x/a.mp3", disk_.Path() + "y/a.mp3", false},
        {"a CD source meets a file of the output folder", cd_.Path() + "VIDEO_TS/a.vob",
         program_.Path() + "output/a.mpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OutputStemsMayMeet(OutputStem(c.a), OutputStem(c.b)), c.meet);
        EXPECT_EQ(OutputStemsMayMeet(OutputStem(c.b), OutputStem(c.a)), c.meet);
        // The stem is where MakeOutputPath's names start.
        std::string output;
        MakeOutputPath(c.a, output, "wav");
        EXPECT_EQ(output, OutputStem(c.a) + ".wav");
        ReleaseOutputClaim();
    }
}

// The name is claimed in the step that chooses it: another writer that takes a name after it was
// found free is not shared with but passed by, and its file is left alone.
TEST_F(OutputNamingTest, ANameTakenJustBeforeItsCreationGetsTheNextCounter) {
    const std::string source = disk_.Touch("song.mpg");
    std::vector<std::string> offered;
    OutputPlaces places{[](std::string_view) { return false; }, [this] { return program_.Path(); },
                        [&](const std::string& candidate) {
                            offered.push_back(candidate);
                            if (offered.size() <= 2) // two racers, one name each
                                std::ofstream(candidate) << "theirs";
                        }};
    SetOutputPlaces(places);
    std::string output;
    MakeOutputPath(source, output, "wav");
    EXPECT_EQ(output, disk_.Path() + "song_3.wav");
    EXPECT_EQ(offered,
              (std::vector<std::string>{disk_.Path() + "song.wav", disk_.Path() + "song_2.wav",
                                        disk_.Path() + "song_3.wav"}));
    for (const char* taken : {"song.wav", "song_2.wav"}) {
        std::ifstream in(disk_.Path() + taken);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs") << taken;
    }
    EXPECT_TRUE(std::filesystem::exists(output)); // claimed: created, empty
    EXPECT_EQ(std::filesystem::file_size(output), 0u);
    EXPECT_EQ(GetBatchState().outputPath, output);
    ReleaseOutputClaim();
}

TEST_F(OutputNamingTest, TheReleaseRemovesAClaimedFileOnlyWhileItIsEmpty) {
    const std::string source = disk_.Touch("song.mpg");
    std::string output;
    MakeOutputPath(source, output, "wav");
    ASSERT_TRUE(std::filesystem::exists(output));
    ReleaseOutputClaim();
    EXPECT_FALSE(std::filesystem::exists(output)) << "nothing was written into it";

    MakeOutputPath(source, output, "wav");
    std::ofstream(output) << "RIFF";
    ReleaseOutputClaim();
    EXPECT_TRUE(std::filesystem::exists(output)) << "written into";

    // A file put under the name after the claim's was removed is not the claim's.
    MakeOutputPath(source, output, "mp3");
    std::filesystem::remove(output);
    std::ofstream{output};
    ReleaseOutputClaim();
    EXPECT_TRUE(std::filesystem::exists(output));
    ReleaseOutputClaim(); // nothing claimed: nothing happens
}

} // namespace

namespace {

TEST(OutputNamingOnThisSystem, AFileOnAHardDiskStaysBesideItsSource) {
    // The system's own answers: the temporary folder is no CD.
    TempFolder disk;
    std::string source = disk.Touch("song.mpg");
    std::string output;
    MakeOutputPath(source, output, "wav");
    EXPECT_EQ(output, disk.Path() + "song.wav");
    EXPECT_EQ(GetBatchState().outputFolderNote, "");
}

} // namespace
