#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// Drawing surfaces and the objects drawn with. Every bitmap is a 32-bit buffer of 0x00RRGGBB
// pixels, top row first, whatever depth its resource had; the raster operations are done here on
// those pixels. A device context draws into the bitmap selected into it; a window's context draws
// into the window's surface, which reaches the screen on the UI thread's next turn.
// Handles are owned by the caller: DeleteDC, DeleteObject, ReleaseDC.

struct GdiObject;
struct Bitmap;
struct Pen;
struct Font;
struct Brush;
struct Icon;
struct DeviceContext;

using HGDIOBJ = GdiObject*;
using HBITMAP = Bitmap*;
using HPEN = Pen*;
using HFONT = Font*;
using HBRUSH = Brush*;
using HICON = Icon*;
using HDC = DeviceContext*;

inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD ANSI_CHARSET = 0;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD SHIFTJIS_CHARSET = 128;
inline constexpr DWORD OUT_DEFAULT_PRECIS = 0;
inline constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
inline constexpr DWORD DEFAULT_QUALITY = 0;
inline constexpr DWORD PROOF_QUALITY = 2;
inline constexpr DWORD FIXED_PITCH = 1;
inline constexpr DWORD VARIABLE_PITCH = 2;
inline constexpr DWORD FF_MODERN = 0x30;
inline constexpr DWORD FF_SWISS = 0x20;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int BLACK_PEN = 7;
inline constexpr int WHITE_PEN = 6;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    uint16_t bmPlanes = 1;
    uint16_t bmBitsPixel = 0; // the depth the picture was made with
    void* bmBits = nullptr;
};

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

// The objects behind the handles (their fields are the layer's own business).
#include "platform/win/gdi_objects.h"
