#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/dialog_controls.h"
#include "platform/win/win_types.h"

// The open-file dialog: the toolkit's own file dialog (not the desktop's, so a child panel can
// sit to the right of its file list), extended by a template-built panel and a hook procedure
// that receives the panel's messages.

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

// The request's size without the fields later systems added.
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400 = 76;

inline constexpr const char* MakeIntResource(int id) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(id));
}

// The hook: receives the panel's messages; answers 0 unless the message says otherwise.
using LPOFNHOOKPROC = uintptr_t (*)(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

struct OPENFILENAME {
    DWORD lStructSize = 0;
    HWND hwndOwner = 0;
    HINSTANCE hInstance = 0;
    // Pairs of description and patterns ("*.mpg;*.mp3"), each NUL-terminated, ending in an
    // empty string.
    const char* lpstrFilter = nullptr;
    char* lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0; // 1-based; 0 selects the first pair
    // The selection: one file as its full path; several as the folder, NUL, each name and NUL,
    // and a final NUL. The folder ends in '/' only when it is the root.
    char* lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    char* lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr;
    DWORD Flags = 0;
    uint16_t nFileOffset = 0;
    uint16_t nFileExtension = 0;
    const char* lpstrDefExt = nullptr;
    LPARAM lCustData = 0;
    LPOFNHOOKPROC lpfnHook = nullptr;
    const char* lpTemplateName = nullptr; // MakeIntResource(id) of a registered template
};

struct NMHDR {
    HWND hwndFrom = 0;
    uintptr_t idFrom = 0;
    UINT code = 0;
};

struct OFNOTIFY {
    NMHDR hdr;
    OPENFILENAME* lpOFN = nullptr;
    char* pszFile = nullptr;
};

inline constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
inline constexpr UINT CDN_INITDONE = CDN_FIRST - 0;
inline constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
inline constexpr UINT CDN_FILEOK = CDN_FIRST - 5; // -606

// Messages to the dialog window (the panel's parent): wParam the buffer size, lParam the buffer.
// They answer the length with the NUL; a buffer that is too small gets as much as fits, NUL
// terminated. Any thread; never blocks, and a dialog that is gone answers 0 with an empty text.
inline constexpr UINT CDM_GETSPEC = WM_USER + 100;
inline constexpr UINT CDM_GETFILEPATH = WM_USER + 101;
inline constexpr UINT CDM_GETFOLDERPATH = WM_USER + 102;

// CommDlgExtendedError values.
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// Runs the dialog modally on the UI thread. TRUE when the user confirmed and the hook accepted
// (the selection is then in lpstrFile); FALSE on cancel or failure (CommDlgExtendedError says
// which, 0 for a cancel). At CDN_FILEOK the selection is already written; a hook that answers
// nonzero and has set a nonzero message result (SetDialogMessageResult) keeps the dialog open.
BOOL GetOpenFileName(OPENFILENAME* request);
DWORD CommDlgExtendedError();

// For tests and walk-throughs: called on the UI thread once each open-file dialog is shown,
// with the dialog window. Empty to stop.
void SetOpenDialogObserver(std::function<void(HWND dialog)> observer);

// As the user would, on the UI thread: make `path` the dialog's current file (what
// CDM_GETFILEPATH answers), and confirm a selection of existing files (one folder; the order is
// kept) or cancel. Confirming runs the same steps as the dialog's own button.
void SetDialogCurrentFile(HWND dialog, const std::string& path);
void ConfirmDialogSelection(HWND dialog, const std::vector<std::string>& paths);
void CancelDialog(HWND dialog);

// Writes a selection in the request's layout into `buffer`. False when it does not fit
// (`size` counts every byte, the final NULs among them).
bool WriteSelectionList(const std::vector<std::string>& paths, char* buffer, size_t size);
