/*
 * Draws in software on 32-bit pixel buffers and manages the contexts, bitmaps, pens, brushes and
 * fonts used for that. A call reaches its pixels through the context's bitmap pointer, which
 * SelectObject redirects for memory contexts and GetDC aims at a window's surface. The pixel
 * routines hold the bitmap's mutex while they work, release it, and then call Touched, which
 * requests a repaint if the context belongs to a window. Text goes to the backend instead.
 * Selected objects are held as plain pointers, so they must outlive their selection.
 */
#include "platform/win/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/win/backend.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/resource.h"
#include "platform/win/window_table.h"

// State behind an HDC. The pen, font and bitmap pointers are used without null checks when
// drawing, so they must be set from creation on; SelectObject keeps this by refusing null objects.
struct DeviceContext {
    std::shared_ptr<Bitmap> own; // the default bitmap, or a window's surface
    // Not owned. It equals own.get() until SelectObject puts a caller's bitmap here, and that
    // comparison is how the default bitmap is recognised later.
    Bitmap* bitmap = nullptr;    // what is drawn into
    HPEN pen = nullptr;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    // Where the next LineTo starts; MoveToEx and LineTo both move it.
    POINT position;
    int bkMode = OPAQUE;
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    // Zero for memory and screen contexts. A nonzero value makes DeleteDC and bitmap selection
    // refuse the context and makes drawing trigger repaints.
    HWND window = 0;
};

namespace {

// Any index other than WHITE_PEN yields the black pen, so GetStockObject checks the index first.
// The stock flag makes DeleteObject refuse these statics, which were not allocated with new.
Pen* StockPen(int index) {
    static Pen black = [] {
        Pen p;
        p.stock = true;
        return p;
    }();
    static Pen white = [] {
        Pen p;
        p.stock = true;
        p.color = RGB(255, 255, 255);
        return p;
    }();
    return index == WHITE_PEN ? &white : &black;
}

// The index goes straight into a six-entry table, so it must be 0 to 5; GetStockObject checks that
// range. NULL_BRUSH has a colour too, but its null flag makes FillRect skip it.
Brush* StockBrush(int index) {
    static Brush brushes[6];
    static const COLORREF colors[6] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                       RGB(64, 64, 64),    RGB(0, 0, 0),       RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i) {
        brushes[i].stock = true;
        brushes[i].color = colors[i];
        brushes[i].null = i == NULL_BRUSH;
    }
    return &brushes[index];
}

Font* SystemFont() {
    // Created on first use and not freed, so the pointer stays valid even while other statics are
    // being destroyed at exit.
    static Font* font = [] {
        auto* f = new Font;
        f->stock = true;
        f->height = 12;
        f->requestedFace = "IPAGothic";
        return f;
    }();
    return font;
}

// Must run on each new context before it is handed out, because LineTo, TextOut and GetTextFace
// dereference the pen or font directly.
void InitContext(DeviceContext* dc) {
    dc->pen = StockPen(BLACK_PEN);
    dc->brush = StockBrush(WHITE_BRUSH);
    dc->font = SystemFont();
}

void Touched(const DeviceContext* dc) {
    if (dc->window)
        backend::RepaintNativeWindow(dc->window);
}

// The caller holds the bitmap's lock. The bounds test drops pixels outside, which lets thick lines
// cross an edge; without it, x = -1 in row 1 of an 8-pixel-wide bitmap would land on index 7, the
// end of row 0.
void Plot(Bitmap& b, int x, int y, uint32_t pixel) {
    if (x >= 0 && y >= 0 && x < b.width && y < b.height)
        b.pixels[static_cast<size_t>(y) * b.width + x] = pixel;
}

} // namespace

HDC CreateCompatibleDC(HDC) {
    auto* dc = new DeviceContext;
    dc->own = std::make_shared<Bitmap>(1, 1, 1);
    dc->bitmap = dc->own.get();
    InitContext(dc);
    return dc;
}

BOOL DeleteDC(HDC dc) {
    // Window contexts are refused here and have to go through ReleaseDC.
    if (!dc || dc->window)
        return FALSE;
    delete dc;
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // The limit caps the buffer at 16384 x 16384 pixels of 4 bytes, which is 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    return new Bitmap(width, height, 32);
}

HBITMAP LoadBitmap(HINSTANCE, int id) {
    auto bytes = FindProgramResource(ResourceType::Bitmap, id);
    return bytes.empty() ? nullptr : DecodeBitmapResource(bytes);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || !object)
        return nullptr;
    switch (object->kind) {
    case GdiKind::Bitmap: {
        // A window's context stays bound to its surface, so no other bitmap can be selected into
        // it.
        if (dc->window)
            return nullptr;
        // The default bitmap belongs to the context's shared_ptr, so null is answered in its
        // place; a caller never receives a pointer it might pass to DeleteObject.
        HGDIOBJ old = dc->bitmap == dc->own.get() ? nullptr : dc->bitmap;
        dc->bitmap = static_cast<Bitmap*>(object);
        return old;
    }
    case GdiKind::Pen:
        return std::exchange(dc->pen, static_cast<Pen*>(object));
    case GdiKind::Font:
        return std::exchange(dc->font, static_cast<Font*>(object));
    case GdiKind::Brush:
        return std::exchange(dc->brush, static_cast<Brush*>(object));
    case GdiKind::Icon:
        return nullptr;
    }
    return nullptr;
}

// The virtual destructor frees the right type through the base pointer. Contexts are not searched
// for the object, so it must be selected out of them before this call.
BOOL DeleteObject(HGDIOBJ object) {
    if (!object || object->stock)
        return FALSE;
    delete object;
    return TRUE;
}

int GetObject(HGDIOBJ object, int size, void* out) {
    if (!object || object->kind != GdiKind::Bitmap || size < static_cast<int>(sizeof(BITMAP)) ||
        !out)
        return 0;
    auto* b = static_cast<Bitmap*>(object);
    auto* info = static_cast<BITMAP*>(out);
    *info = BITMAP{};
    info->bmWidth = b->width;
    info->bmHeight = b->height;
    info->bmBitsPixel = b->sourceBits;
    // Rows are reported padded to 16-bit words at the source depth: 5 pixels of 24 bits are 120
    // bits, (120 + 15) / 16 = 8 words, so 16 bytes. The buffer in memory has 32-bit pixels
    // regardless.
    info->bmWidthBytes = ((b->width * b->sourceBits + 15) / 16) * 2;
    return sizeof(BITMAP);
}

HGDIOBJ GetStockObject(int index) {
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH)
        return StockBrush(index);
    if (index == BLACK_PEN || index == WHITE_PEN)
        return StockPen(index);
    return nullptr;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    if (!dst)
        return FALSE;
    // BLACKNESS and WHITENESS ignore the source, so src may be null for them.
    bool needsSource = rop != BLACKNESS && rop != WHITENESS;
    if (needsSource && !src)
        return FALSE;
    if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT && needsSource)
        return FALSE;
    if (width <= 0 || height <= 0)
        return TRUE;
    Bitmap& d = *dst->bitmap;
    Bitmap* s = needsSource ? src->bitmap : nullptr;

    // Clip against the destination and, when there is one, the source.
    auto clip = [&](int& pos, int& other, int& extent, int limit) {
        // Cutting pixels off the near edge must shift the other side equally to keep source and
        // destination aligned. With x = -3, sx = 0 and width = 10, the result is x = 0, sx = 3 and
        // width = 7.
        if (pos < 0) {
            other -= pos;
            extent += pos;
            pos = 0;
        }
        extent = std::min(extent, limit - pos);
    };
    int sx = srcX, sy = srcY;
    clip(x, sx, width, d.width);
    clip(y, sy, height, d.height);
    // This pass swaps the roles: a negative source position moves the destination forward and
    // shrinks the extent by the same amount, so the destination's far edge, already clipped,
    // cannot grow.
    if (s) {
        clip(sx, x, width, s->width);
        clip(sy, y, height, s->height);
    }
    if (width <= 0 || height <= 0)
        return TRUE;

    std::unique_lock<std::mutex> dl(d.lock, std::defer_lock);
    std::unique_lock<std::mutex> sl;
    // Two different bitmaps are locked together by std::lock, which avoids a deadlock when two
    // threads blit between them in opposite directions. A copy within one bitmap must lock just
    // once, since std::mutex is not recursive.
    if (s && s != &d) {
        sl = std::unique_lock<std::mutex>(s->lock, std::defer_lock);
        std::lock(dl, sl);
    } else {
        dl.lock();
    }
    // Rows are walked in the order that keeps an overlapping copy within one bitmap correct.
    bool backwards = s == &d && (y > sy || (y == sy && x > sx));
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int i = 0; i < height; ++i) {
        int r = backwards ? height - 1 - i : i;
        uint32_t* out = d.pixels.data() + static_cast<size_t>(y + r) * d.width + x;
        if (!s) {
            std::fill(out, out + width, rop == WHITENESS ? 0xFFFFFFu : 0u);
            continue;
        }
        const uint32_t* in = s->pixels.data() + static_cast<size_t>(sy + r) * s->width + sx;
        // The source row is buffered before any pixel is written, so an overlap within the same
        // row cannot feed changed pixels back in.
        std::copy(in, in + width, row.begin());
        for (int c = 0; c < width; ++c) {
            switch (rop) {
            case SRCCOPY:
                out[c] = row[c];
                break;
            case SRCPAINT:
                out[c] |= row[c];
                break;
            case SRCAND:
                out[c] &= row[c];
                break;
            case SRCINVERT:
                out[c] ^= row[c];
                break;
            }
        }
    }
    // The locks are released before Touched, so the repaint request is not made while a bitmap
    // mutex is held.
    dl.unlock();
    if (sl.owns_lock())
        sl.unlock();
    Touched(dst);
    return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    if (!dc)
        return CLR_INVALID;
    Bitmap& b = *dc->bitmap;
    std::lock_guard lock(b.lock);
    if (x < 0 || y < 0 || x >= b.width || y >= b.height)
        return CLR_INVALID;
    return ToColorRef(b.pixels[static_cast<size_t>(y) * b.width + x]);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    if (!dc)
        return CLR_INVALID;
    Bitmap& b = *dc->bitmap;
    {
        std::lock_guard lock(b.lock);
        if (x < 0 || y < 0 || x >= b.width || y >= b.height)
            return CLR_INVALID;
        Plot(b, x, y, ToPixel(color));
    }
    Touched(dc);
    return color;
}

// The right and bottom edges are excluded. A rectangle from (-5, 0) to (10, 4) on a bitmap 8 wide
// and at least 4 high fills columns 0 to 7 of rows 0 to 3.
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!dc || !rect || !brush)
        return FALSE;
    if (brush->null)
        return TRUE;
    Bitmap& b = *dc->bitmap;
    {
        std::lock_guard lock(b.lock);
        int left = std::max<int>(0, rect->left), right = std::min<int>(b.width, rect->right);
        int top = std::max<int>(0, rect->top), bottom = std::min<int>(b.height, rect->bottom);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                Plot(b, x, y, ToPixel(brush->color));
    }
    Touched(dc);
    return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    auto* pen = new Pen;
    pen->style = style;
    pen->width = std::max(1, width);
    pen->color = color;
    return pen;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* brush = new Brush;
    brush->color = color;
    return brush;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->position;
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    if (!dc)
        return FALSE;
    int x0 = dc->position.x, y0 = dc->position.y;
    // The position advances before the PS_NULL test, so an invisible pen still moves it.
    dc->position = POINT{x, y};
    if (dc->pen->style == PS_NULL)
        return TRUE;
    uint32_t pixel = ToPixel(dc->pen->color);
    // Offsets run from -half to width - half - 1: a width of 3 covers -1 to 1, a width of 2 covers
    // 0 to 1.
    int half = (dc->pen->width - 1) / 2;
    Bitmap& b = *dc->bitmap;
    {
        std::lock_guard lock(b.lock);
        // Bresenham, the end point left out so that joined lines meet without overdraw.
        int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
        int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
        int err = dx + dy;
        // err decides which axis steps. From (0, 0) to (3, 1), dx = 3, dy = -1 and err = 2; the
        // plotted points are (0, 0), (1, 0) and (2, 1), and the loop ends on reaching (3, 1).
        while (x0 != x || y0 != y) {
            for (int oy = -half; oy < dc->pen->width - half; ++oy)
                for (int ox = -half; ox < dc->pen->width - half; ++ox)
                    Plot(b, x0 + ox, y0 + oy, pixel);
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    Touched(dc);
    return TRUE;
}

HFONT CreateFont(int height, int, int, int, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD, DWORD, DWORD, DWORD, DWORD pitchAndFamily,
                 std::string_view face) {
    auto* font = new Font;
    font->height = height;
    // A weight of 0 means no preference and becomes 400. The unnamed parameters have no effect.
    font->weight = weight == 0 ? FW_NORMAL : weight;
    font->italic = italic;
    font->underline = underline;
    font->strikeOut = strikeOut;
    font->pitchAndFamily = pitchAndFamily;
    font->requestedFace = std::string(face);
    return font;
}

std::string GetTextFace(HDC dc) {
    if (!dc)
        return {};
    // The resolved face is cached in the font, so later calls, also through other contexts using
    // this font, skip the lookup.
    if (dc->font->face.empty())
        dc->font->face = backend::ResolveFace(dc->font->requestedFace, dc->font->pitchAndFamily);
    return dc->font->face;
}

int SetBkMode(HDC dc, int mode) {
    // 0 signals failure and cannot be mistaken for a previous mode, as those are 1 or 2.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->bkMode, mode);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return dc ? std::exchange(dc->bkColor, color) : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return dc ? std::exchange(dc->textColor, color) : CLR_INVALID;
}

BOOL TextOut(HDC dc, int x, int y, std::string_view text) {
    if (!dc)
        return FALSE;
    if (text.empty())
        return TRUE;
    // Background mode and colours are read from the context at each call, so changing them affects
    // later text only.
    backend::DrawText(*dc->bitmap, x, y, std::string(text), *dc->font, dc->textColor,
                      dc->bkMode == OPAQUE, dc->bkColor);
    Touched(dc);
    return TRUE;
}

HDC GetDC(HWND window) {
    if (window == 0)
        return CreateCompatibleDC(nullptr); // the screen: a surface of its own
    auto record = FindWindowRecord(window);
    if (!record)
        return nullptr;
    auto* dc = new DeviceContext;
    dc->own = record->surface; // keeps the surface alive even if the window goes meanwhile
    dc->bitmap = dc->own.get();
    dc->window = window;
    InitContext(dc);
    return dc;
}

int ReleaseDC(HWND window, HDC dc) {
    // The window must match the one given to GetDC. A screen context stores 0, so it is released
    // with window 0.
    if (!dc || dc->window != window)
        return 0;
    delete dc;
    return 1;
}
