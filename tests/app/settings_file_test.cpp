/*
 * Checks how settings pass between the INI file and the program's global settings and batch state,
 * using files on disk. A test either writes text at SettingsFilePath and looks at the fields after
 * ReadSettings, or fills the fields, calls the writers and looks at the text. The path and the
 * globals are shared by the tests, so the fixture's SetUp puts them back to a known start, and the
 * tests that go through a table call it again for each row. Taking over an old file is tested in a
 * temporary folder of its own, and the number formatting needs no file.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "pipeline/batch_state.h"
#include "pipeline/settings.h"
#include "platform/filters/system_filters.h"
#include "platform/win/window.h"

namespace {

// A file that does not exist reads as an empty string, which the first-start test uses to see that
// nothing was written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next call reads it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The key names of the file in the order they stand, with "[section]" lines among them.
std::vector<std::string> KeysInOrder(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A carriage return is dropped so that both kinds of line ending give the same section
        // lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Section lines keep their brackets, which tells them from keys; a line with neither a
        // leading bracket nor an equals sign is left out. "[Other]" and "foo=bar" give "[Other]"
        // and "foo".
        if (line.starts_with("["))
            keys.push_back(line);
        else if (auto eq = line.find('='); eq != std::string::npos)
            keys.push_back(line.substr(0, eq));
    }
    return keys;
}

class SettingsFileTest : public ::testing::Test {
protected:
    // Also called by hand inside loops, so it has to work at any point of a test; removing a file
    // that is not there is no error here.
    void SetUp() override {
        std::remove(SettingsFilePath().c_str());
        GetSettings() = Settings{};
        GetBatchState().mode = ToWav;
    }
    void TearDown() override { std::remove(SettingsFilePath().c_str()); }
};

// An installed program's old settings file in the data folder is taken over once, when the config
// folder has none; nothing else is touched.
TEST(AdoptOldSettingsFile, CopiesTheDataFoldersFileOnlyWhenTheConfigFolderHasNone) {
    // mkdtemp writes the folder's name over the X's, so the pattern is a writable array and is
    // copied into `dir` only after the call.
    char pattern[] = "/tmp/minitolumi-adopt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The folders end in a slash because the file name is appended to them directly.
    const ProgramPlaces installed{dir + "/config/", dir + "/data/"};
    const ProgramPlaces portable{dir + "/own/", dir + "/own/"};
    struct Row {
        const char* what;
        ProgramPlaces places;
        const char* old;   // the data folder's file, null: none
        const char* now;   // the config folder's file before, null: none
        const char* after; // the config folder's file after, null: none
    } rows[] = {
        {"taken over", installed, "[Setting]\nDecodeMode=2\n", nullptr,
         "[Setting]\nDecodeMode=2\n"},
        {"the config folder's wins", installed, "[Setting]\nDecodeMode=2\n",
         "[Setting]\nDecodeMode=1\n", "[Setting]\nDecodeMode=1\n"},
        {"nothing to take", installed, nullptr, nullptr, nullptr},
        {"one folder for both", portable, "[Setting]\nDecodeMode=3\n", nullptr,
         "[Setting]\nDecodeMode=3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Files left by the row before would change what counts as present, so all three folders
        // go, whichever of them this row uses.
        std::filesystem::remove_all(dir + "/config");
        std::filesystem::remove_all(dir + "/data");
        std::filesystem::remove_all(dir + "/own");
        // When both places are one folder the second call finds it there already, which
        // create_directories accepts.
        for (const auto& f : {row.places.settingsFolder, row.places.dataFolder})
            std::filesystem::create_directories(f);
        if (row.old)
            WriteAll(row.places.dataFolder + "MiniTolumi.ini", row.old);
        if (row.now)
            WriteAll(row.places.settingsFolder + "MiniTolumi.ini", row.now);
        AdoptOldSettingsFile(row.places);
        const std::string now = row.places.settingsFolder + "MiniTolumi.ini";
        // Checks both ways: the file has to be there when the row expects one and must not appear
        // when there was nothing to take.
        EXPECT_EQ(std::filesystem::exists(now), row.after != nullptr);
        if (row.after) {
            EXPECT_EQ(ReadAll(now), row.after);
        }
        if (row.old) { // left where it was
            EXPECT_EQ(ReadAll(row.places.dataFolder + "MiniTolumi.ini"), row.old);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(IntToTextTest, PositiveDigitsOtherwiseZero) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {-1, "0"},  {-30, "0"},     {INT32_MIN, "0"},
        {7, "7"}, {10, "10"}, {1024, "1024"}, {INT32_MAX, "2147483647"},
    };
    for (const Case& c : cases) {
        // The x's show a missing terminator: if 7 were written without one, the text would read
        // "7xxxxxxxxxx". Twelve bytes hold the longest case, the ten digits of INT32_MAX, and its
        // terminator.
        char text[12] = "xxxxxxxxxxx";
        IntToText(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST_F(SettingsFileTest, FirstStartGivesDefaultsAndCentresTheWindow) {
    // SetUp has already chosen ToWav, so another mode is set here to show that ReadSettings itself
    // brings the default back when there is no file.
    GetBatchState().mode = ExtractAsIs;
    GetSettings().initialDir = "kept";
    ReadSettings();
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    EXPECT_EQ(GetBatchState().mode, ToWav);
    EXPECT_FALSE(GetSettings().changeWavFormat);
    EXPECT_FALSE(GetSettings().riff);
    EXPECT_EQ(GetSettings().wavFormat, 15);
    EXPECT_EQ(GetSettings().mp3Format, 15);
    // The format reads 15 when its key is missing, so this flag is what tells a missing key from a
    // stored 15.
    EXPECT_FALSE(GetSettings().mp3FormatStored) << "the panel then starts at its first-run choice";
    EXPECT_EQ(GetSettings().wmaFormat, 15);
    EXPECT_EQ(GetSettings().dialogLeft, 0);
    EXPECT_EQ(GetSettings().dialogTop, 0);
    // The window counts as 100 by 40: on a 1024 by 768 desktop it is placed at (462, 364).
    EXPECT_EQ(GetSettings().windowLeft, (desktop.right - 100) / 2);
    EXPECT_EQ(GetSettings().windowTop, (desktop.bottom - 40) / 2);
    // A missing "InitialDir" leaves the field as it was.
    EXPECT_EQ(GetSettings().initialDir, "kept");
    // Reading never creates the file.
    EXPECT_TRUE(ReadAll(SettingsFilePath()).empty());
}

TEST_F(SettingsFileTest, ValuesAreReadAsTheirRulesSay) {
    // Each row lists only the lines it is about; the keys it leaves out are expected at their
    // defaults, which are false, 15 and an empty folder.
    struct Case {
        const char* lines;
        bool changeWavFormat;
        bool riff;
        int32_t wavFormat;
        const char* initialDir;
        const char* guards;
    } cases[] = {
        {"ChangeWavFormat=1\nRiff=1\n", true, true, 15, "", "exact 1 reads true"},
        {"ChangeWavFormat=01\nRiff=01\n", false, true, 15, "", "01: text compare vs atoi"},
        {"Riff=15\nWavFormat=abc\n", false, false, 0, "", "not a number reads 0"},
        {"WavFormat=19x\nInitialDir=NULL\n", false, false, 19, "", "NULL keeps the field empty"},
        {"InitialDir=/home/u/音楽/\n", false, false, 15, "/home/u/音楽/", "folder is copied"},
        {"InitialDir=/home/u/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/"
         "長い名前のフォル"
         "ダ/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/長い名前の"
         "フォルダ/長い名前のフォルダ/\n",
         false, false, 15,
         "/home/u/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/"
         "長い名"
         "前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/長い名前のフォルダ/"
         "長"
         "い名前のフォルダ/",
         "a folder of 288 bytes is read whole, with no cut inside a character"},
    };
    for (const Case& c : cases) {
        // Without this reset a folder read by one row would stay for the next, since a missing
        // InitialDir leaves the field alone.
        SetUp();
        WriteAll(SettingsFilePath(), std::string("[Setting]\n") + c.lines);
        ReadSettings();
        EXPECT_EQ(GetSettings().changeWavFormat, c.changeWavFormat) << c.guards;
        EXPECT_EQ(GetSettings().riff, c.riff) << c.guards;
        EXPECT_EQ(GetSettings().wavFormat, c.wavFormat) << c.guards;
        EXPECT_EQ(GetSettings().initialDir, c.initialDir) << c.guards;
    }
}

// "Jobs", the files the window converts at once, is the user's own line: read as a count (anything
// but a positive number leaves the choice to the cores), and a batch that writes its settings
// leaves it where it stands.
TEST_F(SettingsFileTest, JobsIsReadAndNeverWritten) {
    const struct {
        const char* line;
        int32_t jobs;
    } rows[] = {{"Jobs=3\n", 3},  {"Jobs=1\n", 1},    {"Jobs=0\n", 0},
                {"Jobs=-2\n", 0}, {"Jobs=many\n", 0}, {"", 0}};
    // The last row has the section but no Jobs line, so a missing key is covered along with the
    // unusable values.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        SetUp();
        WriteAll(SettingsFilePath(), std::string("[Setting]\n") + row.line);
        ReadSettings();
        EXPECT_EQ(GetSettings().jobs, row.jobs);
    }
    // Jobs and DecodeMode stand first in the file and DecodeMode is read before it is written
    // back, so the opening lines should come out unchanged, with the other keys after them.
    WriteAll(SettingsFilePath(), "[Setting]\nJobs=3\nDecodeMode=1\n");
    ReadSettings();
    WriteBatchSettings();
    WriteWindowPosition();
    const std::string text = ReadAll(SettingsFilePath());
    EXPECT_TRUE(text.starts_with("[Setting]\nJobs=3\nDecodeMode=1\n")) << text;
    // The search starts one character past the first "Jobs", so it finds a second line if a writer
    // added one.
    EXPECT_EQ(text.find("Jobs", text.find("Jobs") + 1), std::string::npos) << text;
}

// A hand-edited Mp3Format that names no entry of the encoder's list starts a command-line MP3
// batch at the first-run choice, as a missing one does (WavFormat and WmaFormat out of range
// fall back too); one that names an entry keeps its meaning.
TEST_F(SettingsFileTest, AnMp3FormatOutOfTheListFallsBackToTheFirstRunChoice) {
    struct Row {
        const char* lines;
        bool firstRunChoice;
    } rows[] = {
        {"Mp3Format=-1\n", true},
        {"Mp3Format=99999\n", true},
        {"", true},
        {"Mp3Format=0\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        SetUp();
        WriteAll(SettingsFilePath(), std::string("[Setting]\n") + row.lines);
        ReadSettings();
        InstallSystemFilters();
        // The command line names the mode but no quality, so the format has to come from the
        // settings just read.
        InstallCommandLine(ParseCommandLine({"--mode", "mp3", "/nowhere/a.wav"}), true);
        ASSERT_TRUE(ApplyCommandLineSelection());
        const BatchState& batch = GetBatchState();
        if (row.firstRunChoice) {
            // The first-run choice is 44100 Hz stereo at 128 kbit/s, which is 16000 bytes a
            // second.
            EXPECT_EQ(batch.targetRate, 44100);
            EXPECT_EQ(batch.targetChannels, 2);
            EXPECT_EQ(batch.targetBytesPerSec, 128000 / 8);
        } else {
            // Only a difference from the first-run choice is asked for, so the test does not
            // depend on what entry 0 of the encoder's list holds.
            EXPECT_NE(batch.targetBytesPerSec, 128000 / 8);
            EXPECT_GT(batch.targetRate, 0);
        }
    }
}

// Reading does not bring positions back onto the screen: -5 and 9000 arrive as they stand. Writing
// is different, as a negative position is stored as 0.
TEST_F(SettingsFileTest, StoredPositionsAreUsedAsTheyAre) {
    WriteAll(SettingsFilePath(), "[Setting]\nDecodeMode=2\nrTolumiWindow.left=-5\n"
                                 "rTolumiWindow.top=9000\nrDialogWindow.left=33\n");
    ReadSettings();
    EXPECT_EQ(GetBatchState().mode, ToWma);
    EXPECT_EQ(GetSettings().windowLeft, -5);
    EXPECT_EQ(GetSettings().windowTop, 9000);
    EXPECT_EQ(GetSettings().dialogLeft, 33);
}

TEST_F(SettingsFileTest, ABatchWritesItsKeysInOrderAndKeepsUnknownLines) {
    WriteAll(SettingsFilePath(), "[Other]\nfoo=bar\n[Setting]\nExtra=7\n");
    GetBatchState().mode = ToMp3;
    GetSettings().changeWavFormat = true;
    GetSettings().riff = false;
    GetSettings().wavFormat = 19;
    GetSettings().mp3Format = 3;
    GetSettings().wmaFormat = -2;
    GetSettings().dialogLeft = 40;
    GetSettings().dialogTop = 50;
    GetSettings().initialDir = "/srv/media/";
    // Writes the keys up to InitialDir; WriteWindowPosition below adds the two window keys, so the
    // order of the calls decides the order in the file that is checked further down.
    WriteBatchSettings();
    GetSettings().windowLeft = -30; // partly beyond the left edge
    GetSettings().windowTop = 300;
    WriteWindowPosition();

    const std::string text = ReadAll(SettingsFilePath());
    EXPECT_NE(text.find("foo=bar"), std::string::npos);
    EXPECT_NE(text.find("Extra=7"), std::string::npos);
    std::vector<std::string> keys = KeysInOrder(text);
    std::vector<std::string> setting;
    // Only keys under "[Setting]" are collected, which leaves out foo and the version key; Extra
    // is skipped because the file held it before the batch wrote anything.
    bool inSetting = false;
    for (const std::string& k : keys) {
        if (k.starts_with("["))
            inSetting = k == "[Setting]";
        else if (inSetting && k != "Extra")
            setting.push_back(k);
    }
    EXPECT_EQ(setting, (std::vector<std::string>{
                           "ChangeWavFormat", "Riff", "DecodeMode", "WavFormat", "Mp3Format",
                           "WmaFormat", "rDialogWindow.left", "rDialogWindow.top", "InitialDir",
                           "rTolumiWindow.left", "rTolumiWindow.top"}));
    EXPECT_NE(text.find("[Version]"), std::string::npos);
    EXPECT_NE(text.find("Version=4.10"), std::string::npos);

    // The globals are cleared so that the values checked next can only come from the file.
    GetSettings() = Settings{};
    GetBatchState().mode = ToWav;
    ReadSettings();
    EXPECT_EQ(GetBatchState().mode, ToMp3);
    EXPECT_TRUE(GetSettings().changeWavFormat);
    EXPECT_FALSE(GetSettings().riff);
    EXPECT_EQ(GetSettings().wavFormat, 19);
    EXPECT_EQ(GetSettings().mp3Format, 3);
    EXPECT_TRUE(GetSettings().mp3FormatStored);
    EXPECT_EQ(GetSettings().wmaFormat, 0); // negatives are written as "0"
    EXPECT_EQ(GetSettings().dialogLeft, 40);
    EXPECT_EQ(GetSettings().initialDir, "/srv/media/");
    // The -30 set above was stored as 0, so a window partly beyond the left edge comes back at the
    // edge.
    EXPECT_EQ(GetSettings().windowLeft, 0);
    EXPECT_EQ(GetSettings().windowTop, 300);
}

// SetUp leaves the folder empty; the key must still be written, with nothing between the equals
// sign and the line break.
TEST_F(SettingsFileTest, AnEmptyInitialDirIsWrittenEmpty) {
    WriteBatchSettings();
    EXPECT_NE(ReadAll(SettingsFilePath()).find("InitialDir=\n"), std::string::npos);
}

} // namespace
