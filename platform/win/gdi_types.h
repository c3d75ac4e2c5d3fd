/*
 * Gives the drawing layer its handle types and numeric constants. Handles are plain pointers to
 * types that are only declared here, so code can pass them around without seeing the objects;
 * converting one to HGDIOBJ needs the full definitions.
 */
#pragma once

// The handle types and constants of the drawing layer (gdi.h), apart so that the objects behind
// the handles (gdi_objects.h) can name them without the drawing functions.

#include <cstdint>

#include "platform/win/win_types.h"

struct GdiObject;
struct Bitmap;
struct Pen;
struct Font;
struct Brush;
struct Icon;
// Defined in gdi.cpp, so other code can hold an HDC but not reach its fields.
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

// These values index the table in StockBrush, so they must stay within 0 to 5. Index 3 has no name
// here but GetStockObject accepts it.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int BLACK_PEN = 7;
inline constexpr int WHITE_PEN = 6;

// Cannot collide with a colour read from a pixel, because ToColorRef leaves the top byte zero.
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
