/*
 * Paints the progress window's back buffer off screen and compares it pixel by pixel with the
 * bitmaps it is made of. Prepare fills the global batch state, builds the global graphics from it
 * and loads the reference pictures. A test then calls PaintProgress and reads the result through
 * Back. Prepare has to come first in each case, since the reference pictures are null and the
 * graphics belong to no known mode until it has run. Text is only checked for having changed the
 * backdrop, because its exact pixels depend on the font.
 */
#include "app/progress_graphics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/progress_window.h"
#include "pipeline/batch_state.h"
#include "platform/win/gdi.h"
#include "platform/win/window.h"
#include "tests/app/app_test_support.h"

namespace {

// A bitmap resource in a surface of its own, read independently of the progress graphics.
class Picture {
public:
    // The members are initialised in the order they are declared, so the surface and the bitmap
    // exist before SelectObject joins them; previous_ keeps what the surface held at first.
    explicit Picture(int resource)
        : surface_(CreateCompatibleDC(nullptr)),
          bitmap_(reinterpret_cast<HGDIOBJ>(LoadBitmap(GetModuleHandle(nullptr), resource))),
          previous_(SelectObject(surface_, bitmap_)) {}
    // GDI does not delete a bitmap that is still selected into a surface, so the old object goes
    // back in first.
    ~Picture() {
        SelectObject(surface_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(surface_);
    }
    // A copy would delete the same handles a second time.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    operator HDC() const { return surface_; }

private:
    HDC surface_;
    HGDIOBJ bitmap_;
    HGDIOBJ previous_;
};

COLORREF Back(int x, int y) {
    return GetPixel(gProgressGraphics.backBuffer, x, y);
}

class PaintProgressTest : public ::testing::Test {
protected:
    void Prepare(DecodeMode mode) {
        InstallPlatformForTests();
        BatchState& batch = GetBatchState();
        batch.window = MakeTestProgressWindow(); // reads the settings file, the mode too
        // Set only after the window is made, or the mode from the settings file would replace the
        // row's.
        batch.mode = mode;
        batch.outputName = "song.wav";
        batch.outputFolderNote.clear();
        CreateProgressGraphics(batch.window);
        gProgressGraphics.frame = 0;
        background_ = std::make_unique<Picture>(mode == ToMp3 || mode == ToWma ? 127 : 126);
        full_ = std::make_unique<Picture>(124);
        empty_ = std::make_unique<Picture>(125);
    }

    // Every pixel of the rectangle equals the picture's at the same offset from (sx, sy).
    void ExpectRegion(int x, int y, int w, int h, HDC picture, int sx, int sy, const char* what) {
        // Mismatches are counted, so a wrong region gives one failure and not one for each pixel.
        int wrong = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (Back(x + i, y + j) != GetPixel(picture, sx + i, sy + j))
                    ++wrong;
        EXPECT_EQ(wrong, 0) << what;
    }

    // The outline is the box from (79, 59) to (180, 70), one pixel outside the bar's 100 by 10.
    // The side columns skip the corner rows, so each pixel counts once: 2 * 102 + 2 * 10 = 224.
    void ExpectOutline(bool drawn) {
        const COLORREF pen = RGB(100, 150, 200);
        int onPen = 0, total = 0;
        auto check = [&](int x, int y) {
            ++total;
            if (Back(x, y) == pen)
                ++onPen;
        };
        for (int x = 79; x <= 180; ++x) {
            check(x, 59);
            check(x, 70);
        }
        for (int y = 60; y < 70; ++y) {
            check(79, y);
            check(180, y);
        }
        if (drawn)
            EXPECT_EQ(onPen, total);
        else
            ExpectRegion(79, 59, 102, 12, *background_, 79, 59, "no outline, no bar");
    }

    std::unique_ptr<Picture> background_, full_, empty_;
};

// The bar's columns 80 to 179: the filled picture over the first `filled`, the unfilled one over
// the `unfilled` after them, in the same columns of its own; an unknown percentage, neither.
TEST_F(PaintProgressTest, TheBarShowsThePercentage) {
    // Below one hundred the two counts add up to 99: at 50 the filled part is columns 80 to 129
    // and the unfilled part 130 to 178, and column 179 is compared with neither picture.
    struct Row {
        const char* what;
        DecodeMode mode;
        int32_t percent;
        bool outline;
        int filled, unfilled;
    } rows[] = {
        {"half way: fifty pixels filled, forty-nine unfilled", ToWav, 50, true, 50, 49},
        {"zero: the outline and only the unfilled picture", ToWav, 0, true, 0, 99},
        {"one hundred: the whole bar", ToMp3, 100, true, 100, 0},
        {"beyond one hundred: the whole bar still", ToMp3, 250, true, 100, 0},
        {"unknown: no outline and no bar", ExtractAsIs, -1, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Prepare(row.mode);
        PaintProgress(row.percent);
        ExpectOutline(row.outline);
        if (row.filled > 0)
            ExpectRegion(80, 60, row.filled, 10, *full_, 0, 0, "filled part");
        // The unfilled picture is uncovered, not shifted: at 50, column 130 of the buffer is
        // compared with column 50 of the picture.
        if (row.unfilled > 0)
            ExpectRegion(80 + row.filled, 60, row.unfilled, 10, *empty_, row.filled, 0,
                         "unfilled part, same columns");
    }
}

TEST_F(PaintProgressTest, TheFigureIsTheMaskedFrameOnTheBackdrop) {
    // The figures in these rows are 145 plus the frame for ToWav and ExtractAsIs and 155 plus the
    // frame for ToWma, so frame 9 gives 154 or 164.
    struct Case {
        DecodeMode mode;
        int frame;
        int figure;
    } cases[] = {{ToWav, 0, 145}, {ToWav, 9, 154}, {ToWma, 9, 164}, {ExtractAsIs, 4, 149}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figure);
        Prepare(c.mode);
        // Prepare puts the frame back to 0, so the row's frame is set after it.
        gProgressGraphics.frame = c.frame;
        PaintProgress(-1);
        const Picture mask(165 + c.frame);
        const Picture figure(c.figure);
        int wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 48; ++x) {
                // A white mask pixel turns the backdrop white, and the AND then leaves the
                // figure's colour; a black mask pixel under a white figure pixel keeps the
                // backdrop.
                const COLORREF expected =
                    (GetPixel(*background_, 15 + x, 30 + y) | GetPixel(mask, x, y)) &
                    GetPixel(figure, x, y);
                // The count goes up on each mismatch, but only the first one is described.
                if (Back(15 + x, 30 + y) != expected && wrong++ == 0)
                    ADD_FAILURE() << "first at (" << 15 + x << ", " << 30 + y << "): " << std::hex
                                  << Back(15 + x, 30 + y) << " instead of " << expected
                                  << " (backdrop " << GetPixel(*background_, 15 + x, 30 + y)
                                  << ", mask " << GetPixel(mask, x, y) << ", figure "
                                  << GetPixel(figure, x, y) << ")";
            }
        EXPECT_EQ(wrong, 0);
        // PaintProgress advances nothing.
        EXPECT_EQ(gProgressGraphics.frame, c.frame);
    }
}

TEST_F(PaintProgressTest, TheFolderNoteIsDrawnOnlyWhenSet) {
    Prepare(ToWav);
    PaintProgress(-1);
    ExpectRegion(0, 0, 200, 15, *background_, 0, 0, "no note: the top rows are the backdrop");
    int differs = 0;
    for (int y = 16; y < 28; ++y)
        for (int x = 10; x < 80; ++x)
            differs += Back(x, y) != GetPixel(*background_, x, y);
    EXPECT_GT(differs, 0) << "the output name is drawn";

    GetBatchState().outputFolderNote = "みにとるみ outputフォルダ";
    PaintProgress(-1);
    differs = 0;
    for (int y = 2; y < 14; ++y)
        for (int x = 10; x < 120; ++x)
            differs += Back(x, y) != GetPixel(*background_, x, y);
    EXPECT_GT(differs, 0) << "the note is drawn";
}

} // namespace
