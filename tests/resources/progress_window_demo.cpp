// A look at the pictures in a live window: a 200 x 80 window animating the figure and filling
// the bar, painted from a second thread as the program's progress thread does.
//
//   progress_window_demo [decode|encode] [seconds]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/app.h"
#include "platform/win/gdi.h"
#include "platform/win/message.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"
#include "resources/program_resources.h"

namespace {

// main fills in these handles before it starts the progress thread, which then uses them for
// painting without a lock.
HWND window;
bool encode = false;
HDC masks[10], figures[10], fullBar, emptyBar, background, backBuffer;
HFONT font;
HPEN pen;
// Atomic because the window procedure sets it on the main thread while the progress thread polls
// it.
std::atomic<bool> stop{false};
int seconds = 4;

// The bitmap stays selected in the returned context, which is the only handle the caller keeps.
HDC Load(HDC screen, int id) {
    HDC dc = CreateCompatibleDC(screen);
    SelectObject(dc, LoadBitmap(GetModuleHandle(nullptr), id));
    return dc;
}

// Composes the whole picture in the back buffer and copies it to the window once, so half-drawn
// stages never show. A percent of -1 omits the bar; otherwise it must lie in 0 to 99, as it
// doubles as a pixel width.
void Paint(int frame, int percent) {
    HDC screen = GetDC(window);
    BitBlt(backBuffer, 0, 0, 200, 80, background, 0, 0, SRCCOPY);
    // OR with the mask whitens the figure's shape, then AND with the frame fills it in; the order
    // matters.
    BitBlt(backBuffer, 15, 30, 48, 50, masks[frame], 0, 0, SRCPAINT);
    BitBlt(backBuffer, 15, 30, 48, 50, figures[frame], 0, 0, SRCAND);
    if (percent != -1) {
        MoveToEx(backBuffer, 79, 59, nullptr);
        LineTo(backBuffer, 180, 59);
        LineTo(backBuffer, 180, 70);
        LineTo(backBuffer, 79, 70);
        LineTo(backBuffer, 79, 59);
        BitBlt(backBuffer, 80, 60, percent, 10, fullBar, 0, 0, SRCCOPY);
        // The empty part starts where the full part ends, in both target and source. At 40, 40
        // full pixels start at x = 80 and 59 empty ones at x = 120, taken from column 40.
        BitBlt(backBuffer, 80 + percent, 60, 99 - percent, 10, emptyBar, percent, 0, SRCCOPY);
    }
    SetBkMode(backBuffer, TRANSPARENT);
    TextOut(backBuffer, 10, 16, encode ? "サンプル曲.mp3" : "サンプル曲.wav");
    TextOut(backBuffer, 10, 2, "みにとるみ outputフォルダ");
    BitBlt(screen, 0, 0, 200, 80, backBuffer, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
}

DWORD Progress(void*) {
    int frame = 0;
    // Each cycle lasts about 150 ms, so 4 seconds give 26 cycles. With zero seconds the body never
    // runs, which also keeps the division below from seeing a zero.
    for (int cycle = 0; !stop && cycle < seconds * 1000 / 150; ++cycle) {
        // Elapsed milliseconds over a hundredth of the total: cycle 13 of a 4-second run gives
        // 1950 / 40 = 48.
        int percent = std::min(99, cycle * 150 / (seconds * 10));
        char caption[64];
        std::snprintf(caption, sizeof caption, "(1/2) %d%% %s", percent,
                      encode ? "ふるみ中" : "とるみ中");
        SetWindowText(window, caption);
        Paint(frame, percent);
        frame = (frame + 1) % 10;
        Sleep(150);
    }
    // Posted to the window because PostQuitMessage ends the loop of the thread that calls it, and
    // that has to be the main thread.
    PostMessage(window, WM_APP, 0, 0);
    return 0;
}

LRESULT Procedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP || message == WM_DESTROY) {
        stop = true;
        PostQuitMessage(0);
    }
    return DefWindowProc(w, message, wParam, lParam);
}

} // namespace

int main(int argc, char** argv) {
    encode = argc > 1 && std::strcmp(argv[1], "encode") == 0;
    if (argc > 2)
        seconds = std::atoi(argv[2]);
    SetProgramResources(ProgramResources());
    if (!EnsureApplication()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    HINSTANCE instance = GetModuleHandle(nullptr);
    WNDCLASS wc;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, encode ? 139 : 102);
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "MiniTolumi";
    RegisterClass(wc);
    RECT r{0, 0, 200, 80};
    // Grows the rectangle by the caption and borders, so the client area keeps the 200 x 80 that
    // Paint fills.
    AdjustWindowRect(&r, WS_CAPTION | WS_SYSMENU, FALSE);
    window = CreateWindowEx(0, "MiniTolumi", "とるみのファイル選択", WS_CAPTION | WS_SYSMENU, 300,
                            250, r.right - r.left, r.bottom - r.top, 0, 0, instance, nullptr);
    HDC screen = GetDC(window);
    font = CreateFont(11, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FIXED_PITCH | FF_MODERN, "ＭＳ ゴシック");
    for (int i = 0; i < 10; ++i)
        masks[i] = Load(screen, 165 + i);
    for (int i = 0; i < 10; ++i)
        figures[i] = Load(screen, (encode ? 155 : 145) + i);
    fullBar = Load(screen, 124);
    emptyBar = Load(screen, 125);
    background = Load(screen, encode ? 127 : 126);
    backBuffer = CreateCompatibleDC(screen);
    SelectObject(backBuffer, CreateCompatibleBitmap(screen, 200, 80));
    pen = CreatePen(PS_SOLID, 1, RGB(100, 150, 200));
    // The outline in Paint uses this pen and the text uses this font; both stay selected for the
    // whole run.
    SelectObject(backBuffer, pen);
    SelectObject(backBuffer, font);
    ReleaseDC(window, screen);

    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Started last, since Progress reads the window, the pictures and the back buffer at once.
    HANDLE thread = CreateThread(nullptr, 0, Progress, nullptr, 0, nullptr);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // The thread may be in its 150 ms sleep when stop is set; a second leaves time for it to wake
    // and finish.
    WaitForSingleObject(thread, 1000);
    CloseHandle(thread);
    return 0;
}
