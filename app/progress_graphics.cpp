/*
 * Loads the progress window's pictures and composes each frame from them. CreateProgressGraphics
 * fills gProgressGraphics with one memory surface per picture, choosing the set by IsEncodeGroup;
 * PaintProgress then layers background, figure, bar and text in the back buffer and copies the
 * finished frame to the window. The batch mode must be set before the pictures are loaded, since
 * painting does not look at it again.
 */
#include "app/progress_graphics.h"

#include <algorithm>

#include "pipeline/batch_state.h"
#include "platform/win/app.h"
#include "platform/win/window.h"

ProgressGraphics gProgressGraphics;

namespace {

constexpr int kFigureWidth = 48;
constexpr int kFigureHeight = 50;
constexpr int kFigureX = 15;
constexpr int kFigureY = 30;
constexpr int kBarX = 80;
constexpr int kBarY = 60;
constexpr int kBarHeight = 10;
constexpr int kBarPictureWidth = 100;

// A bitmap can be a BitBlt source only while it is selected into a device context, so the returned
// surface keeps its bitmap selected.
HDC LoadPicture(HDC screen, int resource) {
    HDC surface = CreateCompatibleDC(screen);
    SelectObject(surface,
                 reinterpret_cast<HGDIOBJ>(LoadBitmap(GetModuleHandle(nullptr), resource)));
    return surface;
}

} // namespace

bool IsEncodeGroup() {
    const DecodeMode mode = GetBatchState().mode;
    return mode == ToMp3 || mode == ToWma || mode == ToFlac || mode == ToOpus || mode == ToAac;
}

void CreateProgressGraphics(HWND window) {
    ProgressGraphics& g = gProgressGraphics;
    HDC screen = GetDC(window);
    g.font = CreateFont(11, 0, 0, 0, FW_NORMAL, false, false, false, SHIFTJIS_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                        FIXED_PITCH | FF_MODERN, "ＭＳ ゴシック");
    const bool encode = IsEncodeGroup();
    for (int i = 0; i < 10; ++i)
        g.masks[i] = LoadPicture(screen, 165 + i);
    for (int i = 0; i < 10; ++i)
        g.figures[i] = LoadPicture(screen, (encode ? 155 : 145) + i);
    g.fullBar = LoadPicture(screen, 124);
    g.emptyBar = LoadPicture(screen, 125);
    g.background = LoadPicture(screen, encode ? 127 : 126);
    g.backBuffer = CreateCompatibleDC(screen);
    SelectObject(g.backBuffer, reinterpret_cast<HGDIOBJ>(CreateCompatibleBitmap(
                                   screen, kProgressWidth, kProgressHeight)));
    g.pen = CreatePen(PS_SOLID, 1, RGB(100, 150, 200));
    SelectObject(g.backBuffer, reinterpret_cast<HGDIOBJ>(g.pen));
    SelectObject(g.backBuffer, reinterpret_cast<HGDIOBJ>(g.font));
    ReleaseDC(window, screen);
}

void PaintProgress(int32_t percent) {
    const BatchState& batch = GetBatchState();
    ProgressGraphics& g = gProgressGraphics;
    if (!g.backBuffer)
        return;
    HDC target = GetDC(batch.window);
    HDC back = g.backBuffer;
    BitBlt(back, 0, 0, kProgressWidth, kProgressHeight, g.background, 0, 0, SRCCOPY);
    // The OR turns the figure's area white, then the AND lays the figure's colours into it.
    // Elsewhere the background survives where the figure picture is white.
    BitBlt(back, kFigureX, kFigureY, kFigureWidth, kFigureHeight, g.masks[g.frame], 0, 0, SRCPAINT);
    BitBlt(back, kFigureX, kFigureY, kFigureWidth, kFigureHeight, g.figures[g.frame], 0, 0, SRCAND);
    if (percent != -1) {
        // The outline runs one pixel outside the bar: the strips start at 80, 60 and are 10 high,
        // so its top and left lie at 59 and 79 and its bottom at 70.
        MoveToEx(back, 79, 59, nullptr);
        LineTo(back, 180, 59);
        LineTo(back, 180, 70);
        LineTo(back, 79, 70);
        LineTo(back, 79, 59);
        // From 100 on the filled strip covers the whole inside of the outline; the pictures are
        // 100 pixels wide, so nothing is read beyond them.
        const int filled = std::clamp(percent, 0, kBarPictureWidth);
        if (filled > 0)
            BitBlt(back, kBarX, kBarY, filled, kBarHeight, g.fullBar, 0, 0, SRCCOPY);
        // The empty strip continues where the filled one stops, in the picture as on the window:
        // at 30 percent, 69 columns are read from column 30 and land at x 110. From 99 on it is
        // not drawn.
        const int empty = 99 - filled;
        if (empty > 0)
            BitBlt(back, kBarX + filled, kBarY, empty, kBarHeight, g.emptyBar, filled, 0, SRCCOPY);
    }
    SetBkMode(back, TRANSPARENT);
    TextOut(back, 10, 16, batch.outputName);
    SelectObject(back, reinterpret_cast<HGDIOBJ>(g.font));
    SetBkMode(back, TRANSPARENT);
    if (!batch.outputFolderNote.empty())
        TextOut(back, 10, 2, batch.outputFolderNote);
    BitBlt(target, 0, 0, kProgressWidth, kProgressHeight, back, 0, 0, SRCCOPY);
    ReleaseDC(batch.window, target);
}
