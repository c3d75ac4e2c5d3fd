/*
 * Moves the conversion choices between the stored settings, the batch record and the controls of
 * the open-file dialog's panel. Opening the panel fills the lists and selects the stored entries;
 * a mode change swaps which controls are visible. Reading it back writes the selections to the
 * settings and the target wave format to the batch. List positions serve as the stored values, so
 * the order in which entries are added matters.
 */
#include "dialog/settings_panel.h"

#include "dialog/panel_template.h"
#include "dialog/quality_lists.h"
#include "pipeline/graph_builders.h"
#include "pipeline/settings.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/window.h"

namespace {

const char* GroupTitle(DecodeMode mode) {
    switch (mode) {
    case ToWav:
        return " wav変換の設定 ";
    case ToMp3:
        return " mp3変換の設定 ";
    case ToWma:
        return " wma変換の設定 ";
    case ExtractAsIs:
        return " そのまま抽出 ";
    case ToFlac: // the command line's modes: the panel never shows them
    case ToOpus:
    case ToAac:
        break;
    }
    return "";
}

void Show(HWND panel, int id, bool show) {
    ShowWindow(GetDlgItem(panel, id), show ? SW_SHOW : SW_HIDE);
}

// CB_GETCURSEL answers -1 when no entry is selected; that becomes entry 0, so a negative index
// never reaches the settings.
int32_t SelectedIndex(HWND panel, int id) {
    const LRESULT index = SendDlgItemMessage(panel, id, CB_GETCURSEL, 0, 0);
    return index < 0 ? 0 : static_cast<int32_t>(index);
}

} // namespace

void InitPanel(HWND panel) {
    const Settings& settings = GetSettings();
    SendDlgItemMessage(panel, kTrackbar, TBM_SETRANGE, FALSE, MakeLong(0, 100));
    SendDlgItemMessage(panel, kTrackbar, TBM_SETLINESIZE, 0, 10);
    SendDlgItemMessage(panel, kTrackbar, TBM_SETPAGESIZE, 0, 20);

    CheckRadioButton(panel, kRadioKeepQuality, kRadioSetQuality,
                     settings.changeWavFormat ? kRadioSetQuality : kRadioKeepQuality);
    CheckRadioButton(panel, kRadioMp3Form, kRadioRiffForm,
                     settings.riff ? kRadioRiffForm : kRadioMp3Form);

    for (const WmaProfile& profile : WmaProfileList) {
        const std::string label(profile.label);
        SendDlgItemMessage(panel, kWmaList, CB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(label.c_str()));
    }
    SendDlgItemMessage(panel, kWmaList, CB_SETCURSEL, static_cast<WPARAM>(settings.wmaFormat), 0);
    // Position must equal the index WavEntryFormat takes. Position 19, for example, means 44100 Hz
    // (19 div 4 = 4), 16 bits (bit 1 set) and stereo (bit 0 set).
    for (const char* label : kWavFormatLabels)
        SendDlgItemMessage(panel, kWavList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    SendDlgItemMessage(panel, kWavList, CB_SETCURSEL, static_cast<WPARAM>(settings.wavFormat), 0);

    const DecodeMode mode = GetBatchState().mode;
    // Runs after the quality radios are set, because ApplyMode reads them to enable the WAV list.
    // Modes above ExtractAsIs have no radio here and open as WAV.
    ApplyMode(panel, mode > ExtractAsIs ? ToWav : mode);

    const std::string grade = FillMp3List(panel);
    std::vector<std::string> entries;
    const auto count = SendDlgItemMessage(panel, kMp3List, CB_GETCOUNT, 0, 0);
    // Entries are read back from the control so that the index found below is a position in the
    // list as the control holds it. CB_GETLBTEXT takes no buffer size: each entry must fit in 63
    // bytes plus the terminator.
    for (LRESULT i = 0; i < count; ++i) {
        char text[64] = {};
        SendDlgItemMessage(panel, kMp3List, CB_GETLBTEXT, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(text));
        entries.emplace_back(text);
    }
    const int32_t mp3Index = StartMp3Index(entries, settings.mp3FormatStored, settings.mp3Format);
    SendDlgItemMessage(panel, kMp3List, CB_SETCURSEL, static_cast<WPARAM>(mp3Index), 0);
    SetDlgItemText(panel, kCodecGrade, grade);
}

// Appends without clearing the list, so a second call would show each format twice. COM must be
// initialised on this thread.
std::string FillMp3List(HWND panel) {
    const Mp3Offers offers = EnumerateMp3Offers();
    for (const std::string& entry : offers.entries)
        SendDlgItemMessage(panel, kMp3List, CB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(entry.c_str()));
    return offers.grade;
}

void ApplyMode(HWND panel, DecodeMode mode) {
    // Relies on the four radio identifiers following DecodeMode's order without gaps: ExtractAsIs
    // (3) gives kRadioWav + 3, which must be kRadioExtract.
    CheckRadioButton(panel, kRadioWav, kRadioExtract, kRadioWav + static_cast<int>(mode));
    SetDlgItemText(panel, kSettingsGroup, GroupTitle(mode));
    const bool wav = mode == ToWav, mp3 = mode == ToMp3, wma = mode == ToWma,
               extract = mode == ExtractAsIs;
    for (int id : {int{kRadioKeepQuality}, int{kRadioSetQuality}, int{kWavList}})
        Show(panel, id, wav);
    for (int id : {int{kRadioMp3Form}, int{kRadioRiffForm}, int{kMp3List}, int{kCodecGrade}})
        Show(panel, id, mp3);
    Show(panel, kWmaList, wma);
    for (int id : {int{kNoteAdpcm}, int{kNoteDivx}, int{kNoteMpeg1}, int{kNoteDvd}})
        Show(panel, id, extract);
    for (int id : {int{kTrackbar}, int{kPreviewButton}})
        Show(panel, id, wav || mp3);
    // The WAV list accepts input only while the decoded quality is not being kept.
    if (wav)
        EnableWindow(GetDlgItem(panel, kWavList),
                     IsDlgButtonChecked(panel, kRadioKeepQuality) != BST_CHECKED);
}

void ReadPanelChoices(HWND panel) {
    BatchState& batch = GetBatchState();
    Settings& settings = GetSettings();
    if (IsDlgButtonChecked(panel, kRadioWav) == BST_CHECKED)
        batch.mode = ToWav;
    else if (IsDlgButtonChecked(panel, kRadioMp3) == BST_CHECKED)
        batch.mode = ToMp3;
    else if (IsDlgButtonChecked(panel, kRadioWma) == BST_CHECKED)
        batch.mode = ToWma;
    else
        batch.mode = ExtractAsIs;
    settings.changeWavFormat = IsDlgButtonChecked(panel, kRadioKeepQuality) != BST_CHECKED;
    settings.wavFormat = SelectedIndex(panel, kWavList);
    // Text typed into the MP3 field may match no entry and is then stored as 0; Mp3ListChoice
    // reads the text itself instead.
    settings.mp3Format = SelectedIndex(panel, kMp3List);
    // From now on StartMp3Index honours the index rather than making the first-run choice.
    settings.mp3FormatStored = true;
    settings.wmaFormat = SelectedIndex(panel, kWmaList);
    settings.riff = IsDlgButtonChecked(panel, kRadioMp3Form) != BST_CHECKED;
    // Done in every mode. ReadMp3Target writes the same batch fields, so for MP3 it has to run
    // after this function.
    SetWavTarget(batch, settings.changeWavFormat, settings.wavFormat);
}

QualityChoice Mp3ListChoice(HWND panel) {
    char text[64] = {}; // the edit field of the MP3 list, at most 63 characters
    SendDlgItemMessage(panel, kMp3List, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return Mp3EntryChoice(text);
}

void ReadMp3Target(HWND panel) {
    SetTargetFormat(GetBatchState(), Mp3ListChoice(panel));
}
