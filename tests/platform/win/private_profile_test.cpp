/*
 * Exercises reading and writing of INI files against real files in a temporary folder. Each test
 * gets a folder of its own, puts a file there or lets the first write create it, calls the profile
 * functions by path and then checks the returned values or the file's exact bytes. Nothing is kept
 * open between calls, so each read after a write goes through the file on disk.
 */
#include "platform/win/private_profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class PrivateProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and the test's name keeps apart the tests of
        // one process.
        dir = std::filesystem::temp_directory_path() /
              ("ini-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        file = (dir / "MiniTolumi.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next call reads it; binary mode keeps "\r\n" as written.
    void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
    std::string file;
};

TEST_F(PrivateProfile, ReadsValuesAndDefaults) {
    Write("; settings\n"
          "[Setting]\n"
          "DecodeMode=2\n"
          "  Riff = 01  \n"
          "InitialDir=\"/home/me/音楽\"\n"
          "Empty=\n"
          "Text=abc\n"
          "[Other]\n"
          "DecodeMode=3\n");
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"Setting", "DecodeMode", "0", "2"},
        {"setting", "decodemode", "0", "2"},                // case-insensitive names
        {"Setting", "Riff", "15", "01"},                    // blanks trimmed
        {"Setting", "InitialDir", "NULL", "/home/me/音楽"}, // quotes removed
        {"Setting", "Empty", "NULL", ""},                   // present but empty is not missing
        {"Setting", "Missing", "NULL", "NULL"},
        {"Missing", "DecodeMode", "-1", "-1"},
        {"Other", "DecodeMode", "0", "3"}, // keys belong to their section
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, file), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(GetPrivateProfileInt("Setting", "DecodeMode", 9, file), 2);
    // A key that is present but holds no number gives 0; the default 9 is for a missing key, as on
    // the next line.
    EXPECT_EQ(GetPrivateProfileInt("Setting", "Text", 9, file), 0);
    EXPECT_EQ(GetPrivateProfileInt("Setting", "Nope", 9, file), 9);
    EXPECT_EQ(GetPrivateProfileString("Setting", "DecodeMode", "0", (dir / "none.ini").string()),
              "0");

    // Four bytes just hold "abc" and its terminating null. The returned length, 3, leaves the null
    // out.
    char small[4];
    EXPECT_EQ(GetPrivateProfileString("Setting", "Text", "", small, sizeof small, file), 3u);
    EXPECT_STREQ(small, "abc");
    // One byte too few: the value is cut to "ab" so that the null still fits, and the result is
    // the 2 characters copied, not the full length.
    char tiny[3];
    EXPECT_EQ(GetPrivateProfileString("Setting", "Text", "", tiny, sizeof tiny, file), 2u);
    EXPECT_STREQ(tiny, "ab");
}

// What is under the name but is no regular file reads as no file, at once: a FIFO is not
// waited on.
TEST_F(PrivateProfile, AFifoOrAFolderReadsAsAMissingFile) {
    const std::string fifo = (dir / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The folder itself serves as the second path: it exists under its name but has no lines to
    // read.
    for (const std::string& path : {fifo, dir.string()}) {
        EXPECT_EQ(GetPrivateProfileString("Setting", "DecodeMode", "7", path), "7") << path;
        EXPECT_EQ(GetPrivateProfileInt("Setting", "DecodeMode", 7, path), 7) << path;
    }
}

TEST_F(PrivateProfile, FirstWriteCreatesTheFileInOrder) {
    ASSERT_FALSE(std::filesystem::exists(file));
    for (const char* key : {"ChangeWavFormat", "Riff", "DecodeMode"})
        EXPECT_TRUE(WritePrivateProfileString("Setting", key, "1", file));
    EXPECT_TRUE(WritePrivateProfileString("Setting", "InitialDir", "", file));
    EXPECT_TRUE(WritePrivateProfileString("Version", "Version", "4.10", file));
    // [Version] already follows [Setting] here, so the new key has to be inserted at the end of
    // its own section rather than appended to the file.
    EXPECT_TRUE(WritePrivateProfileString("Setting", "rTolumiWindow.left", "0", file));
    EXPECT_EQ(Read(), "[Setting]\nChangeWavFormat=1\nRiff=1\nDecodeMode=1\nInitialDir=\n"
                      "rTolumiWindow.left=0\n[Version]\nVersion=4.10\n");
}

TEST_F(PrivateProfile, RewritesKeepUnknownLinesAndPlaces) {
    Write("[Setting]\r\n"
          "; a note of the user's\r\n"
          "WAVFORMAT=3\r\n"
          "Unknown=kept\r\n"
          "garbage line\r\n"
          "\r\n"
          "[Version]\r\n"
          "Version=4.00\r\n");
    // The key matches whatever its case, and the line keeps the file's spelling: WAVFORMAT=3
    // becomes WAVFORMAT=7.
    EXPECT_TRUE(WritePrivateProfileString("Setting", "WavFormat", "7", file));
    // A new key goes after the section's last line with text, before the blank line that separates
    // it from [Version]. It also takes the file's "\r\n" ending.
    EXPECT_TRUE(WritePrivateProfileString("Setting", "Mp3Format", "15", file));
    EXPECT_TRUE(WritePrivateProfileString("version", "Version", "4.10", file));
    EXPECT_EQ(Read(), "[Setting]\r\n"
                      "; a note of the user's\r\n"
                      "WAVFORMAT=7\r\n"
                      "Unknown=kept\r\n"
                      "garbage line\r\n"
                      "Mp3Format=15\r\n"
                      "\r\n"
                      "[Version]\r\n"
                      "Version=4.10\r\n");
    // a null value removes a key, a null key a section
    EXPECT_TRUE(WritePrivateProfileString("Setting", "Unknown", nullptr, file));
    EXPECT_TRUE(WritePrivateProfileString("Version", nullptr, nullptr, file));
    EXPECT_EQ(GetPrivateProfileString("Setting", "Unknown", "gone", file), "gone");
    EXPECT_EQ(GetPrivateProfileString("Version", "Version", "gone", file), "gone");
    EXPECT_EQ(GetPrivateProfileString("Setting", "WavFormat", "", file), "7");
}

TEST_F(PrivateProfile, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    std::string missing = (dir / "no-such-folder" / "x.ini").string();
    // The parent folder does not exist and is not created by the write, so the call returns false.
    EXPECT_FALSE(WritePrivateProfileString("Setting", "A", "1", missing));
    Write("[Setting]\nA=1\n");
    EXPECT_TRUE(WritePrivateProfileString("Setting", "A", "2", file));
    // Counts the regular files left after a successful rewrite: just the INI file itself, so a
    // leftover temporary file would make it 2.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

} // namespace
