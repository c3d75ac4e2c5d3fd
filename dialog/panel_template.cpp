/*
 * Holds the settings panel's layout as constant data, which RunOpenDialog registers before opening
 * the dialog. Controls for different output modes occupy the same area, and ApplyMode shows the
 * set that fits the chosen mode.
 */
#include "dialog/panel_template.h"

#include <array>

#include "platform/win/window.h"

namespace {

constexpr DWORD kGroupBox = BS_GROUPBOX;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON;
// CBS_DROPDOWN gives an editable field, so the text of a list can be something the user typed.
constexpr DWORD kCombo = CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP;

// WS_GROUP starts a radio group that runs to the next WS_GROUP, so the order of rows decides which
// buttons exclude one another. Of the three lists, 1013 alone has CBS_SORT: its indices follow the
// sorted text, not the order of insertion. A new row also needs the array size raised.
constexpr std::array<DialogItemTemplate, 23> kItems = {{
    {1119, "BUTTON", "", kGroupBox, 7, 7, 48, 146},
    {1006, "BUTTON", " 設定 ", kGroupBox, 58, 74, 112, 79},
    {1000, "BUTTON", "wavに変換", kRadio | WS_GROUP, 61, 12, 42, 10},
    {1001, "BUTTON", "mp3に変換", kRadio, 110, 12, 43, 10},
    {1002, "BUTTON", "wmaに変換", kRadio, 61, 23, 44, 10},
    {1003, "BUTTON", "そのまま抽出", kRadio, 110, 23, 50, 10},
    {IDC_STATIC, "BUTTON", " ファイル情報 ", kGroupBox, 59, 35, 111, 33},
    {1004, "STATIC", "-", SS_LEFT | WS_GROUP, 67, 58, 100, 9},
    {1005, "STATIC", "ファイル名", SS_LEFT | WS_GROUP, 67, 47, 101, 8},
    {1007, "BUTTON", "音質そのまま", kRadio | WS_GROUP, 67, 88, 55, 10},
    {1008, "BUTTON", "音質を設定する", kRadio, 67, 101, 62, 10},
    {1009, "COMBOBOX", "", kCombo, 64, 115, 102, 117},
    {1011, "BUTTON", "MP3形式で出力", kRadio | WS_GROUP, 67, 88, 62, 10},
    {1012, "BUTTON", "RIFF形式で出力", kRadio, 67, 101, 64, 10},
    {1013, "COMBOBOX", "", kCombo | CBS_SORT, 64, 115, 102, 125},
    {1014, "COMBOBOX", "", kCombo, 64, 115, 102, 115},
    {1019, "STATIC", "vob(DVD)->ac3", SS_LEFT | WS_GROUP, 69, 88, 47, 8},
    {1017, "STATIC", "avi(Div-X)->mp3", SS_LEFT | WS_GROUP, 68, 113, 50, 8},
    {1018, "STATIC", "mpg(MPEG-1)->mp2", SS_LEFT | WS_GROUP, 68, 101, 61, 8},
    {1016, "STATIC", "avi(ADPCM)->ADPCM", SS_LEFT | WS_GROUP, 68, 125, 67, 8},
    {1023, "STATIC", "MP3 Codec", SS_RIGHT | WS_GROUP, 113, 82, 54, 8},
    {1024, "msctls_trackbar32", "Slider1", TBS_BOTH | TBS_NOTICKS | TBS_ENABLESELRANGE | WS_TABSTOP,
     99, 135, 71, 15},
    {1025, "BUTTON", "プレビュー", BS_PUSHBUTTON | WS_TABSTOP, 64, 135, 36, 14},
}};

} // namespace

const DialogTemplate kPanelTemplate = {
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_SETFONT, 177, 160, "ＭＳ Ｐゴシック", 9, kItems,
};
