#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// Dialog templates and the child controls built from them (buttons, radios, group boxes, static
// texts, combo boxes, the trackbar). A control is a window: IsWindow, ShowWindow, SetWindowText
// and GetWindowText apply to it. Its state lives here, not in the toolkit: every operation below
// may be called from any thread, answers at once and never waits for the UI thread; the widget
// follows on the UI thread's next turn. What the user does to a widget reaches the dialog's
// procedure on the UI thread as WM_COMMAND or WM_HSCROLL, as the dialog manager sends them.

inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_SETFONT = 0x00000040;

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr DWORD TBS_BOTH = 0x8;
inline constexpr DWORD TBS_NOTICKS = 0x10;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x20;

inline constexpr int IDC_STATIC = 65535; // a control without an identifier

// One control of a template; positions in dialog units.
struct DialogItemTemplate {
    int id;
    const char* className; // "BUTTON", "STATIC", "COMBOBOX", "msctls_trackbar32"
    const char* text;
    DWORD style; // WS_CHILD | WS_VISIBLE are implied
    int x, y, cx, cy;
};

struct DialogTemplate {
    DWORD style;
    int cx, cy; // dialog units
    const char* fontFace;
    int pointSize;
    std::span<const DialogItemTemplate> items;
};

// The program's dialog templates by resource id (a resource of the program's own module).
void RegisterDialogTemplate(int id, const DialogTemplate* dialogTemplate);
const DialogTemplate* FindDialogTemplate(int id);

// Dialog units to pixels for a template's font: horizontal units are a quarter of the font's
// average character width, vertical units an eighth of its height.
struct DialogUnits {
    int baseX = 6;
    int baseY = 12;
    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }
};

// The procedure of a dialog: TRUE when it handled the message. For a child panel of the
// open-file dialog it is the hook.
using DLGPROC = uintptr_t (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Control messages, with their standard values.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr UINT BN_CLICKED = 0;

inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_EDITCHANGE = 5;

inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;

// WM_HSCROLL codes of a trackbar (low word of wParam).
inline constexpr uint16_t TB_LINEUP = 0;
inline constexpr uint16_t TB_LINEDOWN = 1;
inline constexpr uint16_t TB_PAGEUP = 2;
inline constexpr uint16_t TB_PAGEDOWN = 3;
inline constexpr uint16_t TB_THUMBPOSITION = 4;
inline constexpr uint16_t TB_THUMBTRACK = 5;
inline constexpr uint16_t TB_TOP = 6;
inline constexpr uint16_t TB_BOTTOM = 7;
inline constexpr uint16_t TB_ENDTRACK = 8;

inline constexpr LPARAM MakeLong(uint16_t low, uint16_t high) {
    return static_cast<LPARAM>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}

// Creates a child dialog from a template inside `parent` (a window of this layer, or 0 for none)
// and sends it WM_INITDIALOG with `initParam`. UI thread. 0 on failure.
HWND CreateDialogFromTemplate(const DialogTemplate& dialogTemplate, HWND parent, DLGPROC procedure,
                              LPARAM initParam);
// Removes the dialog and its controls. UI thread.
void DestroyDialog(HWND dialog);

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
// Sends the message to the control with that id; 0 when there is none.
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL SetDlgItemText(HWND dialog, int id, std::string_view text);
std::string GetDlgItemText(HWND dialog, int id);
// Answers whether the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL IsWindowVisible(HWND window);
// The message result a dialog procedure leaves for the message it is handling (DWLP_MSGRESULT).
void SetDialogMessageResult(HWND dialog, LRESULT result);
LRESULT DialogMessageResult(HWND dialog);

// As the user would (a hidden or disabled control takes no clicks): a click on a button or
// radio (an auto radio checks itself and clears the others of its group, then the dialog gets
// WM_COMMAND BN_CLICKED), choosing a combo entry (CBN_SELCHANGE), typing into a combo's field
// (CBN_EDITCHANGE), leaving a combo's field, and moving a trackbar (the position set, then
// WM_HSCROLL with the code). The toolkit's widgets call these; tests may too. UI thread.
//
// A combo's field shows what the combo gives: typed text that begins an entry's label (blanks
// before either and the case of A-Z aside) selects the first such entry, as type-ahead does;
// text that begins none keeps the selection; and leaving the field, or confirming the dialog
// it is in, shows the selected entry's label again (empty without one).
void ClickControl(HWND control);
void ChooseComboEntry(HWND control, int index);
void TypeComboText(HWND control, std::string_view text);
void LeaveComboField(HWND control);
void LeaveComboFields(HWND dialog); // every combo of the dialog
void ScrollTrackbar(HWND control, uint16_t code, int position);
