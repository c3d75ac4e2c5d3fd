/*
 * Checks the settings panel in both directions: what its controls show for the choices held in the
 * shared Settings and BatchState, and what reading the panel writes back there. A test that needs
 * particular stored values sets them before OpenPanel, because the controls take their state from
 * them on opening. It then clicks or sets controls and compares either the controls themselves or
 * the shared state after ReadPanelChoices or ReadMp3Target. Tests that open the panel once per
 * table row destroy it and clear the fixture's handle before the next row.
 */
#include "dialog/settings_panel.h"

#include <regex>

#include "dialog/quality_lists.h"
#include "dialog_test_support.h"

namespace {

using SettingsPanelTest = DialogTest;

TEST_F(SettingsPanelTest, InitPanelShowsTheStoredChoices) {
    struct Case {
        const char* what;
        // Kept as a plain number and cast when stored, so that the last row can put in 7, a value
        // outside the four modes.
        uint32_t mode;
        bool changeWav, riff;
        int32_t wav, mp3, wma;
        int radio;          // checked mode radio
        const char* title;  // settings group
        // The WAV list has 24 entries and the WMA list 16, so 23 and 15 are the last valid indices
        // and the 24 and 16 of a later row are the first ones past the end.
        int wavSel, wmaSel; // -1: no selection
    } cases[] = {
        {"wav, set quality", ToWav, true, false, 19, 0, 3, 1000, " wav変換の設定 ", 19, 3},
        {"mp3, riff", ToMp3, false, true, 0, 2, 0, 1001, " mp3変換の設定 ", 0, 0},
        {"wma, last profile", ToWma, false, false, 23, 0, 15, 1002, " wma変換の設定 ", 23, 15},
        {"extract", ExtractAsIs, false, false, 0, 0, 0, 1003, " そのまま抽出 ", 0, 0},
        // The WAV and WMA lists show no selection; the MP3 list always has one (an index out of
        // it falls back to the first-run choice, see the test below).
        {"indices beyond the lists", ToWav, false, false, 24, 999, 16, 1000, " wav変換の設定 ", -1,
         -1},
        {"negative indices", ToWav, false, false, -1, -1, -1, 1000, " wav変換の設定 ", -1, -1},
        {"a stored mode of 7 opens as wav", 7, true, false, 0, 0, 0, 1000, " wav変換の設定 ", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& s = GetSettings();
        s.changeWavFormat = c.changeWav;
        s.riff = c.riff;
        s.wavFormat = c.wav;
        s.mp3Format = c.mp3;
        // Without this flag the stored MP3 index would be ignored in favour of the first-run
        // choice, and the 999 and -1 rows would no longer test an index out of range.
        s.mp3FormatStored = true;
        s.wmaFormat = c.wma;
        GetBatchState().mode = static_cast<DecodeMode>(c.mode);
        HWND p = OpenPanel();
        ASSERT_NE(p, 0);
        // Comparing both ways proves that one radio is checked and the other three are not.
        for (int id = 1000; id <= 1003; ++id)
            EXPECT_EQ(Checked(p, id), id == c.radio) << id;
        EXPECT_EQ(GetDlgItemText(p, kSettingsGroup), c.title);
        EXPECT_EQ(Checked(p, kRadioSetQuality), c.changeWav);
        EXPECT_EQ(Checked(p, kRadioKeepQuality), !c.changeWav);
        EXPECT_EQ(Checked(p, kRadioRiffForm), c.riff);
        EXPECT_EQ(Checked(p, kRadioMp3Form), !c.riff);
        EXPECT_EQ(Selected(p, kWavList), c.wavSel);
        EXPECT_EQ(Selected(p, kWmaList), c.wmaSel);
        EXPECT_GE(Selected(p, kMp3List), 0);
        EXPECT_EQ(Items(p, kWavList).size(), 24u);
        EXPECT_EQ(Items(p, kWmaList).front(), "V40 6.5Kbps (Voice Audio)");
        EXPECT_EQ(Items(p, kWmaList).size(), 16u);
        EXPECT_EQ(GetDlgItemText(p, kCodecGrade), "(Professional)");
        EXPECT_EQ(SendDlgItemMessage(p, kTrackbar, TBM_GETRANGEMAX, 0, 0), 100);
        EXPECT_EQ(SendDlgItemMessage(p, kTrackbar, TBM_GETLINESIZE, 0, 0), 10);
        EXPECT_EQ(SendDlgItemMessage(p, kTrackbar, TBM_GETPAGESIZE, 0, 0), 20);
        // The enabled state is checked in WAV mode alone. The first row has changeWav set and
        // expects an enabled list; the rows with bad indices have it clear and expect a disabled
        // one.
        if (c.radio == 1000) {
            EXPECT_EQ(Enabled(p, kWavList), c.changeWav) << "the list follows 音質を設定する";
        }
        DestroyDialog(p);
        panel = 0;
    }
}

// Walks one open panel through the four modes and checks after each switch which controls are
// visible. WAV comes last, so its controls must reappear after the other modes have hidden them.
TEST_F(SettingsPanelTest, ApplyModeShowsEachModesControls) {
    // S (shown) per mode: wav, mp3, wma, extract.
    struct Row {
        std::vector<int> ids;
        // Indexed by the numeric value of the mode, so the columns must stay in the order of the
        // DecodeMode values.
        bool shown[4];
    } rows[] = {
        {{kRadioKeepQuality, kRadioSetQuality, kWavList}, {true, false, false, false}},
        {{kRadioMp3Form, kRadioRiffForm, kMp3List, kCodecGrade}, {false, true, false, false}},
        {{kWmaList}, {false, false, true, false}},
        {{kNoteAdpcm, kNoteDivx, kNoteMpeg1, kNoteDvd}, {false, false, false, true}},
        {{kTrackbar, kPreviewButton}, {true, true, false, false}},
    };
    HWND p = OpenPanel();
    for (DecodeMode mode : {ToMp3, ToWma, ExtractAsIs, ToWav}) {
        // The radio ids follow the mode values: ToWma is 2, which gives 1000 + 2 = 1002.
        ClickControl(
            Item(p, kRadioWav + static_cast<int>(mode))); // through the hook, as the user does
        for (int id = 1000; id <= 1003; ++id)
            EXPECT_EQ(Checked(p, id), id == kRadioWav + static_cast<int>(mode));
        for (const Row& row : rows)
            for (int id : row.ids)
                EXPECT_EQ(Visible(p, id), row.shown[mode]) << "mode " << mode << " control " << id;
    }
}

TEST_F(SettingsPanelTest, QualityRadiosSwitchTheWavListAndModeChangesReevaluateIt) {
    HWND p = OpenPanel(); // defaults: 音質そのまま, list disabled
    EXPECT_FALSE(Enabled(p, kWavList));
    ClickControl(Item(p, kRadioSetQuality));
    EXPECT_TRUE(Enabled(p, kWavList));
    // Leaving WAV and coming back must not lose the enabled list, because the set-quality radio is
    // still checked.
    ClickControl(Item(p, kRadioMp3));
    ClickControl(Item(p, kRadioWav));
    EXPECT_TRUE(Enabled(p, kWavList));
    ClickControl(Item(p, kRadioKeepQuality));
    EXPECT_FALSE(Enabled(p, kWavList));
    ClickControl(Item(p, kRadioMp3));
    // CheckRadioButton moves the mark without sending a click, so no handler reacts to the change.
    // The list can become enabled only when the click on the WAV radio evaluates the quality
    // radios anew.
    CheckRadioButton(p, kRadioKeepQuality, kRadioSetQuality, kRadioSetQuality);
    ClickControl(Item(p, kRadioWav));
    EXPECT_TRUE(Enabled(p, kWavList)) << "switching back to wav looks at 音質そのまま again";
}

// Sets the controls, reads the panel and compares the stored choices and the target format. A
// target is expected in WAV mode with set quality checked; in the other rows all four target
// values must be 0, whatever the earlier row left there.
TEST_F(SettingsPanelTest, ReadPanelChoicesSetsModeChoicesAndTheWavTarget) {
    struct Case {
        const char* what;
        int mode;
        bool setQuality;
        int wav, wma; // -1: none selected
        bool riff;
        DecodeMode expectMode;
        int32_t rate;
        uint16_t bits, channels;
        // Bytes per second follow from the three values before it: 32000 Hz * 1 byte * 2 channels
        // = 64000, and 44100 * 2 * 2 = 176400.
        int32_t bytes;
        // Both indices are stored in whatever mode is chosen: the extract row still keeps 2 and 5.
        // A list without a selection is stored as 0, and in the last row the target is then that
        // of entry 0, 8000 Hz, 8 bits, mono.
        int32_t expectWav, expectWma;
    } cases[] = {
        {"wav index 13", ToWav, true, 13, 0, false, ToWav, 32000, 8, 2, 64000, 13, 0},
        {"wav index 19", ToWav, true, 19, 0, false, ToWav, 44100, 16, 2, 176400, 19, 0},
        {"keep quality: no target", ToWav, false, 19, 0, false, ToWav, 0, 0, 0, 0, 19, 0},
        {"wma without a selection stores 0", ToWma, false, 7, -1, true, ToWma, 0, 0, 0, 0, 7, 0},
        {"extract", ExtractAsIs, false, 2, 5, false, ExtractAsIs, 0, 0, 0, 0, 2, 5},
        {"wav list without a selection", ToWav, true, -1, 0, false, ToWav, 8000, 8, 1, 8000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND p = OpenPanel();
        // The choices of the other modes stay as they were set while those were shown.
        CheckRadioButton(p, kRadioKeepQuality, kRadioSetQuality,
                         c.setQuality ? kRadioSetQuality : kRadioKeepQuality);
        CheckRadioButton(p, kRadioMp3Form, kRadioRiffForm, c.riff ? kRadioRiffForm : kRadioMp3Form);
        ClickControl(Item(p, kRadioWav + c.mode));
        // An index of -1 clears the selection of a combo box. The lists are set after the mode
        // click, so they are the last thing changed before the panel is read.
        SendDlgItemMessage(p, kWavList, CB_SETCURSEL, static_cast<WPARAM>(c.wav), 0);
        SendDlgItemMessage(p, kWmaList, CB_SETCURSEL, static_cast<WPARAM>(c.wma), 0);
        ReadPanelChoices(p);
        const BatchState& batch = GetBatchState();
        const Settings& s = GetSettings();
        EXPECT_EQ(batch.mode, c.expectMode);
        EXPECT_EQ(s.changeWavFormat, c.setQuality);
        EXPECT_EQ(s.riff, c.riff);
        EXPECT_EQ(s.wavFormat, c.expectWav);
        EXPECT_EQ(s.wmaFormat, c.expectWma);
        EXPECT_EQ(batch.targetRate, c.rate);
        EXPECT_EQ(batch.targetBits, c.bits);
        EXPECT_EQ(batch.targetChannels, c.channels);
        EXPECT_EQ(batch.targetBytesPerSec, c.bytes);
        DestroyDialog(p);
        panel = 0;
    }
}

// The panel opens such a mode with the WAV radio checked, and reading it back must replace the 7
// in the batch state by a real mode.
TEST_F(SettingsPanelTest, AStoredModeOfSevenIsConfirmedAsWav) {
    GetBatchState().mode = static_cast<DecodeMode>(7);
    HWND p = OpenPanel();
    ReadPanelChoices(p);
    EXPECT_EQ(GetBatchState().mode, ToWav);
}

// The target is worked out from the text of the field, not from an index. Kilobits count as 1000
// bits: 128 * 1000 / 8 = 16000 bytes per second, and 56 gives 7000. Empty text yields zero rate
// and bytes, but still 16 bits and one channel.
TEST_F(SettingsPanelTest, ReadMp3TargetReadsTheListsText) {
    HWND p = OpenPanel();
    ClickControl(Item(p, kRadioMp3));
    const std::vector<std::string> items = Items(p, kMp3List);
    struct Case {
        const char* text;
        int32_t bytes, rate;
        uint16_t channels;
        bool typed; // not necessarily offered: typed into the field
    } cases[] = {
        {"128Kbps 44100Hz ステレオ", 16000, 44100, 2, false},
        {" 56Kbps 22050Hz モノラル", 7000, 22050, 1, true},
        {"", 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        if (!c.typed) {
            // The position is looked up by text because the entries come from the encoder; the
            // assertion below keeps an end iterator from being turned into an index.
            const auto at = std::find(items.begin(), items.end(), c.text);
            ASSERT_NE(at, items.end()) << c.text;
            ChooseComboEntry(Item(p, kMp3List), static_cast<int>(at - items.begin()));
        } else {
            TypeComboText(Item(p, kMp3List), c.text);
        }
        // The rows share one panel and one batch state, so each read has to overwrite the previous
        // target. The empty text must turn the 7000 and 22050 of the row before into zeros.
        ReadMp3Target(p);
        const BatchState& batch = GetBatchState();
        EXPECT_EQ(batch.targetBytesPerSec, c.bytes) << c.text;
        EXPECT_EQ(batch.targetRate, c.rate) << c.text;
        EXPECT_EQ(batch.targetBits, 16) << c.text;
        EXPECT_EQ(batch.targetChannels, c.channels) << c.text;
    }
}

TEST_F(SettingsPanelTest, Mp3ListHoldsTheEncodersFormatsSortedWithoutTwelveKilohertz) {
    HWND p = OpenPanel();
    const std::vector<std::string> items = Items(p, kMp3List);
    // An empty list would pass the sort check and the loop below without testing anything.
    ASSERT_GT(items.size(), 10u);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    // The bit rate is padded to three places and the sample rate to five. This padding makes text
    // order agree with number order: " 56Kbps" sorts before "128Kbps" because a space comes before
    // a digit.
    const std::regex form("[ 0-9]{2}[0-9]Kbps [ 0-9]{4}[0-9]Hz (ステレオ|モノラル)");
    for (const std::string& item : items) {
        EXPECT_TRUE(std::regex_match(item, form)) << item;
        EXPECT_EQ(item.find("12000Hz"), std::string::npos) << item;
        const Mp3Label l = ParseMp3Label(item);
        EXPECT_EQ(Mp3EntryText(l.kbps, l.rate, l.channels), item) << "reads back to itself";
    }
    EXPECT_NE(std::find(items.begin(), items.end(), "128Kbps 44100Hz ステレオ"), items.end());
    EXPECT_EQ(GetDlgItemText(p, kCodecGrade), "(Professional)");
}

TEST_F(SettingsPanelTest, AFirstRunStartsAtAMusicFormatAndAStoredIndexKeepsItsMeaning) {
    struct Case {
        const char* what;
        bool stored;
        int32_t index;
        // The first two rows share the index 15 and differ in the stored flag alone, which shows
        // that the flag decides whether the index counts.
        bool firstRunChoice; // else: the entry at `index`
    } cases[] = {
        {"no Mp3Format in the settings", false, 15, true},
        {"a stored 15", true, 15, false},
        {"a stored 0", true, 0, false},
        {"a stored -1 falls back as a missing one", true, -1, true},
        {"a stored 99999 falls back as a missing one", true, 99999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GetSettings().mp3Format = c.index;
        GetSettings().mp3FormatStored = c.stored;
        HWND p = OpenPanel();
        ASSERT_NE(p, 0);
        const std::vector<std::string> items = Items(p, kMp3List);
        // Index 15 must exist in the list, or the stored 15 would be a value out of range and fall
        // back like 99999.
        ASSERT_GT(items.size(), 15u);
        if (c.firstRunChoice) {
            EXPECT_EQ(GetDlgItemText(p, kMp3List), "128Kbps 44100Hz ステレオ");
            EXPECT_EQ(items[static_cast<size_t>(Selected(p, kMp3List))],
                      "128Kbps 44100Hz ステレオ");
        } else {
            EXPECT_EQ(Selected(p, kMp3List), c.index);
        }
        DestroyDialog(p);
        panel = 0;
    }
}

} // namespace
