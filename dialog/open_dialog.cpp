/*
 * Shows the multi-select open dialog with the settings panel hooked into it and turns the
 * confirmed choice into settings and batch state. RunOpenDialog clears the list, starts the
 * information thread and blocks in GetOpenFileName, which meanwhile calls OpenDialogHook with the
 * panel's messages. The CDN_FILEOK notification makes FileOk copy the choices while the panel
 * still exists. SelectionCount and SelectedPath decode the NUL-separated list, whose contents stay
 * until the next run clears them. The panel handle and the stop flag are atomic because the
 * information thread uses them too.
 */
#include "dialog/open_dialog.h"

#include <array>
#include <cstring>

#include "dialog/file_info.h"
#include "dialog/panel_template.h"
#include "dialog/preview.h"
#include "dialog/settings_panel.h"
#include "pipeline/batch_state.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/settings.h"
#include "platform/win/app.h"
#include "platform/win/common_dialog.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

std::atomic<bool> infoStop{false};

namespace {

std::array<char, kSelectionListSize> selectionList{};
std::atomic<HWND> panel{0};
HANDLE infoThread = 0;

// The first pair shows every file the program converts: the classic inputs, then today's
// containers and audio files, which every mode reads through the general source.
constexpr char kFilter[] =
    "メディアファイル(mpg m2p mpa avi mp2 mp3 wav vob cda asf wma wmv"
    " mp4 m4a m4v mov mkv mka webm ts m2ts mts flv flac ogg opus aac)\0"
    "*.mpg;*.m2p;*.mpa;*.avi;*.mpeg;*.mp2;*.mp3;*.wav;*.vob;*.cda;*.asf;*.wma;*.wmv;"
    "*.mp4;*.m4a;*.m4v;*.mov;*.mkv;*.mka;*.webm;*.ts;*.m2ts;*.mts;*.flv;*.flac;*.ogg;*.opus;"
    "*.aac\0"
    "すべてのファイル(*.*)\0"
    "*.*\0";

// The first string of the list, never reading past its end.
std::string FirstString() {
    const void* end = std::memchr(selectionList.data(), '\0', selectionList.size());
    const size_t length =
        end ? static_cast<const char*>(end) - selectionList.data() : selectionList.size();
    return std::string(selectionList.data(), length);
}

// Must run before the dialog closes, because the choices are read from live controls.
void FileOk() {
    const HWND p = panel.load();
    if (previewPlaying)
        TeardownPreview();
    Settings& settings = GetSettings();
    RECT frame;
    // The panel is a child of the dialog, so its parent's corner is saved; WM_INITDIALOG puts the
    // next dialog there.
    if (GetWindowRect(GetParent(p), &frame)) {
        settings.dialogLeft = frame.left;
        settings.dialogTop = frame.top;
    }
    ReadPanelChoices(p);
    BatchState& batch = GetBatchState();
    // SelectedPath branches on this count, so it has to be set before a path is asked for.
    batch.fileCount = SelectionCount();
    batch.fileIndex = 1;
    // A single file is listed with its full path, so the folder is cut out of it; with several
    // files the first string already is the folder.
    if (batch.fileCount == 1)
        settings.initialDir = DirectoryPart(FirstString());
    else
        settings.initialDir = FirstString();
    if (batch.mode == ToMp3)
        ReadMp3Target(p);
}

} // namespace

std::span<char, kSelectionListSize> SelectionList() {
    return selectionList;
}

HWND DialogPanel() {
    return panel.load();
}

uintptr_t OpenDialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The information thread starts before the dialog, so DialogPanel answers 0 until this
        // store.
        panel = window;
        const Settings& settings = GetSettings();
        // SWP_NOSIZE makes the two zero sizes ignored; only the position changes.
        SetWindowPos(GetParent(window), HWND_TOP, settings.dialogLeft, settings.dialogTop, 0, 0,
                     SWP_NOSIZE);
        InitPanel(window);
        return 0;
    }
    case WM_COMMAND:
        switch (LoWord(wParam)) {
        case kRadioWav:
            ApplyMode(window, ToWav);
            break;
        case kRadioMp3:
            ApplyMode(window, ToMp3);
            break;
        case kRadioWma:
            ApplyMode(window, ToWma);
            break;
        case kRadioExtract:
            ApplyMode(window, ExtractAsIs);
            break;
        case kRadioKeepQuality:
            EnableWindow(GetDlgItem(window, kWavList), FALSE);
            break;
        case kRadioSetQuality:
            EnableWindow(GetDlgItem(window, kWavList), TRUE);
            break;
        case kPreviewButton:
            // A failed start leaves the flag false, so the next press tries again instead of
            // stopping.
            if (!previewPlaying)
                StartPreview();
            else
                StopPreview();
            break;
        default:
            break;
        }
        return 0;
    case WM_HSCROLL:
        OnTrackbarScroll(LoWord(wParam));
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->code == CDN_FILEOK) {
            FileOk();
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

bool RunOpenDialog(HWND owner) {
    // An empty first string means no preset file name, and leftovers of an earlier selection can't
    // be counted.
    selectionList.fill('\0');
    static bool registered = false;
    if (!registered) {
        RegisterDialogTemplate(kPanelTemplateId, &kPanelTemplate);
        registered = true;
    }
    // A copy, because FileOk assigns the setting while the dialog still holds this pointer.
    const std::string initialDir = GetSettings().initialDir;
    OPENFILENAME request;
    request.lStructSize = OPENFILENAME_SIZE_VERSION_400;
    request.hwndOwner = owner;
    request.hInstance = GetModuleHandle(nullptr);
    request.lpstrFilter = kFilter;
    request.nFilterIndex = 0;
    request.lpstrFile = selectionList.data();
    request.nMaxFile = static_cast<DWORD>(selectionList.size());
    request.lpstrInitialDir = initialDir.c_str();
    request.lpstrTitle = "ファイルを選ぶ(Ctrlキー,Shiftキーで複数ファイル選択可)";
    request.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_ENABLETEMPLATE |
                    OFN_ENABLEHOOK | OFN_HIDEREADONLY;
    request.lpstrDefExt = "wav";
    request.lCustData = 0;
    request.lpfnHook = OpenDialogHook;
    request.lpTemplateName = MakeIntResource(kPanelTemplateId);

    // Cleared before the thread exists; a value left from the previous run would end the new
    // thread at once.
    infoStop = false;
    infoThread = CreateThread(nullptr, 0, InfoThreadProc, nullptr, 0, nullptr);
    const BOOL confirmed = GetOpenFileName(&request);
    panel = 0;
    infoStop = true;
    if (infoThread) {
        // The wait is bounded, so a slow probe can't hold up the caller for more than a second.
        WaitForSingleObject(infoThread, 1000);
        CloseHandle(infoThread);
        infoThread = 0;
    }
    // A plain cancel also returns FALSE, but with an extended error of 0, so it shows no box.
    if (!confirmed && CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
        MessageBox(0, "選んだファイルが多すぎます。\n一度に選ぶファイルを減らしてください。",
                   "エラー", MB_OK);
    return confirmed;
}

// Counts the NULs that have more text after them. "D:/m", "a.wav", "b.wav" has two such NULs,
// after the folder and after the first name, so the count is 2; the double NUL ends the scan. One
// full path, or an empty list, counts 0 and is answered as 1.
uint32_t SelectionCount() {
    uint32_t count = 0;
    for (size_t p = 0; p + 1 < selectionList.size(); ++p) {
        if (selectionList[p] != '\0')
            continue;
        if (selectionList[p + 1] == '\0')
            break;
        ++count;
    }
    return count ? count : 1;
}

std::string SelectedPath(uint32_t n) {
    const std::string folder = FirstString();
    if (GetBatchState().fileCount == 1)
        return folder;
    // The first name starts after the folder's NUL: for "D:/m" that is position 4 + 1 = 5. File 1
    // skips nothing, file 3 skips two names.
    size_t p = folder.size() + 1;
    for (uint32_t skip = 1; skip < n && p < selectionList.size(); ++skip) {
        const void* end = std::memchr(selectionList.data() + p, '\0', selectionList.size() - p);
        if (!end)
            return folder;
        p = static_cast<const char*>(end) - selectionList.data() + 1;
    }
    std::string name;
    if (p < selectionList.size()) {
        const char* start = selectionList.data() + p;
        const void* end = std::memchr(start, '\0', selectionList.size() - p);
        name.assign(start, end ? static_cast<const char*>(end)
                               : selectionList.data() + selectionList.size());
    }
    // A root folder already ends in a slash, so no second one is added.
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}
