/*
 * Keeps the state of dialog panels and their controls (buttons, combo boxes, trackbars) and gives
 * it a message interface. CreateDialogFromTemplate registers the panel and its items, has the
 * backend build the widgets and then sends WM_INITDIALOG. A message to a control is answered from
 * its state or changes it under the lock, after which the toolkit is told to refresh the widget.
 * User actions such as a click or a typed text change the state first and then notify the panel's
 * procedure, so the procedure reads the new values. One non-recursive lock guards the three
 * tables, so it is released before window texts are set, procedures run or the backend is called.
 */
#include "platform/win/dialog_controls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/com/ascii.h"
#include "platform/win/backend.h"
#include "platform/win/dialog_backend.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "platform/win/window_table.h"

namespace {

// The text is not here: it lives in the window record. `style` is the one given at creation;
// EnableWindow changes the record's copy alone. `curSel` is -1 or a valid index into `items`.
struct ControlState {
    HWND dialog = 0;
    int id = 0;
    std::string className; // upper-cased
    DWORD style = 0;
    int check = 0;
    std::vector<std::string> items;
    int curSel = -1;
    int rangeMin = 0, rangeMax = 100, lineSize = 1, pageSize = 20, position = 0;
};

// `messageResult` lasts until the next message to the panel, when PanelProc clears it.
struct DialogState {
    DLGPROC procedure = nullptr;
    std::vector<HWND> controls; // template order
    LRESULT messageResult = 0;
};

// Guards every control's and dialog's state; never held while a procedure or the toolkit runs.
std::mutex stateLock;
// A control's entry and its place in its dialog's list are added under one lock and removed under
// one lock, so looking up a listed handle with [] finds an entry and creates none.
std::map<HWND, ControlState> controls;
std::map<HWND, DialogState> dialogs;
// Holds pointers, not copies: a registered template must outlive its use here.
std::map<int, const DialogTemplate*> templates;

// The button type is a number in the masked bits, not a flag, so it is compared whole.
bool IsRadio(const ControlState& c) {
    return c.className == "BUTTON" && (c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
}

// Copies `text` into a caller's buffer of `size` bytes, NUL-terminated; answers the length.
LRESULT CopyOut(const std::string& text, WPARAM size, LPARAM buffer) {
    // The length answered is what was copied: "hello" into 4 bytes writes "hel" and a NUL and
    // answers 3.
    char* out = reinterpret_cast<char*>(buffer);
    if (!out || size == 0)
        return 0;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

// Call without the state lock: the toolkit reads the control back through ReadControl, which takes
// it.
void Sync(HWND control) {
    backend::SyncControlWidget(control);
}

// Type-ahead's rule: the first entry whose label begins with `typed`, blanks before either and
// the case of A-Z aside; -1 for none (and for nothing typed).
int EntryBeginning(const std::vector<std::string>& items, std::string_view typed) {
    const auto withoutBlanks = [](std::string_view text) {
        // An all-blank text finds nothing, and npos is cut to the size so that substr gives an
        // empty view instead of throwing.
        return text.substr(std::min(text.find_first_not_of(' '), text.size()));
    };
    typed = withoutBlanks(typed);
    if (typed.empty())
        return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string_view label = withoutBlanks(items[i]);
        // The size test keeps a longer typed text from matching a shorter label. With "32000",
        // "44100" and "48000", typing "4" gives 1 and "48" gives 2.
        if (label.size() >= typed.size() && EqualsNoCase(label.substr(0, typed.size()), typed))
            return static_cast<int>(i);
    }
    return -1;
}

// A query of the control's state; nullopt when `message` is no query. State lock held.
std::optional<LRESULT> Query(const ControlState& c, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read as signed, so an index of -1 passed through the unsigned wParam is refused and not
    // taken as a huge one.
    const auto index = static_cast<intptr_t>(wParam);
    const bool entry = index >= 0 && index < static_cast<intptr_t>(c.items.size());
    switch (message) {
    case BM_GETCHECK:
        return c.check;
    case CB_GETCOUNT:
        return static_cast<LRESULT>(c.items.size());
    case CB_GETCURSEL:
        return c.curSel;
    case CB_GETLBTEXT:
        // The message carries no buffer size, so the caller must provide the length from
        // CB_GETLBTEXTLEN plus one byte for the NUL.
        return entry ? CopyOut(c.items[index], c.items[index].size() + 1, lParam) : CB_ERR;
    case CB_GETLBTEXTLEN:
        return entry ? static_cast<LRESULT>(c.items[index].size()) : CB_ERR;
    case TBM_GETPOS:
        return c.position;
    case TBM_GETRANGEMIN:
        return c.rangeMin;
    case TBM_GETRANGEMAX:
        return c.rangeMax;
    case TBM_GETLINESIZE:
        return c.lineSize;
    case TBM_GETPAGESIZE:
        return c.pageSize;
    default:
        return std::nullopt;
    }
}

// A change of the control's state: its answer, and in `text` the field's new text where that
// follows; nullopt when `message` is none the control knows. State lock held.
std::optional<LRESULT> Change(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam,
                              std::optional<std::string>* text) {
    // std::clamp needs its lower bound not above its upper. With a reversed range such as 10 to 5
    // the upper is raised to 10, and the position becomes 10.
    const auto clampToRange = [&c](int position) {
        return std::clamp(position, c.rangeMin, std::max(c.rangeMin, c.rangeMax));
    };
    switch (message) {
    case BM_SETCHECK:
        // Touches this control alone; other radio buttons of its group keep their check, unlike in
        // ClickControl.
        c.check = static_cast<int>(wParam);
        return 0;
    case CB_ADDSTRING: {
        std::string item = lParam ? reinterpret_cast<const char*>(lParam) : "";
        // The search needs the entries in order already, which holds because a sorted box gets its
        // entries through this insertion alone. The order is by byte, so case counts, and an equal
        // entry goes after its equals.
        auto at = (c.style & CBS_SORT) ? std::upper_bound(c.items.begin(), c.items.end(), item)
                                       : c.items.end();
        const LRESULT added = at - c.items.begin();
        c.items.insert(at, std::move(item));
        // The selection stays on its entry: with entry 1 selected, an insertion at 0 or 1 moves it
        // to 2. With none selected, -1 is below every index and stays.
        if (c.curSel >= added)
            ++c.curSel;
        return added;
    }
    case CB_SETCURSEL: {
        const auto index = static_cast<intptr_t>(wParam);
        const bool entry = index >= 0 && index < static_cast<intptr_t>(c.items.size());
        // An index outside the list, -1 included, clears the selection and the field's text and
        // answers CB_ERR.
        c.curSel = entry ? static_cast<int>(index) : -1;
        *text = entry ? c.items[c.curSel] : std::string();
        return entry ? c.curSel : CB_ERR;
    }
    case CB_RESETCONTENT:
        c.items.clear();
        c.curSel = -1;
        *text = std::string();
        return 0;
    case TBM_SETRANGE:
        // Both ends are packed as 16-bit words; the signed cast restores negative ones, 0xFFF6
        // becoming -10. The position then follows the new range: 50 becomes 30 when the range is
        // set to 0 to 30.
        c.rangeMin = static_cast<int16_t>(LoWord(static_cast<uintptr_t>(lParam)));
        c.rangeMax = static_cast<int16_t>(HiWord(static_cast<uintptr_t>(lParam)));
        c.position = clampToRange(c.position);
        return 0;
    case TBM_SETPOS:
        c.position = clampToRange(static_cast<int>(lParam));
        return 0;
    case TBM_SETLINESIZE:
        // Answers the previous size, as TBM_SETPAGESIZE does below.
        return std::exchange(c.lineSize, static_cast<int>(lParam));
    case TBM_SETPAGESIZE:
        return std::exchange(c.pageSize, static_cast<int>(lParam));
    default:
        return std::nullopt;
    }
}

// The control's messages; safe on any thread (the state lock, then the toolkit told).
LRESULT ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // The text messages need no state lock, since the text belongs to the window record.
    case WM_SETTEXT:
        SetWindowText(control, lParam ? reinterpret_cast<const char*>(lParam) : "");
        return TRUE;
    case WM_GETTEXT:
        return CopyOut(GetWindowText(control), wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(GetWindowText(control).size());
    default:
        break;
    }
    std::optional<std::string> text;
    std::optional<LRESULT> result;
    {
        std::lock_guard lock(stateLock);
        auto it = controls.find(control);
        if (it == controls.end())
            return 0;
        // A query changes nothing, so it leaves here without a refresh of the widget.
        if (std::optional<LRESULT> answer = Query(it->second, message, wParam, lParam))
            return *answer;
        result = Change(it->second, message, wParam, lParam, &text);
    }
    if (!result)
        return 0;
    // The text is set before the refresh is asked for, so the widget picks up the new selection
    // and its text together.
    if (text)
        SetWindowText(control, *text);
    Sync(control);
    return *result;
}

LRESULT PanelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The procedure is copied out and called with the lock released, because it will usually call
    // functions such as GetDlgItem that take the lock. A dialog that is gone, or has no procedure,
    // answers 0.
    DLGPROC procedure = nullptr;
    {
        std::lock_guard lock(stateLock);
        auto it = dialogs.find(dialog);
        if (it == dialogs.end())
            return 0;
        procedure = it->second.procedure;
        it->second.messageResult = 0;
    }
    return procedure ? static_cast<LRESULT>(procedure(dialog, message, wParam, lParam)) : 0;
}

// The low word holds the control's id and the high word the notification: id 5 with notification 1
// gives 0x00010005. The panel's answer is dropped.
void SendCommand(HWND control, UINT notification) {
    HWND dialog = GetParent(control);
    if (dialog)
        SendMessage(dialog, WM_COMMAND,
                    static_cast<WPARAM>(MakeLong(static_cast<uint16_t>(GetDlgCtrlID(control)),
                                                 static_cast<uint16_t>(notification))),
                    control);
}

} // namespace

// Registering an id again replaces its template.
void RegisterDialogTemplate(int id, const DialogTemplate* dialogTemplate) {
    std::lock_guard lock(stateLock);
    templates[id] = dialogTemplate;
}

const DialogTemplate* FindDialogTemplate(int id) {
    std::lock_guard lock(stateLock);
    auto it = templates.find(id);
    return it == templates.end() ? nullptr : it->second;
}

// A control that is gone gives the defaults with `exists` false. The style and text are read after
// the lock is released, so they may be slightly newer than the rest.
ControlSnapshot ReadControl(HWND control) {
    ControlSnapshot s;
    {
        std::lock_guard lock(stateLock);
        auto it = controls.find(control);
        if (it == controls.end())
            return s;
        const ControlState& c = it->second;
        s.exists = true;
        s.id = c.id;
        s.className = c.className;
        s.check = c.check;
        s.items = c.items;
        s.curSel = c.curSel;
        s.rangeMin = c.rangeMin;
        s.rangeMax = c.rangeMax;
        s.lineSize = c.lineSize;
        s.pageSize = c.pageSize;
        s.position = c.position;
    }
    // The record's style is the current one, with WS_DISABLED as EnableWindow last left it.
    if (auto record = FindWindowRecord(control))
        s.style = record->style;
    s.text = GetWindowText(control);
    return s;
}

// Answers 0 off the UI thread. When the procedure first runs, for WM_INITDIALOG, the controls and
// their widgets exist, so it can find and fill them.
HWND CreateDialogFromTemplate(const DialogTemplate& t, HWND parent, DLGPROC procedure,
                              LPARAM initParam) {
    if (!backend::EnsureApplication() || !backend::IsUiThread())
        return 0;
    // Template positions and sizes are in dialog units, whose pixel size depends on the panel's
    // font.
    const DialogUnits units =
        backend::MeasureDialogUnits(t.fontFace ? t.fontFace : "", t.pointSize);
    auto panel = std::make_shared<WindowRecord>();
    panel->className = "#32770";
    panel->procedure = PanelProc;
    panel->style = t.style;
    panel->parent = parent;
    panel->clientWidth = units.X(t.cx);
    panel->clientHeight = units.Y(t.cy);
    const HWND handle = InsertWindowRecord(panel);
    {
        std::lock_guard lock(stateLock);
        dialogs[handle].procedure = procedure;
    }
    std::vector<backend::ControlView> views;
    for (const DialogItemTemplate& item : t.items) {
        auto record = std::make_shared<WindowRecord>();
        record->className = item.className;
        record->procedure = ControlProc;
        record->anyThread = true;
        // Items are made visible whether or not the template says so; a WS_DISABLED in the
        // template is kept.
        record->style = item.style | WS_CHILD | WS_VISIBLE;
        record->parent = handle;
        record->text = item.text ? item.text : "";
        // The far edges convert the sum, not two converted parts, so an item ending at unit 30 and
        // one starting there share the same pixel edge.
        record->frame = RECT{units.X(item.x), units.Y(item.y), units.X(item.x + item.cx),
                             units.Y(item.y + item.cy)};
        record->clientWidth = units.X(item.cx);
        record->clientHeight = units.Y(item.cy);
        const HWND control = InsertWindowRecord(record);
        ControlState state;
        state.dialog = handle;
        state.id = item.id;
        state.className = AsciiUpper(item.className);
        state.style = record->style;
        {
            std::lock_guard lock(stateLock);
            controls[control] = state;
            dialogs[handle].controls.push_back(control);
        }
        views.push_back(backend::ControlView{control, item.id, state.className, record->text,
                                             record->style, record->frame.left, record->frame.top,
                                             record->clientWidth, record->clientHeight});
    }
    backend::CreatePanelWidget(handle, parent, panel->clientWidth, panel->clientHeight,
                               t.fontFace ? t.fontFace : "", t.pointSize, views);
    // `initParam` reaches the procedure as lParam: for the open-file dialog, the request itself.
    PanelProc(handle, WM_INITDIALOG, 0, initParam);
    return handle;
}

// The state goes first, so a message still arriving from another thread finds no control and
// answers 0. The child handles are copied because their list is erased with the dialog. A second
// call returns at once.
void DestroyDialog(HWND dialog) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(stateLock);
        auto it = dialogs.find(dialog);
        if (it == dialogs.end())
            return;
        children = it->second.controls;
        for (HWND c : children)
            controls.erase(c);
        dialogs.erase(it);
    }
    for (HWND c : children)
        EraseWindowRecord(c);
    EraseWindowRecord(dialog);
    backend::DestroyPanelWidget(dialog);
}

// When ids repeat, the first in template order wins.
HWND GetDlgItem(HWND dialog, int id) {
    std::lock_guard lock(stateLock);
    auto it = dialogs.find(dialog);
    if (it == dialogs.end())
        return 0;
    for (HWND c : it->second.controls)
        if (controls[c].id == id)
            return c;
    return 0;
}

int GetDlgCtrlID(HWND control) {
    std::lock_guard lock(stateLock);
    auto it = controls.find(control);
    return it == controls.end() ? 0 : it->second.id;
}

HWND GetParent(HWND window) {
    auto record = FindWindowRecord(window);
    return record ? record->parent : 0;
}

// A missing control answers 0, which cannot be told from a control's own 0.
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wParam, lParam) : 0;
}

// The group is given by id range, not by WS_GROUP: 10 to 12 with `check` 11 checks 11 and clears
// 10 and 12. A `check` outside the range clears them all. The panel is not notified.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    std::vector<HWND> changed;
    {
        std::lock_guard lock(stateLock);
        auto it = dialogs.find(dialog);
        if (it == dialogs.end())
            return FALSE;
        for (HWND c : it->second.controls) {
            ControlState& s = controls[c];
            if (s.id >= first && s.id <= last) {
                s.check = s.id == check ? BST_CHECKED : BST_UNCHECKED;
                changed.push_back(c);
            }
        }
    }
    for (HWND c : changed)
        Sync(c);
    return TRUE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL SetDlgItemText(HWND dialog, int id, std::string_view text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

std::string GetDlgItemText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? GetWindowText(control) : std::string();
}

// Answers whether the window was disabled before the call, not whether the call succeeded; an
// unknown window also answers FALSE.
BOOL EnableWindow(HWND window, BOOL enable) {
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    const bool wasDisabled = record->style & WS_DISABLED;
    if (enable)
        record->style &= ~WS_DISABLED;
    else
        record->style |= WS_DISABLED;
    backend::EnableNativeWindow(window, enable);
    return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own style; a disabled parent does not count.
BOOL IsWindowEnabled(HWND window) {
    auto record = FindWindowRecord(window);
    return record && !(record->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    auto record = FindWindowRecord(window);
    return record && (record->style & WS_VISIBLE) ? TRUE : FALSE;
}

void SetDialogMessageResult(HWND dialog, LRESULT result) {
    std::lock_guard lock(stateLock);
    auto it = dialogs.find(dialog);
    if (it != dialogs.end())
        it->second.messageResult = result;
}

// Read it straight after the message it belongs to, since the next one to the panel clears it.
LRESULT DialogMessageResult(HWND dialog) {
    std::lock_guard lock(stateLock);
    auto it = dialogs.find(dialog);
    return it == dialogs.end() ? 0 : it->second.messageResult;
}

// A disabled or hidden control ignores the click. For a radio button the check moves before
// BN_CLICKED is sent, so the procedure already sees the new choice.
void ClickControl(HWND control) {
    if (!IsWindowEnabled(control) || !IsWindowVisible(control))
        return;
    std::vector<HWND> group;
    {
        std::lock_guard lock(stateLock);
        auto it = controls.find(control);
        if (it == controls.end())
            return;
        if (IsRadio(it->second)) {
            // The group: from the nearest WS_GROUP control at or before this one up to the next.
            const auto& order = dialogs[it->second.dialog].controls;
            auto at = std::find(order.begin(), order.end(), control);
            // For A (WS_GROUP), B, C, D (WS_GROUP), a click on C moves `begin` back to A and `end`
            // up to D, so A to C form the group. A clicked control that has WS_GROUP itself is
            // where `begin` stays.
            auto begin = at;
            while (begin != order.begin() && !(controls[*begin].style & WS_GROUP))
                --begin;
            auto end = at + 1;
            while (end != order.end() && !(controls[*end].style & WS_GROUP))
                ++end;
            for (auto c = begin; c != end; ++c)
                if (IsRadio(controls[*c])) {
                    controls[*c].check = *c == control ? BST_CHECKED : BST_UNCHECKED;
                    group.push_back(*c);
                }
        }
    }
    for (HWND c : group)
        Sync(c);
    SendCommand(control, BN_CLICKED);
}

// CB_SETCURSEL does not notify the panel, so CBN_SELCHANGE is sent here, even when the index was
// invalid and cleared the selection.
void ChooseComboEntry(HWND control, int index) {
    SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendCommand(control, CBN_SELCHANGE);
}

// Sets the selection directly, because CB_SETCURSEL would replace what was typed with the entry's
// label. With "128" and "192", typing "19" selects entry 1 while the field still shows "19". A
// text that matches nothing leaves the old selection.
void TypeComboText(HWND control, std::string_view text) {
    bool selected = false;
    {
        std::lock_guard lock(stateLock);
        auto it = controls.find(control);
        if (it == controls.end())
            return;
        ControlState& c = it->second;
        const int entry = EntryBeginning(c.items, text);
        selected = entry >= 0 && entry != c.curSel;
        if (selected)
            c.curSel = entry;
    }
    SetWindowText(control, text);
    if (selected)
        Sync(control);
    SendCommand(control, CBN_EDITCHANGE);
}

// Brings the field back to the selected entry's label: "19" typed with "192" selected becomes
// "192", and with no selection the field is emptied. Controls other than combo boxes are left
// alone.
void LeaveComboField(HWND control) {
    std::string label;
    {
        std::lock_guard lock(stateLock);
        auto it = controls.find(control);
        if (it == controls.end() || it->second.className != "COMBOBOX")
            return;
        const ControlState& c = it->second;
        if (c.curSel >= 0)
            label = c.items[c.curSel];
    }
    if (GetWindowText(control) != label)
        SetWindowText(control, label);
    Sync(control);
}

// The handles are gathered first because LeaveComboField takes the state lock itself.
void LeaveComboFields(HWND dialog) {
    std::vector<HWND> combos;
    {
        std::lock_guard lock(stateLock);
        auto it = dialogs.find(dialog);
        if (it == dialogs.end())
            return;
        for (HWND c : it->second.controls)
            if (controls[c].className == "COMBOBOX")
                combos.push_back(c);
    }
    for (HWND c : combos)
        LeaveComboField(c);
}

// The position is stored, and clamped to the range, before the panel hears of it. The message's
// high word is 0, so the procedure must ask the control for the position with TBM_GETPOS.
void ScrollTrackbar(HWND control, uint16_t code, int position) {
    SendMessage(control, TBM_SETPOS, TRUE, position);
    HWND dialog = GetParent(control);
    if (dialog)
        SendMessage(dialog, WM_HSCROLL, static_cast<WPARAM>(MakeLong(code, 0)), control);
}
