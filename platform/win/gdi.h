#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The objects behind the handles (their fields are the layer's own business); callers need only
// that each handle converts to HGDIOBJ.
#include "platform/win/gdi_objects.h"
#include "platform/win/gdi_types.h"
#include "platform/win/win_types.h"

// Drawing surfaces and the objects drawn with. Every bitmap is a 32-bit buffer of 0x00RRGGBB
// pixels, top row first, whatever depth its resource had; the raster operations are done here on
// those pixels. A device context draws into the bitmap selected into it; a window's context draws
// into the window's surface, which reaches the screen on the UI thread's next turn.
// Handles are owned by the caller: DeleteDC, DeleteObject, ReleaseDC.

// Memory surfaces. A new context holds a 1 x 1 black bitmap until one is selected.
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC reference, int width, int height);
// A bitmap resource of the program (see resource.h); nullptr when there is none by that id.
HBITMAP LoadBitmap(HINSTANCE instance, int id);
// Selects a bitmap, pen, font or brush; answers the object of that kind selected before.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// GetObject for bitmaps: fills a BITMAP and answers its size, 0 for anything else.
int GetObject(HGDIOBJ object, int size, void* out);
HGDIOBJ GetStockObject(int index);

// Raster operations on real pixels: SRCCOPY d = s, SRCPAINT d = d | s, SRCAND d = d & s,
// SRCINVERT d = d ^ s, BLACKNESS, WHITENESS. Clipped to both bitmaps; a width or height of zero or
// less draws nothing.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush);

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// Draws from the current position up to, not including, (x, y), which becomes the position.
BOOL LineTo(HDC dc, int x, int y);

// The face is asked for; when it is not installed a Japanese face stands in (IPAGothic for
// fixed pitch, IPAPGothic for variable pitch). GetTextFace answers the face used.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, std::string_view face);
std::string GetTextFace(HDC dc);
int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
// UTF-8 text with the selected font, its cell's top-left corner at (x, y).
BOOL TextOut(HDC dc, int x, int y, std::string_view text);

// A context on the window's client area (any thread); release it with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
