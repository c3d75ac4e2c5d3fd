/*
 * Draws into in-memory bitmaps and reads single pixels back to check copying, lines and text. A
 * small helper ties a device context to its bitmap, and each test fills its surfaces with a known
 * colour first or paints them pixel by pixel, so a changed pixel shows where drawing went. The
 * text tests start the Qt application before they create a font or draw; the others work without
 * it.
 */
#include "platform/win/gdi.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win/app.h"

namespace {

// Owns a device context with its bitmap selected. The context must stay declared before the
// bitmap, because members are initialised in that order and the bitmap is created from it.
struct Surface {
    HDC dc;
    HBITMAP bitmap;
    Surface(int w, int h)
        : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, w, h)) {
        SelectObject(dc, bitmap);
    }
    ~Surface() {
        // The context goes first, since a bitmap should not be deleted while it is still selected.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    void Fill(COLORREF c) {
        // Larger than any surface used here, so it relies on FillRect clipping to the bitmap.
        RECT all{0, 0, 1000, 1000};
        HBRUSH brush = CreateSolidBrush(c);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
};

// The operations work on each colour channel bit by bit. For SRCPAINT, 0x12 | 0xA0 is 0xB2; for
// SRCAND, 0x12 & 0xF0 is 0x10.
TEST(BitBlt, RasterOperationsCombineRealPixels) {
    struct Case {
        DWORD rop;
        COLORREF dst, src, expected;
    } cases[] = {
        {SRCCOPY, RGB(0x12, 0x34, 0x56), RGB(0xA0, 0x0B, 0xC0), RGB(0xA0, 0x0B, 0xC0)},
        {SRCPAINT, RGB(0x12, 0x34, 0x56), RGB(0xA0, 0x0B, 0xC0), RGB(0xB2, 0x3F, 0xD6)},
        {SRCAND, RGB(0x12, 0x34, 0x56), RGB(0xF0, 0x0F, 0xC0), RGB(0x10, 0x04, 0x40)},
        // the mask pair: OR with white whitens, AND with the figure drawn on white shows it
        {SRCPAINT, RGB(10, 200, 30), RGB(255, 255, 255), RGB(255, 255, 255)},
        {SRCAND, RGB(255, 255, 255), RGB(200, 100, 50), RGB(200, 100, 50)},
        {SRCAND, RGB(10, 200, 30), RGB(255, 255, 255), RGB(10, 200, 30)},
    };
    for (const Case& c : cases) {
        Surface dst(4, 4), src(4, 4);
        dst.Fill(c.dst);
        src.Fill(c.src);
        // Covers columns and rows 1 and 2 of a 4 by 4 surface, which leaves a border one pixel
        // wide that must stay as it was.
        ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, c.rop));
        EXPECT_EQ(GetPixel(dst.dc, 1, 1), c.expected) << std::hex << c.rop;
        EXPECT_EQ(GetPixel(dst.dc, 2, 2), c.expected) << std::hex << c.rop;
        EXPECT_EQ(GetPixel(dst.dc, 0, 0), c.dst) << "outside the rectangle";
        EXPECT_EQ(GetPixel(dst.dc, 3, 3), c.dst) << "outside the rectangle";
    }
}

TEST(BitBlt, SourceOffsetClippingAndEmptyWidths) {
    Surface src(10, 1), dst(10, 1);
    // The red value is the column number, so a copied pixel tells which source column it came
    // from.
    for (int x = 0; x < 10; ++x)
        SetPixel(src.dc, x, 0, RGB(x, 0, 0));
    dst.Fill(RGB(0, 0, 99));
    // a strip taken from the middle of the source, as the bar's unfilled part is
    BitBlt(dst.dc, 6, 0, 3, 1, src.dc, 6, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dst.dc, 5, 0), RGB(0, 0, 99));
    EXPECT_EQ(GetPixel(dst.dc, 6, 0), RGB(6, 0, 0));
    EXPECT_EQ(GetPixel(dst.dc, 8, 0), RGB(8, 0, 0));
    EXPECT_EQ(GetPixel(dst.dc, 9, 0), RGB(0, 0, 99));
    // past the right edge: clipped, nothing written out of bounds
    EXPECT_TRUE(BitBlt(dst.dc, 8, 0, 50, 1, src.dc, 0, 0, SRCCOPY));
    // Column 8 takes source column 0 and column 9 takes 1; the other 48 columns fall outside.
    EXPECT_EQ(GetPixel(dst.dc, 9, 0), RGB(1, 0, 0));
    // negative offsets clip on the left and shift the source with it
    EXPECT_TRUE(BitBlt(dst.dc, -2, 0, 4, 1, src.dc, 0, 0, SRCCOPY));
    // Source columns 0 and 1 would land at -2 and -1, so the first visible column shows source
    // column 2.
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(2, 0, 0));
    // zero and negative widths draw nothing (a bar at 100 % or more)
    Surface before(10, 1);
    // Taken after the earlier copies, so the comparison shows only what the two empty copies did.
    BitBlt(before.dc, 0, 0, 10, 1, dst.dc, 0, 0, SRCCOPY);
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 0, 1, src.dc, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, -5, 1, src.dc, 0, 0, SRCCOPY));
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(GetPixel(dst.dc, x, 0), GetPixel(before.dc, x, 0));
}

TEST(LineTo, DrawsToButNotIncludingTheEndAndClosesAnOutline) {
    Surface s(12, 8);
    s.Fill(RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(100, 150, 200));
    SelectObject(s.dc, pen);
    // Each segment omits its end point, but the next one starts there and draws it. The last ends
    // at (1, 1), which the first has already drawn, so the outline has no gap.
    MoveToEx(s.dc, 1, 1, nullptr);
    LineTo(s.dc, 10, 1);
    LineTo(s.dc, 10, 6);
    LineTo(s.dc, 1, 6);
    LineTo(s.dc, 1, 1);
    const COLORREF blue = RGB(100, 150, 200), white = RGB(255, 255, 255);
    for (int x = 1; x <= 10; ++x) {
        EXPECT_EQ(GetPixel(s.dc, x, 1), blue) << x;
        EXPECT_EQ(GetPixel(s.dc, x, 6), blue) << x;
    }
    for (int y = 1; y <= 6; ++y) {
        EXPECT_EQ(GetPixel(s.dc, 1, y), blue) << y;
        EXPECT_EQ(GetPixel(s.dc, 10, y), blue) << y;
    }
    EXPECT_EQ(GetPixel(s.dc, 5, 3), white);
    EXPECT_EQ(GetPixel(s.dc, 11, 1), white);
    EXPECT_EQ(GetPixel(s.dc, 0, 0), white);

    // one open segment leaves its end point out
    Surface t(5, 1);
    t.Fill(white);
    SelectObject(t.dc, pen);
    MoveToEx(t.dc, 0, 0, nullptr);
    LineTo(t.dc, 3, 0);
    EXPECT_EQ(GetPixel(t.dc, 2, 0), blue);
    EXPECT_EQ(GetPixel(t.dc, 3, 0), white);
    POINT previous;
    // The current position moved to the end point 3 although that pixel was not drawn.
    MoveToEx(t.dc, 0, 0, &previous);
    EXPECT_EQ(previous.x, 3);
    DeleteObject(pen);
}

TEST(TextOut, DrawsJapaneseTextWithTheStandInFace) {
    ASSERT_TRUE(EnsureApplication());
    HFONT font =
        CreateFont(11, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                   CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FIXED_PITCH | FF_MODERN, "ＭＳ ゴシック");
    // Draws the text on a fresh white surface and counts the pixels that are no longer white. The
    // caller gets the surface back for further checks.
    auto draw = [&](std::string_view text, int* changed) {
        // Held by pointer because the destructor deletes the handles, so a copied Surface would
        // delete them twice.
        auto s = std::make_unique<Surface>(120, 20);
        s->Fill(RGB(255, 255, 255));
        SelectObject(s->dc, font);
        SetBkMode(s->dc, TRANSPARENT);
        EXPECT_TRUE(TextOut(s->dc, 2, 2, text));
        *changed = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 120; ++x)
                *changed += GetPixel(s->dc, x, y) != RGB(255, 255, 255);
        return s;
    };
    int first = 0, second = 0;
    // The two strings differ only in their first character, so any difference between the images
    // comes from that glyph.
    auto a = draw("とるみ中", &first);
    auto b = draw("ふるみ中", &second);
    EXPECT_GT(first, 20);
    EXPECT_GT(second, 20);
    int differ = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 120; ++x)
            differ += GetPixel(a->dc, x, y) != GetPixel(b->dc, x, y);
    EXPECT_GT(differ, 5) << "different kana must give different glyphs, not placeholder boxes";
    // nothing above the cell's top or left of its start
    for (int x = 0; x < 120; ++x)
        EXPECT_EQ(GetPixel(a->dc, x, 0), RGB(255, 255, 255));
    // Reports the face that is really in use, not the name passed to CreateFont.
    EXPECT_EQ(GetTextFace(a->dc), "IPAGothic");

    HFONT proportional = CreateFont(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0,
                                    VARIABLE_PITCH, "ＭＳ Ｐゴシック");
    SelectObject(a->dc, proportional);
    EXPECT_EQ(GetTextFace(a->dc), "IPAPGothic");
    SelectObject(a->dc, font);
    SelectObject(b->dc, font);
    DeleteObject(proportional);
    DeleteObject(font);
}

TEST(TextOut, OpaqueModeFillsTheCellWithTheBackgroundColour) {
    ASSERT_TRUE(EnsureApplication());
    Surface s(60, 20);
    s.Fill(RGB(0, 0, 255));
    SetBkColor(s.dc, RGB(0, 255, 0));
    SetTextColor(s.dc, RGB(255, 0, 0));
    // No background mode is set, so this relies on opaque being the default. Drawing at (0, 0)
    // makes that pixel the corner of the first cell, while (59, 19) lies beyond the text and keeps
    // the fill.
    TextOut(s.dc, 0, 0, "ああ");
    EXPECT_EQ(GetPixel(s.dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(s.dc, 59, 19), RGB(0, 0, 255));
}

} // namespace
