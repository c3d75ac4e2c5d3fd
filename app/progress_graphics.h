#pragma once

#include <array>
#include <cstdint>

#include "platform/win/gdi.h"
#include "platform/win/win_types.h"

// The drawing resources of the progress window: created once per run, never freed before the
// process ends. Each picture lives in its own memory surface.
struct ProgressGraphics {
    HFONT font = nullptr;
    HPEN pen = nullptr;
    std::array<HDC, 10> masks{};   // bitmaps 165..174: white where the figure is
    std::array<HDC, 10> figures{}; // 155..164 (encode group) or 145..154 (decode group)
    HDC fullBar = nullptr;         // bitmap 124
    HDC emptyBar = nullptr;        // bitmap 125
    HDC background = nullptr;      // bitmap 127 (encode group) or 126 (decode group)
    HDC backBuffer = nullptr;      // 200 x 80, with `pen` and `font` selected
    int frame = 0;                 // 0..9; advanced only by the progress thread
};

extern ProgressGraphics gProgressGraphics;

inline constexpr int kProgressWidth = 200;
inline constexpr int kProgressHeight = 80;

// Called once, on the UI thread, when `BatchState.mode` is known.
void CreateProgressGraphics(HWND window);

// Composes one picture in the back buffer and copies it to the window; -1 draws no bar. Callers
// hold ProgressLock() (progress_thread.h), so two threads never paint at once. Does nothing
// before CreateProgressGraphics: a terminal run, whose window nobody sees, never creates them.
void PaintProgress(int32_t percent);

// True for the modes whose texts say ふるみ and whose pictures differ.
bool IsEncodeGroup();
