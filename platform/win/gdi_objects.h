#pragma once

// The layer's own view of the drawing objects behind the handles of gdi.h (not for callers).
// It includes the handle types only, never gdi.h, so the two headers do not include each other.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/gdi_types.h"

enum class GdiKind { Bitmap, Pen, Font, Brush, Icon };

struct GdiObject {
    explicit GdiObject(GdiKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    GdiKind kind;
    bool stock = false; // stock objects are never deleted
};

struct Bitmap : GdiObject {
    Bitmap(int w, int h, uint16_t bits)
        : GdiObject(GdiKind::Bitmap), width(w), height(h), sourceBits(bits),
          pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}
    int width;
    int height;
    uint16_t sourceBits;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, top row first
    std::mutex lock;              // a window's surface is drawn from two threads
    HWND window = 0;              // set for a window's surface
};

struct Pen : GdiObject {
    Pen() : GdiObject(GdiKind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct Brush : GdiObject {
    Brush() : GdiObject(GdiKind::Brush) {}
    COLORREF color = 0;
    bool null = false;
};

struct Font : GdiObject {
    Font() : GdiObject(GdiKind::Font) {}
    int height = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    DWORD pitchAndFamily = 0;
    std::string requestedFace;
    std::string face; // the face actually used
};

struct Icon : GdiObject {
    Icon() : GdiObject(GdiKind::Icon) {}
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, top row first
};

inline uint32_t ToPixel(COLORREF c) {
    return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}
inline COLORREF ToColorRef(uint32_t p) {
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
               static_cast<uint8_t>(p));
}
