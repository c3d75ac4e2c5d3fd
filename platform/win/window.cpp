/*
 * Keeps the tables of window classes and top-level windows, and passes what is to be seen on to
 * the backend. CreateWindowEx looks up the class, fills a WindowRecord with its size, text and
 * drawing surface, enters it in the table, has the native window made and then sends WM_CREATE.
 * Later calls find the record by handle, and those that change a window update the record as well
 * as the native window; ShowWindow and SetWindowPos hand the native part to the UI thread when
 * called from another. DestroyWindow sends the closing messages before it removes either. The
 * last-error value and the shared icons are kept here too.
 */
#include "platform/win/window.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/ascii.h"
#include "platform/win/backend.h"
#include "platform/win/message.h"
#include "platform/win/resource.h"
#include "platform/win/window_table.h"

namespace {

// The frame this layer reserves around a client area: a caption bar and a thin border, the
// metrics of a classic fixed dialog frame.
constexpr int kBorder = 3;
constexpr int kCaption = 19;

// `name` owns the class name as it was registered, while the map key is its lower-cased form.
// `icon` starts as the description's hIcon and is the one SetClassLongPtr replaces, so read the
// current icon from here and not from the description.
struct ClassRecord {
    WNDCLASS description;
    std::string name;
    HICON icon = nullptr;
};

// Guards both maps, nextHandle, and the frame and text of records in the table. It is not
// recursive: release it before calling a window procedure or the backend, since a procedure may
// call straight back into functions that take it.
std::mutex tableLock;
std::map<std::string, ClassRecord> classes; // by lower-cased name
std::map<HWND, std::shared_ptr<WindowRecord>> windows;
// Starts above the value GetDesktopWindow answers, so no window shares the desktop's handle.
HWND nextHandle = 0x10010;

thread_local DWORD lastError = ERROR_SUCCESS;

// Gives the frame's width on each side for a style. With a full caption that is 3 left, right and
// bottom and 3 + 19 = 22 on top; with none of the border styles it is 0 all round.
void Frame(DWORD style, int* left, int* top, int* right, int* bottom) {
    *left = *top = *right = *bottom = 0;
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        *left = *right = *bottom = kBorder;
        *top = kBorder;
    }
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together. Either one alone gives the border without
    // the caption bar, so the test compares the whole mask.
    if ((style & WS_CAPTION) == WS_CAPTION)
        *top += kCaption;
}

} // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

// The caller shares ownership, so the record stays usable even if the window is erased from the
// table meanwhile.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window) {
    std::lock_guard lock(tableLock);
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second;
}

// For records built elsewhere: they draw handles from the same counter as CreateWindowEx, so one
// lookup serves both.
HWND InsertWindowRecord(std::shared_ptr<WindowRecord> record) {
    std::lock_guard lock(tableLock);
    record->handle = nextHandle;
    nextHandle += 4;
    windows.emplace(record->handle, record);
    return record->handle;
}

void EraseWindowRecord(HWND window) {
    std::lock_guard lock(tableLock);
    windows.erase(window);
}

ATOM RegisterClass(const WNDCLASS& windowClass) {
    if (!windowClass.lpszClassName || !windowClass.lpfnWndProc)
        return 0;
    std::lock_guard lock(tableLock);
    // Names differing only in ASCII case are the same class: "Main" and "MAIN" collide, and the
    // second registration answers 0.
    std::string key = AsciiLower(windowClass.lpszClassName);
    if (classes.count(key))
        return 0;
    ClassRecord record{windowClass, windowClass.lpszClassName, windowClass.hIcon};
    // The caller's string need not outlive this call, so the pointer is dropped and the copy in
    // `name` stands for it.
    record.description.lpszClassName = nullptr;
    classes.emplace(key, record);
    // Counted after the insertion, so the first class gets 0xC001 and a success is never 0.
    return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClass(std::string_view className, HINSTANCE) {
    std::lock_guard lock(tableLock);
    std::string key = AsciiLower(className);
    for (auto& [handle, record] : windows)
        if (AsciiLower(record->className) == key)
            return FALSE; // still in use
    return classes.erase(key) ? TRUE : FALSE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// Grows the rectangle by the frame. For a captioned style without a menu, {0, 0, 320, 240} becomes
// {-3, -22, 323, 243}, which is 326 by 265; CreateWindowEx takes 6 and 25 off again and arrives at
// 320 by 240. A menu adds another 19 on top.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD) {
    if (!rect)
        return FALSE;
    int l, t, r, b;
    Frame(style, &l, &t, &r, &b);
    rect->left -= l;
    rect->top -= t + (menu ? kCaption : 0);
    rect->right += r;
    rect->bottom += b;
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, std::string_view className, std::string_view windowName,
                    DWORD style, int x, int y, int width, int height, HWND, intptr_t, HINSTANCE,
                    void*) {
    if (!backend::EnsureApplication() || !backend::IsUiThread())
        return 0;
    auto record = std::make_shared<WindowRecord>();
    HBRUSH background = nullptr;
    {
        std::lock_guard lock(tableLock);
        auto it = classes.find(AsciiLower(className));
        if (it == classes.end())
            return 0;
        record->handle = nextHandle;
        nextHandle += 4;
        record->className = it->second.name;
        record->procedure = it->second.description.lpfnWndProc;
        background = it->second.description.hbrBackground;
    }
    int l, t, r, b;
    Frame(style, &l, &t, &r, &b);
    // A default x sets y too, and a default width sets the height too, whatever was passed for
    // them. The default 320 by 240 is the outer size: with a caption the client area is 314 by
    // 215.
    if (x == CW_USEDEFAULT)
        x = y = 64;
    if (width == CW_USEDEFAULT)
        width = 320, height = 240;
    record->style = style;
    record->exStyle = exStyle;
    record->frame = RECT{x, y, x + width, y + height};
    // At least one pixel each way, so the surface is never empty or negative: a width of 4 inside
    // a frame of 6 would give -2 and becomes 1.
    record->clientWidth = std::max(1, width - l - r);
    record->clientHeight = std::max(1, height - t - b);
    record->text = std::string(windowName);
    record->surface = std::make_shared<Bitmap>(record->clientWidth, record->clientHeight, 32);
    record->surface->window = record->handle;
    // White, unless the class has a brush with a colour of its own.
    uint32_t fill = 0xFFFFFF;
    if (background && !background->null)
        fill = ToPixel(background->color);
    std::fill(record->surface->pixels.begin(), record->surface->pixels.end(), fill);
    {
        // The record enters the table only once it is filled in, so other threads cannot find it
        // half made, but before the native window and WM_CREATE, whose handling may look the
        // handle up.
        std::lock_guard lock(tableLock);
        windows.emplace(record->handle, record);
    }

    backend::NativeWindowSpec request;
    request.window = record->handle;
    request.x = x;
    request.y = y;
    request.clientWidth = record->clientWidth;
    request.clientHeight = record->clientHeight;
    request.title = record->text;
    request.systemMenu = style & WS_SYSMENU;
    request.resizable = style & WS_THICKFRAME;
    request.minimizeBox = style & WS_MINIMIZEBOX;
    request.maximizeBox = style & WS_MAXIMIZEBOX;
    request.topmost = exStyle & WS_EX_TOPMOST;
    backend::CreateNativeWindow(request);
    HICON icon = nullptr;
    {
        std::lock_guard lock(tableLock);
        icon = classes[AsciiLower(className)].icon;
    }
    if (icon)
        backend::SetNativeIcon(record->handle, icon);

    // An answer of -1 refuses the window; it is then destroyed in the usual way, so the procedure
    // still gets WM_DESTROY and WM_NCDESTROY. Both message parameters are 0: the creation pointer
    // given by the caller is not passed on.
    if (CallWindowProcedure(record->procedure, record->handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(record->handle);
        return 0;
    }
    if (style & WS_VISIBLE)
        ShowWindow(record->handle, SW_SHOW);
    return record->handle;
}

BOOL ShowWindow(HWND window, int command) {
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    // Taken before the style changes, because the result tells whether the window was visible
    // before, not whether the call worked.
    bool wasVisible = record->style & WS_VISIBLE;
    if (command == SW_HIDE)
        record->style &= ~WS_VISIBLE;
    else
        record->style |= WS_VISIBLE;
    if (backend::IsUiThread())
        backend::ShowNativeWindow(window, command);
    else
        backend::RunOnUiThread([window, command] { backend::ShowNativeWindow(window, command); });
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
    if (!FindWindowRecord(window))
        return FALSE;
    backend::RepaintNativeWindow(window);
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    // Captures by value, as it may run on the UI thread after this call has returned.
    auto apply = [window, insertAfter, x, y, flags] {
        if (!(flags & SWP_NOMOVE))
            backend::MoveNativeWindow(window, x, y);
        // Only the two topmost values change the native order; any other insertAfter is ignored.
        if (!(flags & SWP_NOZORDER) &&
            (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
            backend::SetNativeTopmost(window, insertAfter == HWND_TOPMOST);
        if (flags & SWP_SHOWWINDOW)
            backend::ShowNativeWindow(window, SW_SHOW);
    };
    // The record moves at once, before the UI thread may have got to the native window, and keeps
    // its size: {10, 10, 330, 250} moved to 50, 60 becomes {50, 60, 370, 300}.
    if (!(flags & SWP_NOMOVE)) {
        std::lock_guard lock(tableLock);
        LONG w = record->frame.right - record->frame.left;
        LONG h = record->frame.bottom - record->frame.top;
        record->frame = RECT{x, y, x + w, y + h};
    }
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOPMOST)
        record->exStyle |= WS_EX_TOPMOST;
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_NOTOPMOST)
        record->exStyle &= ~WS_EX_TOPMOST;
    (void)cx;
    (void)cy; // the windows here keep their size
    if (backend::IsUiThread())
        apply();
    else
        backend::RunOnUiThread(apply);
    return TRUE;
}

BOOL SetWindowText(HWND window, std::string_view text) {
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    std::string copy(text);
    {
        // Stored before the native title is set, so GetWindowText answers the new text straight
        // away.
        std::lock_guard lock(tableLock);
        record->text = copy;
    }
    backend::SetNativeTitle(window, copy);
    return TRUE;
}

std::string GetWindowText(HWND window) {
    auto record = FindWindowRecord(window);
    if (!record)
        return {};
    std::lock_guard lock(tableLock);
    return record->text;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (!rect)
        return FALSE;
    // The desktop has no record, so it must be answered before the lookup, which would fail.
    if (window == GetDesktopWindow()) {
        int w = 0, h = 0;
        backend::ScreenSize(&w, &h);
        *rect = RECT{0, 0, w, h};
        return TRUE;
    }
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    RECT native;
    // On the UI thread the native position refreshes the record, which picks up moves made by the
    // user. Other threads get the frame last stored. The inner lock ends with its block, before
    // the mutex is taken again below.
    if (backend::IsUiThread() && backend::NativeFrameRect(window, &native)) {
        std::lock_guard lock(tableLock);
        record->frame = native;
    }
    std::lock_guard lock(tableLock);
    *rect = record->frame;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    auto record = FindWindowRecord(window);
    if (!record || !rect)
        return FALSE;
    *rect = RECT{0, 0, record->clientWidth, record->clientHeight};
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return FindWindowRecord(window) ? TRUE : FALSE;
}

// Answers FALSE on any thread but the UI thread, even for a minimized window.
BOOL IsIconic(HWND window) {
    return FindWindowRecord(window) && backend::IsUiThread() && backend::NativeIsMinimized(window)
               ? TRUE
               : FALSE;
}

BOOL DestroyWindow(HWND window) {
    auto record = FindWindowRecord(window);
    if (!record)
        return FALSE;
    if (!backend::IsUiThread())
        return FALSE;
    RECT native;
    // Stores the final position, so the record holds it while the closing messages are handled.
    if (backend::NativeFrameRect(window, &native)) {
        std::lock_guard lock(tableLock);
        record->frame = native;
    }
    // The procedure sees WM_DESTROY while the window still answers for its position and caption.
    CallWindowProcedure(record->procedure, window, WM_DESTROY, 0, 0);
    CallWindowProcedure(record->procedure, window, WM_NCDESTROY, 0, 0);
    // The table entry goes last, so the handle still resolves during both messages and while the
    // native window is taken down. `record` keeps the data alive until this returns.
    backend::DestroyNativeWindow(window);
    std::lock_guard lock(tableLock);
    windows.erase(window);
    return TRUE;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return 0;
}

HWND GetDesktopWindow() {
    return 0x10000;
}

LONG_PTR SetClassLongPtr(HWND window, int index, LONG_PTR value) {
    if (index != GCLP_HICON && index != GCLP_HICONSM)
        return 0;
    auto record = FindWindowRecord(window);
    if (!record)
        return 0;
    HICON icon = reinterpret_cast<HICON>(value);
    HICON old = nullptr;
    // Handles are collected under the lock and the icons set after it, so the backend is not
    // called with the table locked. Both index values set the same single icon.
    std::vector<HWND> sameClass;
    {
        std::lock_guard lock(tableLock);
        auto& cls = classes[AsciiLower(record->className)];
        old = cls.icon;
        cls.icon = icon;
        for (auto& [handle, other] : windows)
            if (AsciiLower(other->className) == AsciiLower(record->className))
                sameClass.push_back(handle);
    }
    for (HWND handle : sameClass)
        backend::SetNativeIcon(handle, icon);
    return reinterpret_cast<LONG_PTR>(old);
}

HICON LoadIcon(HINSTANCE, int id) {
    // Icons are shared: every load of an id answers the same icon, which lives with the process.
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Icon>> loaded;
    std::lock_guard guard(lock);
    // The first request makes an empty entry. A failed load leaves it empty, so a later call tries
    // again. The lock is held through the decoding, so two threads cannot decode the same id
    // twice.
    auto& icon = loaded[id];
    if (!icon) {
        auto bytes = FindProgramResource(ResourceType::Icon, id);
        if (bytes.empty())
            return nullptr;
        icon.reset(DecodeIconResource(bytes));
        if (icon)
            icon->stock = true;
    }
    return icon.get();
}

HCURSOR LoadCursor(HINSTANCE, int id) {
    return id == IDC_ARROW ? IDC_ARROW : 0;
}

WNDPROC WindowProcedureOf(HWND window) {
    auto record = FindWindowRecord(window);
    return record ? record->procedure : nullptr;
}
