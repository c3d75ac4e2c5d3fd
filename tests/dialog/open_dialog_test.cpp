/*
 * Drives the open dialog the way a user would and checks what it leaves behind. RunDialog hands
 * the open dialog and its panel to a lambda, which clicks, types and then confirms or cancels.
 * After it returns, the tests read the shared settings, the batch state and the selection list.
 * Confirming writes all three, while cancelling, or selecting more than the list can hold, makes
 * RunDialog return false.
 */
#include "dialog/open_dialog.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dialog/file_info.h"
#include "dialog/preview.h"
#include "dialog_test_support.h"
#include "platform/win/window.h"

namespace {

namespace fs = std::filesystem;

// Gives each test three one-byte files in a folder named after the process id, so that test
// processes running side by side do not share it.
class OpenDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dir = fs::temp_directory_path() / ("open_dialog_" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            std::ofstream(dir / name) << "x";
    }
    void TearDown() override {
        DialogTest::TearDown();
        fs::remove_all(dir);
    }
    std::string Path(const char* name) { return (dir / name).string(); }
    fs::path dir;
};

// The list the dialog wrote and what the driver reads from it.
TEST_F(OpenDialogTest, SelectionListForOneAndSeveralFiles) {
    // n counts from 1, as SelectedPath does. The stored folder ends in a slash after a single file
    // but not after several.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        uint32_t count;
        uint32_t n;
        bool initialDirSlash;
    } cases[] = {
        {"one file", {"a.wav"}, 1, 1, true},
        {"three files, the second", {"a.wav", "c.wav", "b.wav"}, 3, 2, false},
        {"three files, the last", {"a.wav", "c.wav", "b.wav"}, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(Path(name.c_str()));
        ASSERT_TRUE(RunDialog([&](HWND dialog, HWND) { ConfirmDialogSelection(dialog, paths); }));
        EXPECT_EQ(SelectionCount(), c.count);
        EXPECT_EQ(GetBatchState().fileCount, c.count);
        EXPECT_EQ(GetBatchState().fileIndex, 1u);
        EXPECT_EQ(SelectedPath(c.n), paths[c.n - 1]) << "in the order the dialog wrote them";
        EXPECT_EQ(GetSettings().initialDir, dir.string() + (c.initialDirSlash ? "/" : ""));
        if (c.count > 1) {
            // Read as a C string, the list ends at its first zero byte, which leaves only the
            // first entry. With several files that is their common folder.
            EXPECT_EQ(std::string(SelectionList().data()), dir.string()) << "first the folder";
        }
    }
}

// The folder here is already a slash, so joining it to a name with another one would give //x.wav.
TEST_F(OpenDialogTest, RootFolderGetsNoSecondSlash) {
    ASSERT_TRUE(RunDialog([](HWND dialog, HWND) {
        ConfirmDialogSelection(dialog, {"/x.wav", "/y.wav"});
    }));
    EXPECT_EQ(SelectionCount(), 2u);
    EXPECT_EQ(SelectedPath(1), "/x.wav");
    EXPECT_EQ(SelectedPath(2), "/y.wav");
    EXPECT_EQ(GetSettings().initialDir, "/");
}

TEST_F(OpenDialogTest, FileOkStoresThePositionAndThePanelsChoices) {
    Settings& s = GetSettings();
    // The dialog must open at this position. The later move to 70, 50 shows that the position
    // stored is the one at the time of confirming.
    s.dialogLeft = 40;
    s.dialogTop = 30;
    s.initialDir = dir.string();
    HWND seenDialog = 0;
    ASSERT_TRUE(RunDialog([&](HWND dialog, HWND panel) {
        seenDialog = dialog;
        ASSERT_NE(panel, 0);
        EXPECT_EQ(GetParent(panel), dialog);
        RECT frame;
        ASSERT_TRUE(GetWindowRect(dialog, &frame));
        EXPECT_EQ(frame.left, 40);
        EXPECT_EQ(frame.top, 30);
        SetWindowPos(dialog, HWND_TOP, 70, 50, 0, 0, SWP_NOSIZE); // the user moves it
        ClickControl(GetDlgItem(panel, kRadioMp3));
        ClickControl(GetDlgItem(panel, kRadioRiffForm));
        const auto items = Items(panel, kMp3List);
        // The entry is looked up by its text, so the test does not depend on its place in the
        // list.
        const auto at = std::find(items.begin(), items.end(), "128Kbps 44100Hz ステレオ");
        ASSERT_NE(at, items.end());
        ChooseComboEntry(GetDlgItem(panel, kMp3List), static_cast<int>(at - items.begin()));
        ConfirmDialogSelection(dialog, {Path("b.wav")});
    }));
    const BatchState& batch = GetBatchState();
    EXPECT_EQ(batch.mode, ToMp3);
    // 128 kilobits a second are 128 * 125 = 16000 bytes a second.
    EXPECT_EQ(batch.targetBytesPerSec, 16000);
    EXPECT_EQ(batch.targetRate, 44100);
    EXPECT_EQ(batch.targetBits, 16);
    EXPECT_EQ(batch.targetChannels, 2);
    EXPECT_TRUE(s.riff);
    EXPECT_EQ(s.dialogLeft, 70);
    EXPECT_EQ(s.dialogTop, 50);
    EXPECT_EQ(s.initialDir, dir.string() + "/");
    EXPECT_EQ(DialogPanel(), 0) << "no panel once the dialog has closed";
    EXPECT_FALSE(IsWindow(seenDialog));
}

// What a quality list shows when the user confirms is what converts and what is stored.
TEST_F(OpenDialogTest, TypedQualityTextConvertsAsTheListShowsIt) {
    // Typed text picks the first entry that begins with it. "44,100 Hz , 16" fits entries 18 and
    // 19, mono and stereo, so 18 wins with 44100 * 2 = 88200 bytes a second. Without a match the
    // earlier choice stays: entry 13 at 64000, or the 56 Kbps one at 56 * 125 = 7000.
    struct Case {
        const char* what;
        DecodeMode mode;
        int list;
        const char* typed;
        int32_t rate, bytesPerSecond; // the target
        int32_t stored;               // the list's stored index; -1: any
    } cases[] = {
        {"a WAV text that names no entry keeps the chosen one", ToWav, kWavList, "96,000 Hz", 32000,
         64000, 13},
        {"a WAV text selects the entry it begins", ToWav, kWavList, "44,100 Hz , 16", 44100, 88200,
         18},
        {"an MP3 text selects the entry it begins", ToMp3, kMp3List, "128Kbps 44", 44100, 16000,
         -1},
        {"an MP3 text that names no entry keeps the chosen one", ToMp3, kMp3List,
         "999Kbps 44100Hz ステレオ", 22050, 7000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& s = GetSettings();
        s.changeWavFormat = true;
        s.wavFormat = 13; // 32000 Hz, 8 bits, stereo
        std::string shown;
        ASSERT_TRUE(RunDialog([&](HWND dialog, HWND panel) {
            ClickControl(GetDlgItem(panel, c.mode == ToWav ? kRadioWav : kRadioMp3));
            // A known entry is chosen first, so that text matching nothing has a choice to fall
            // back on. Its leading space is part of the label, which pads the bit rate to three
            // places.
            if (c.mode == ToMp3) {
                const auto items = Items(panel, kMp3List);
                const auto at = std::find(items.begin(), items.end(), " 56Kbps 22050Hz モノラル");
                ASSERT_NE(at, items.end());
                ChooseComboEntry(GetDlgItem(panel, kMp3List), static_cast<int>(at - items.begin()));
            }
            // Typing has to come after the choice, which would otherwise replace the text.
            TypeComboText(GetDlgItem(panel, c.list), c.typed);
            ConfirmDialogSelection(dialog, {Path("a.wav")});
        }));
        const BatchState& batch = GetBatchState();
        EXPECT_EQ(batch.targetRate, c.rate);
        EXPECT_EQ(batch.targetBytesPerSec, c.bytesPerSecond);
        // Only the WAV rows name a stored index; the MP3 rows are checked by rate and bytes per
        // second alone.
        if (c.stored >= 0) {
            EXPECT_EQ(s.wavFormat, c.stored);
        }
    }
}

// The values set beforehand are unlikely to arise by themselves, so finding them again shows that
// nothing was written. The click on the WMA button must not reach the batch either, and no message
// may appear.
TEST_F(OpenDialogTest, CancelLeavesEverythingAsItWas) {
    Settings& s = GetSettings();
    s.wavFormat = 5;
    s.initialDir = "/somewhere";
    GetBatchState().fileCount = 9;
    EXPECT_FALSE(RunDialog([](HWND dialog, HWND panel) {
        ClickControl(GetDlgItem(panel, kRadioWma));
        CancelDialog(dialog);
    }));
    EXPECT_EQ(GetBatchState().fileCount, 9u);
    EXPECT_EQ(GetBatchState().mode, ToWav);
    EXPECT_EQ(s.wavFormat, 5);
    EXPECT_EQ(s.initialDir, "/somewhere");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(OpenDialogTest, ManyJapaneseNamesFitAndASelectionBeyondTheListIsSaidSo) {
    // Forty names of twenty Japanese characters: far beyond 1024 bytes, well within the list.
    std::vector<std::string> paths;
    // Each character takes three bytes in UTF-8, so a name has 60 bytes before its number and
    // extension. Forty names come to about 2,600 bytes without the folder.
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "音";
    for (int i = 0; i < 40; ++i)
        paths.push_back(dir.string() + "/" + name + std::to_string(i) + ".wav");
    ASSERT_TRUE(RunDialog([&](HWND dialog, HWND) { ConfirmDialogSelection(dialog, paths); }));
    EXPECT_EQ(SelectionCount(), 40u);
    EXPECT_EQ(SelectedPath(40), paths.back());

    // Two thousand such names take over 130,000 bytes, more than the list holds. The selection is
    // then refused as a whole: RunDialog returns false as after a cancel, but exactly one error
    // box tells the user why.
    std::vector<std::string> huge;
    for (int i = 0; i < 2000; ++i)
        huge.push_back(dir.string() + "/" + name + std::to_string(i) + ".wav");
    EXPECT_FALSE(RunDialog([&](HWND dialog, HWND) { ConfirmDialogSelection(dialog, huge); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes.front().starts_with("エラー: ")) << boxes.front();
}

} // namespace
