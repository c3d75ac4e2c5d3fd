// A window painted with text from a thread of its own, without a pause, until the process ends:
// what the progress thread does, at its most. For the lost-display test.

#include <atomic>

#include "platform/win/app.h"
#include "platform/win/gdi.h"
#include "platform/win/message.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

namespace {

HWND window;

DWORD Paint(void*) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    SelectObject(memory, CreateCompatibleBitmap(screen, 200, 80));
    HFONT font =
        CreateFont(11, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                   CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FIXED_PITCH | FF_MODERN, "ＭＳ ゴシック");
    SelectObject(memory, font);
    for (;;) {
        TextOut(memory, 10, 16, "みにとるみ.wav");
        BitBlt(screen, 0, 0, 200, 80, memory, 0, 0, SRCCOPY);
    }
}

LRESULT Procedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(w, message, wParam, lParam);
}

} // namespace

int main() {
    if (!EnsureApplication())
        return 2;
    WNDCLASS wc;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = "PaintUntilLost";
    RegisterClass(wc);
    window = CreateWindowEx(0, "PaintUntilLost", "paint", WS_CAPTION | WS_SYSMENU, 10, 10, 200, 100,
                            0, 0, GetModuleHandle(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    CreateThread(nullptr, 0, Paint, nullptr, 0, nullptr);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    return 0;
}
