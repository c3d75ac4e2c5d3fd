/*
 * Checks the embedded bitmaps, icons and chime through the same GDI, window and sound calls a
 * program uses to load them. The fixture installs the resource table before each test, and the
 * tests then look items up by number. Pixel tests read bitmaps back through memory device
 * contexts, first for size and depth, then for how masks, frames and backdrops fit together. The
 * icon test also needs a running application, because it inspects the native Qt window, and the
 * sound test needs ffprobe on the command path.
 */
#include "resources/program_resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/win/app.h"
#include "platform/win/gdi.h"
#include "platform/win/sound.h"
#include "platform/win/window.h"

namespace {

class Resources : public ::testing::Test {
protected:
    void SetUp() override { SetProgramResources(ProgramResources()); }
    HINSTANCE instance = GetModuleHandle(nullptr);
};

// Holds a bitmap selected into its own memory context, so that GetPixel and BitBlt can read it.
// The context is deleted first, because GDI does not delete a bitmap that is still selected.
struct Loaded {
    HDC dc;
    HBITMAP bitmap;
    Loaded(HINSTANCE instance, int id)
        : dc(CreateCompatibleDC(nullptr)), bitmap(LoadBitmap(instance, id)) {
        // A missing id leaves the handle null, which the caller can test; only a real bitmap is
        // selected.
        if (bitmap)
            SelectObject(dc, bitmap);
    }
    ~Loaded() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

TEST_F(Resources, EveryBitmapLoadsAtItsSizeAndDepth) {
    // Both ends of a range are included, so the five rows cover 2 + 2 + 10 + 10 + 10 = 34 bitmaps.
    struct Range {
        int first, last, width, height, bits;
    } ranges[] = {
        {124, 125, 100, 15, 8}, // the bar, filled and unfilled
        {126, 127, 200, 80, 8}, // the backdrops, decode and encode group
        {145, 154, 48, 50, 24}, // decode group frames
        {155, 164, 48, 50, 24}, // encode group frames
        {165, 174, 48, 50, 24}, // masks
    };
    for (const Range& r : ranges)
        for (int id = r.first; id <= r.last; ++id) {
            Loaded b(instance, id);
            ASSERT_NE(b.bitmap, nullptr) << id;
            BITMAP info;
            // GetObject answers the number of bytes it filled in, so a full BITMAP must come back
            // before its fields mean anything.
            ASSERT_EQ(GetObject(b.bitmap, sizeof info, &info), int(sizeof info));
            EXPECT_EQ(info.bmWidth, r.width) << id;
            EXPECT_EQ(info.bmHeight, r.height) << id;
            EXPECT_EQ(info.bmBitsPixel, r.bits) << id;
        }
    // Ids just past the backdrops and just past the masks must fail to load, not fall back to a
    // neighbour.
    EXPECT_EQ(LoadBitmap(instance, 128), nullptr);
    EXPECT_EQ(LoadBitmap(instance, 175), nullptr);
}

// Masks are white inside the figure and black outside. Frames must be white wherever the mask is
// black, or the AND step of the composition would darken the backdrop around the figure.
TEST_F(Resources, EachMaskMatchesItsFramesExactly) {
    const COLORREF white = RGB(255, 255, 255), black = 0;
    for (int i = 0; i < 10; ++i) {
        Loaded mask(instance, 165 + i), decode(instance, 145 + i), encode(instance, 155 + i);
        int inside = 0, outlineInk = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 48; ++x) {
                COLORREF m = GetPixel(mask.dc, x, y);
                ASSERT_TRUE(m == white || m == black) << "mask " << 165 + i;
                // Pointers are listed because copying a Loaded would have two destructors free the
                // same handles.
                for (const Loaded* f : {&decode, &encode}) {
                    COLORREF p = GetPixel(f->dc, x, y);
                    if (m == black)
                        ASSERT_EQ(p, white) << "frame pixel outside its mask at " << x << "," << y;
                    else
                        outlineInk += p != white;
                }
                inside += m == white;
            }
        // A figure of a sensible size, all of it drawn (white only for highlights).
        EXPECT_GT(inside, 48 * 50 / 4) << i;
        EXPECT_LT(inside, 48 * 50 * 9 / 10) << i;
        // Ink is counted over both frames, so its ceiling is twice the inside area. With 1000
        // inside pixels, more than 1800 of the 2000 must be non-white.
        EXPECT_GT(outlineInk, 2 * inside * 9 / 10) << i;
    }
}

TEST_F(Resources, FramesMoveAndLoopAndTheGroupsDiffer) {
    // Counts the positions at which two bitmaps of the same size have different colours.
    auto differing = [&](int a, int b, int w = 48, int h = 50) {
        Loaded x(instance, a), y(instance, b);
        int n = 0;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                n += GetPixel(x.dc, px, py) != GetPixel(y.dc, px, py);
        return n;
    };
    for (int i = 0; i < 10; ++i) {
        // The wrap makes the last step 9 to 0, so the loop's seam is held to the same limits: at
        // least one mask pixel changes, but fewer than 480 of 2400.
        int next = (i + 1) % 10;
        int step = differing(165 + i, 165 + next);
        EXPECT_GT(step, 0) << "frame " << i << " to " << next << " must move";
        EXPECT_LT(step, 48 * 50 / 5) << "frame " << i << " to " << next << " must not jump";
    }
    EXPECT_GT(differing(145, 155), 48 * 50 / 5) << "the two groups look different";
    EXPECT_GT(differing(126, 127, 200, 80), 200 * 80 / 2);
}

// The result is (backdrop OR mask) AND figure. Inside, the white mask forces white and the AND
// leaves the figure; outside, black keeps the backdrop and the figure's white preserves it.
// Swapping the two steps would leave the inside white.
TEST_F(Resources, MaskAndFrameComposeOverTheBackdrop) {
    Loaded back(instance, 126), mask(instance, 165), figure(instance, 145);
    HDC buffer = CreateCompatibleDC(nullptr);
    HBITMAP pixels = CreateCompatibleBitmap(buffer, 200, 80);
    SelectObject(buffer, pixels);
    BitBlt(buffer, 0, 0, 200, 80, back.dc, 0, 0, SRCCOPY);
    BitBlt(buffer, 15, 30, 48, 50, mask.dc, 0, 0, SRCPAINT);
    BitBlt(buffer, 15, 30, 48, 50, figure.dc, 0, 0, SRCAND);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 48; ++x) {
            COLORREF expected = GetPixel(mask.dc, x, y) == RGB(255, 255, 255)
                                    ? GetPixel(figure.dc, x, y)
                                    : GetPixel(back.dc, 15 + x, 30 + y);
            ASSERT_EQ(GetPixel(buffer, 15 + x, 30 + y), expected) << x << "," << y;
        }
    DeleteDC(buffer);
    DeleteObject(pixels);
}

TEST_F(Resources, IconsAndTheClassIcon) {
    ASSERT_TRUE(EnsureApplication());
    HICON decode = LoadIcon(instance, 102), encode = LoadIcon(instance, 139);
    ASSERT_NE(decode, nullptr);
    ASSERT_NE(encode, nullptr);
    EXPECT_EQ(LoadIcon(instance, 103), nullptr);
    for (HICON icon : {decode, encode}) {
        EXPECT_EQ(icon->width, 32);
        EXPECT_EQ(icon->height, 32);
        // The top byte of each pixel is its alpha; the set must contain both fully clear and fully
        // opaque values.
        std::set<uint32_t> alphas;
        for (uint32_t p : icon->pixels)
            alphas.insert(p >> 24);
        EXPECT_TRUE(alphas.count(0) && alphas.count(255)) << "a shape on a transparent ground";
    }
    EXPECT_NE(decode->pixels, encode->pixels);

    WNDCLASS wc;
    wc.lpfnWndProc = DefWindowProc;
    wc.hIcon = decode;
    wc.lpszClassName = "IconTest";
    ASSERT_NE(RegisterClass(wc), 0);
    HWND window =
        CreateWindowEx(0, "IconTest", "x", WS_CAPTION, 0, 0, 100, 50, 0, 0, instance, nullptr);
    ASSERT_NE(window, 0);
    // The Qt widget behind the window is found by its title, so "x" must not be the title of
    // another top-level widget.
    QWidget* native = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "x")
            native = w;
    ASSERT_NE(native, nullptr);
    // A changed cache key shows that a window already open takes the new class icon.
    // SetClassLongPtr itself answers the previous icon.
    qint64 before = native->windowIcon().cacheKey();
    EXPECT_EQ(SetClassLongPtr(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(encode)),
              reinterpret_cast<LONG_PTR>(decode));
    EXPECT_NE(native->windowIcon().cacheKey(), before);
    EXPECT_FALSE(native->windowIcon().isNull());
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClass("IconTest", instance);
}

TEST_F(Resources, TheChimeIsAShortPcmSoundAndPlaysToTheEnd) {
    auto bytes = FindProgramResource(ResourceType::Wave, 138);
    WavePcm pcm;
    ASSERT_TRUE(ParseWave(bytes, &pcm));
    EXPECT_EQ(pcm.bits, 16);
    // The sample data is counted in bytes and each 16-bit sample takes two. For example, 88200
    // bytes of mono at 44100 Hz last one second.
    double seconds = double(pcm.samples.size()) / (pcm.channels * 2) / pcm.rate;
    EXPECT_GT(seconds, 0.6);
    EXPECT_LT(seconds, 1.6);

    // An independent reader agrees.
    auto path = std::filesystem::temp_directory_path() / "chime-138.wav";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string command =
        "ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " + path.string();
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, probe), nullptr);
    pclose(probe);
    EXPECT_EQ(std::string(line), "pcm_s16le," + std::to_string(pcm.rate) + "\n");
    std::filesystem::remove(path);

    // Synchronous: returns once the sound has been played out (the null output keeps pace).
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PlaySound(138, instance, SND_RESOURCE));
    // Allows 50 ms of slack: a sound of 1.0 s must block for at least 950 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(int(seconds * 1000) - 50));
    // 139 is an icon's number, so a sound lookup must not accept it.
    EXPECT_FALSE(PlaySound(139, instance, SND_RESOURCE));
}

} // namespace
