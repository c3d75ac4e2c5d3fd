// Draws the program's pictures and synthesises its chime, and writes them as a C++ source of
// byte arrays (and, when asked, as files to look at).
//
//   resource_generator OUT.cpp [PREVIEW_DIR]
//   resource_generator --icons DIR      the desktop's icons, NxN.png at the usual sizes
//
// Pictures: icons 102 (decode group) and 139 (encode group), 32 x 32 with alpha; the bar's filled
// (124) and unfilled (125) pictures, 100 x 15, 8-bit; the backdrops of the decode (126) and encode
// (127) groups, 200 x 80, 8-bit; the figure's ten frames for the decode (145-154) and encode
// (155-164) groups and their masks (165-174), 48 x 50, 24-bit. The two groups' figures share one
// outline, so one set of masks fits both. Sound: WAVE 138, a three-note bell, 16-bit PCM.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/com/little_endian.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb Hex(uint32_t v) {
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}
Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
uint32_t Pack(Rgb c) {
    auto q = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

struct Image {
    int w, h;
    std::vector<uint32_t> px; // 0xAARRGGBB for icons, 0x00RRGGBB otherwise
    Image(int width, int height, uint32_t fill = 0)
        : w(width), h(height), px(size_t(width) * height, fill) {}
    uint32_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

// ---- the figure ---------------------------------------------------------------------------------

enum Part { None, Foot, Body, Ear, Stem, Leaf, Eye, Shine, Cheek, Mouth, Belly };

struct Pose {
    double cx, cy, scale; // centre of the body and size
    double hop;           // height above the ground, in body units
    double squashX, squashY;
    double sway; // the sprout's lean, radians
    double footLift;
};

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry, double angle = 0) {
    double dx = x - cx, dy = y - cy;
    double c = std::cos(angle), s = std::sin(angle);
    double u = dx * c + dy * s, v = -dx * s + dy * c;
    return (u * u) / (rx * rx) + (v * v) / (ry * ry) <= 1.0;
}

// The part at a point, in figure units: the body is a circle of radius 1 at (0, 0) before the
// pose's squash; y grows downwards and the ground is at y = 1.
Part PartAt(double x, double y, const Pose& p) {
    double by = -p.hop; // body centre height
    double sx = p.squashX, sy = p.squashY;
    // Sprout first (it stands above the body), then features, body, ears, feet.
    double topY = by - 0.98 * sy;
    double lean = p.sway;
    // stem: a short thick segment from the top of the head, leaning
    for (double t = 0; t <= 1.0; t += 0.05) {
        double px = std::sin(lean) * 0.28 * t, py = topY - 0.28 * t * std::cos(lean);
        if ((x - px) * (x - px) + (y - py) * (y - py) <= 0.055 * 0.055)
            return Stem;
    }
    double tipX = std::sin(lean) * 0.28, tipY = topY - 0.28 * std::cos(lean);
    double leafAngle = lean - 0.9;
    double lx = tipX + std::cos(leafAngle) * 0.2, ly = tipY + std::sin(leafAngle) * 0.2;
    if (InEllipse(x, y, lx, ly, 0.24, 0.11, leafAngle))
        return Leaf;
    double lx2 = tipX - std::cos(lean + 0.7) * 0.15, ly2 = tipY - std::sin(lean + 0.7) * 0.15;
    if (InEllipse(x, y, lx2, ly2, 0.16, 0.08, lean + 0.7 + kPi))
        return Leaf;

    bool inBody = InEllipse(x, y, 0, by, 1.0 * sx, 0.92 * sy);
    if (inBody) {
        double ex = 0.36 * sx, ey = by - 0.08 * sy;
        for (int side : {-1, 1}) {
            double cx = side * ex;
            if (InEllipse(x, y, cx + 0.05, ey - 0.07, 0.07, 0.08))
                return Shine;
            if (InEllipse(x, y, cx, ey, 0.13, 0.18))
                return Eye;
            if (InEllipse(x, y, side * 0.62 * sx, by + 0.2 * sy, 0.16, 0.1))
                return Cheek;
        }
        // a small smile: the lower half of a thin ring
        double mx = x, my = y - (by + 0.16 * sy);
        double r = std::sqrt(mx * mx + my * my);
        if (my > 0 && r > 0.09 && r < 0.16 && std::fabs(mx) < 0.15)
            return Mouth;
        if (InEllipse(x, y, 0, by + 0.5 * sy, 0.55 * sx, 0.35 * sy))
            return Belly;
        return Body;
    }
    for (int side : {-1, 1})
        if (InEllipse(x, y, side * 0.78 * sx, by - 0.62 * sy, 0.26, 0.34, side * 0.5))
            return Ear;
    for (int side : {-1, 1})
        if (InEllipse(x, y, side * 0.42, 1.0 - p.footLift - 0.1, 0.3, 0.16))
            return Foot;
    return None;
}

struct Palette {
    Rgb body, bodyShade, belly, ear, foot, outline, leaf, leafShade, stem, cheek;
};

const Palette kDecode{Hex(0xFFB66E), Hex(0xF08C3C), Hex(0xFFE2B8), Hex(0xFF9E58), Hex(0xE07A34),
                      Hex(0x6B3A1E), Hex(0x7CCB5A), Hex(0x4E9E3A), Hex(0x5C8A3C), Hex(0xFF7C8C)};
const Palette kEncode{Hex(0x8CC8FF), Hex(0x5A9CE8), Hex(0xDDEEFF), Hex(0x78B4F4), Hex(0x4C86D0),
                      Hex(0x233C6E), Hex(0xF08CC8), Hex(0xC45E9E), Hex(0x9A5A8A), Hex(0xFF8CB4)};

Pose FramePose(int frame) {
    // One hop per loop: crouch on the ground, spring up, land. The sprout lags behind the body.
    double t = frame / 10.0;
    double air = std::sin(kPi * t); // 0 on the ground, 1 at the top
    double land = std::cos(2 * kPi * t);
    Pose p;
    p.hop = 0.28 * air;
    p.squashX = 1.0 + 0.07 * (land > 0 ? land : 0) - 0.03 * air;
    p.squashY = 1.0 - 0.08 * (land > 0 ? land : 0) + 0.04 * air;
    p.sway = 0.35 * std::sin(2 * kPi * t - 1.2);
    p.footLift = 0.12 * air;
    p.cx = p.cy = p.scale = 0;
    return p;
}

// Renders a part map at the given pixel size: one sample per pixel centre for the framed
// pictures (crisp edges the mask matches exactly), or supersampled coverage for icons.
struct PartMap {
    int w, h;
    std::vector<Part> part;
};

PartMap RenderParts(int w, int h, double originX, double originY, double unit, const Pose& pose) {
    PartMap m{w, h, std::vector<Part>(size_t(w) * h, None)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.part[size_t(y) * w + x] =
                PartAt((x + 0.5 - originX) / unit, (y + 0.5 - originY) / unit, pose);
    return m;
}

Rgb Shade(Part part, const Palette& pal, double fx, double fy) {
    // fx, fy: position in the picture, 0..1, for a soft light from the upper left
    double light = std::clamp(1.0 - 0.55 * (fx + fy) / 2.0, 0.0, 1.0);
    switch (part) {
    case Body:
        return Mix(pal.bodyShade, pal.body, 0.35 + 0.65 * light);
    case Belly:
        return pal.belly;
    case Ear:
        return Mix(pal.bodyShade, pal.ear, 0.6 + 0.4 * light);
    case Foot:
        return pal.foot;
    case Stem:
        return pal.stem;
    case Leaf:
        return Mix(pal.leafShade, pal.leaf, 0.4 + 0.6 * light);
    case Eye:
        return Hex(0x2A1E1A);
    case Shine:
        return Hex(0xFFFFFF);
    case Cheek:
        return pal.cheek;
    case Mouth:
        return pal.outline;
    case None:
        return Hex(0xFFFFFF);
    }
    return Hex(0xFFFFFF);
}

bool IsOutlinePart(Part a, Part b) {
    // Lines drawn where the figure meets the outside or where separate pieces meet.
    auto group = [](Part p) {
        switch (p) {
        case Body:
        case Belly:
        case Eye:
        case Shine:
        case Cheek:
        case Mouth:
            return 1;
        case Ear:
            return 2;
        case Foot:
            return 3;
        case Stem:
            return 4;
        case Leaf:
            return 5;
        case None:
            return 0;
        }
        return 0;
    };
    return group(a) != group(b) && (group(b) == 0 || group(a) > group(b) || group(b) == 1);
}

void DrawFigure(int frame, const Palette& pal, Image* figure, Image* mask) {
    const int W = 48, H = 50;
    Pose pose = FramePose(frame);
    const double unit = 16.0;                                         // body radius in pixels
    PartMap parts = RenderParts(W, H, 24.0, 47.0 - unit, unit, pose); // ground at y = 47
    *figure = Image(W, H, 0xFFFFFF);
    *mask = Image(W, H, 0x000000);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Part p = parts.part[size_t(y) * W + x];
            if (p == None)
                continue;
            mask->at(x, y) = 0xFFFFFF;
            bool edge = false;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; ++k) {
                int nx = x + dx[k], ny = y + dy[k];
                Part q = (nx < 0 || ny < 0 || nx >= W || ny >= H) ? None
                                                                  : parts.part[size_t(ny) * W + nx];
                if (IsOutlinePart(p, q))
                    edge = true;
            }
            Rgb c = edge ? pal.outline : Shade(p, pal, x / double(W), y / double(H));
            figure->at(x, y) = Pack(c);
        }
}

// The artwork is laid out on a 32-unit square; `size` is the picture's side in pixels, so the
// desktop's larger and smaller icons are drawn from the same shapes, not scaled from pixels.
void DrawIcon(const Palette& pal, bool encode, Image* icon, int size = 32) {
    const int S = 32;
    const int N = std::max(4, 128 / size); // samples a pixel along each side
    const double step = double(S) / size;
    Pose pose = FramePose(0);
    pose.squashX = pose.squashY = 1.0;
    pose.sway = 0.25;
    const double unit = 11.0;
    *icon = Image(size, size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            Rgb sum;
            int covered = 0;
            for (int sy = 0; sy < N; ++sy)
                for (int sx = 0; sx < N; ++sx) {
                    double px = (x + (sx + 0.5) / N) * step, py = (y + (sy + 0.5) / N) * step;
                    // The badge in the lower right corner tells the groups apart by shape too:
                    // an arrow down (taking out) or a note (making music files).
                    double bx = px - 25.5, by = py - 25.5;
                    Rgb c;
                    bool hit = false;
                    if (bx * bx + by * by <= 6.2 * 6.2) {
                        hit = true;
                        c = encode ? Hex(0x8A5CD8) : Hex(0x3FA34D);
                        if (bx * bx + by * by > 5.2 * 5.2)
                            c = Hex(0xFFFFFF);
                        else if (!encode) {
                            if ((std::fabs(bx) < 1.0 && by > -3.5 && by < 1.5) ||
                                (by >= 0 && by < 3.6 && std::fabs(bx) < 3.6 - by))
                                c = Hex(0xFFFFFF);
                        } else {
                            if ((bx > 0.6 && bx < 1.8 && by > -3.8 && by < 2.2) ||
                                InEllipse(bx, by, -0.6, 2.2, 2.2, 1.6, -0.4) ||
                                (by > -3.8 && by < -2.4 && bx > 0.6 && bx < 3.8))
                                c = Hex(0xFFFFFF);
                        }
                    } else {
                        Part p = PartAt((px - 14.5) / unit, (py - 29.0 + unit) / unit, pose);
                        if (p != None) {
                            hit = true;
                            c = Shade(p, pal, px / S, py / S);
                            if (p == Mouth)
                                c = pal.outline;
                        }
                    }
                    if (hit) {
                        sum.r += c.r, sum.g += c.g, sum.b += c.b;
                        ++covered;
                    }
                }
            if (!covered)
                continue;
            Rgb avg{sum.r / covered, sum.g / covered, sum.b / covered};
            uint32_t alpha = static_cast<uint32_t>(std::lround(255.0 * covered / (N * N)));
            icon->at(x, y) = (alpha << 24) | Pack(avg);
        }
}

// ---- the bar and the backdrops ------------------------------------------------------------------

void DrawBars(Image* full, Image* empty) {
    *full = Image(100, 15);
    *empty = Image(100, 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 100; ++x) {
            double v = std::min(y, 9) / 9.0; // the visible strip is the top ten rows
            Rgb top = Hex(0xA8DCFF), mid = Hex(0x52B0F0), bottom = Hex(0x2F86D6);
            Rgb c = v < 0.35 ? Mix(top, mid, v / 0.35) : Mix(mid, bottom, (v - 0.35) / 0.65);
            if (((x + y) / 4) % 2 == 0) // candy stripes
                c = Mix(c, Hex(0xFFFFFF), 0.16);
            if (y == 1)
                c = Mix(c, Hex(0xFFFFFF), 0.45);
            full->at(x, y) = Pack(c);

            Rgb e = Mix(Hex(0xFBFCFE), Hex(0xE3E8EF), v);
            if (x % 10 == 9 && y >= 3 && y <= 7) // a tick every tenth
                e = Hex(0xC9D2DE);
            if (y == 0)
                e = Hex(0xDCE3EC);
            empty->at(x, y) = Pack(e);
        }
}

void Disc(Image& img, double cx, double cy, double r, Rgb c, double opacity) {
    for (int y = std::max(0, int(cy - r - 1)); y < std::min(img.h, int(cy + r + 2)); ++y)
        for (int x = std::max(0, int(cx - r - 1)); x < std::min(img.w, int(cx + r + 2)); ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double a = std::clamp(r + 0.5 - d, 0.0, 1.0) * opacity;
            if (a <= 0)
                continue;
            Rgb under = Hex(img.at(x, y));
            img.at(x, y) = Pack(Mix(under, c, a));
        }
}

void Note(Image& img, double x, double y, Rgb c) {
    // an eighth note: head, stem and flag
    Disc(img, x, y, 2.6, c, 0.9);
    for (int k = 0; k < 10; ++k)
        Disc(img, x + 2.2, y - k, 0.7, c, 0.9);
    for (int k = 0; k < 5; ++k)
        Disc(img, x + 2.6 + k * 0.8, y - 9 + k * 0.9, 0.7, c, 0.9);
}

void DrawBackdrop(bool encode, Image* img) {
    *img = Image(200, 80);
    Rgb top = encode ? Hex(0xF3F7FF) : Hex(0xFFF9EE);
    Rgb bottom = encode ? Hex(0xD9DEFF) : Hex(0xFFE3C4);
    Rgb ground = encode ? Hex(0xB9C6F2) : Hex(0xBFE3A0);
    Rgb groundLine = encode ? Hex(0x8E9FDC) : Hex(0x8CC46C);
    Rgb frame = encode ? Hex(0x9AA8E6) : Hex(0xF0B87C);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            Rgb c = Mix(top, bottom, std::pow(y / 79.0, 1.3));
            // a gentle hill the figure stands on
            double hill = 75.0 - 3.0 * std::sin(x / 200.0 * 2 * kPi * 1.5 + 0.6);
            if (y > hill)
                c = y < hill + 1.2 ? groundLine : ground;
            img->at(x, y) = Pack(c);
        }
    if (encode) {
        Rgb noteColor = Hex(0xA99AE6);
        Note(*img, 112, 46, noteColor);
        Note(*img, 142, 40, Hex(0xC4A2E8));
        Note(*img, 172, 47, noteColor);
        for (auto [x, y, r] : {std::array<double, 3>{190, 32, 2.0}, {96, 36, 1.4}, {160, 52, 1.2}})
            Disc(*img, x, y, r, Hex(0xFFFFFF), 0.9);
    } else {
        // a soft waveform across the right side
        for (double x = 90; x < 194; x += 0.25) {
            double env = std::sin((x - 90) / 104 * kPi);
            double y = 44 + 7 * env * std::sin((x - 90) / 5.5) * std::cos((x - 90) / 23);
            Disc(*img, x, y, 0.8, Hex(0xF4A868), 0.6);
        }
        for (auto [x, y, r] : {std::array<double, 3>{100, 34, 1.6}, {150, 30, 2.2}, {186, 50, 1.4}})
            Disc(*img, x, y, r, Hex(0xFFFFFF), 0.9);
    }
    for (int x = 0; x < 200; ++x)
        img->at(x, 0) = img->at(x, 79) = Pack(frame);
    for (int y = 0; y < 80; ++y)
        img->at(0, y) = img->at(199, y) = Pack(frame);
}

// ---- writing ------------------------------------------------------------------------------------

// Reduces an image to at most 256 colours by dropping low bits until it fits.
std::vector<uint32_t> Palettise(Image& img) {
    for (int shift = 0; shift <= 5; ++shift) {
        std::map<uint32_t, int> colours;
        std::vector<uint32_t> q(img.px.size());
        for (size_t i = 0; i < img.px.size(); ++i) {
            uint32_t v = img.px[i], out = 0;
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t c = (v >> (ch * 8)) & 0xFF;
                if (shift)
                    c = std::min<uint32_t>(255, ((c + (1u << (shift - 1))) >> shift) << shift);
                out |= c << (ch * 8);
            }
            q[i] = out;
            colours[out] = 0;
        }
        if (colours.size() <= 256) {
            img.px = q;
            std::vector<uint32_t> palette;
            for (auto& [c, index] : colours) {
                index = static_cast<int>(palette.size());
                palette.push_back(c);
            }
            return palette;
        }
    }
    std::fprintf(stderr, "cannot fit the picture into 256 colours\n");
    std::exit(1);
}

// BMP file: 14-byte file header, 40-byte info header, palette (8-bit), rows bottom-up padded to
// 4 bytes; a 32-bit picture is written top-down with its alpha in the fourth byte.
std::vector<uint8_t> Bmp(Image img, int bits) {
    std::vector<uint32_t> palette;
    if (bits == 8)
        palette = Palettise(img);
    size_t stride = ((size_t(img.w) * bits + 31) / 32) * 4;
    uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    AppendLe32(b, offset + uint32_t(stride * img.h));
    AppendLe32(b, 0);
    AppendLe32(b, offset);
    AppendLe32(b, 40);
    AppendLe32(b, img.w);
    AppendLe32(b, bits == 32 ? uint32_t(-img.h) : uint32_t(img.h));
    AppendLe16(b, 1);
    AppendLe16(b, bits);
    AppendLe32(b, 0);
    AppendLe32(b, uint32_t(stride * img.h));
    AppendLe32(b, 2835);
    AppendLe32(b, 2835);
    AppendLe32(b, uint32_t(palette.size()));
    AppendLe32(b, 0);
    std::map<uint32_t, uint8_t> index;
    for (size_t i = 0; i < palette.size(); ++i) {
        index[palette[i]] = uint8_t(i);
        AppendLe32(b, palette[i]); // B, G, R, 0 in file order
    }
    for (int row = 0; row < img.h; ++row) {
        int y = bits == 32 ? row : img.h - 1 - row;
        size_t start = b.size();
        for (int x = 0; x < img.w; ++x) {
            uint32_t v = img.at(x, y);
            if (bits == 8) {
                b.push_back(index[v & 0xFFFFFF]);
            } else {
                b.push_back(v & 0xFF);
                b.push_back((v >> 8) & 0xFF);
                b.push_back((v >> 16) & 0xFF);
                if (bits == 32)
                    b.push_back((v >> 24) & 0xFF);
            }
        }
        while (b.size() - start < stride)
            b.push_back(0);
    }
    return b;
}

// The chime: an E major arpeggio of soft bells, each a few partials decaying at their own rate.
std::vector<uint8_t> Chime() {
    const int rate = 44100;
    const double length = 1.15;
    const int frames = int(rate * length);
    std::vector<double> mix(frames, 0.0);
    const double notes[3][2] = {{659.26, 0.0}, {830.61, 0.13}, {987.77, 0.26}};
    const double partials[4][3] = {{1.0, 1.0, 1.0},
                                   {2.0, 0.22, 1.8},
                                   {3.01, 0.07, 2.6},
                                   {4.17, 0.04, 4.0}}; // ratio, level, decay speed
    for (auto& note : notes) {
        int start = int(note[1] * rate);
        double level = &note == &notes[2] ? 0.9 : 0.75;
        for (int i = start; i < frames; ++i) {
            double t = double(i - start) / rate;
            double attack = std::min(1.0, t / 0.004);
            double v = 0;
            for (auto& p : partials)
                v += p[1] * std::exp(-t * p[2] / 0.42) * std::sin(2 * kPi * note[0] * p[0] * t);
            mix[i] += level * attack * v;
        }
    }
    double peak = 0;
    for (double v : mix)
        peak = std::max(peak, std::fabs(v));
    std::vector<uint8_t> b;
    auto tag = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    tag("RIFF");
    AppendLe32(b, 36 + frames * 2);
    tag("WAVE");
    tag("fmt ");
    AppendLe32(b, 16);
    AppendLe16(b, 1);
    AppendLe16(b, 1);
    AppendLe32(b, rate);
    AppendLe32(b, rate * 2);
    AppendLe16(b, 2);
    AppendLe16(b, 16);
    tag("data");
    AppendLe32(b, frames * 2);
    for (int i = 0; i < frames; ++i) {
        double fade = std::min(1.0, double(frames - 1 - i) / (0.12 * rate)); // no click at the end
        double v = mix[i] / peak * 0.5 * fade;
        AppendLe16(b, uint16_t(int16_t(std::lround(v * 32767))));
    }
    return b;
}

// A PNG of an icon (8-bit RGBA, not premultiplied), for the desktop's icon theme.
std::vector<uint8_t> Png(const Image& img) {
    auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    };
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put32(out, uint32_t(data.size()));
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> header;
    put32(header, uint32_t(img.w));
    put32(header, uint32_t(img.h));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter, no interlace
    chunk("IHDR", header);
    std::vector<uint8_t> raw;
    for (int y = 0; y < img.h; ++y) {
        raw.push_back(0); // the row's filter: none
        for (int x = 0; x < img.w; ++x) {
            uint32_t p = img.px[size_t(y) * img.w + x];
            raw.insert(raw.end(),
                       {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

struct Resource {
    const char* type;
    int id;
    std::vector<uint8_t> bytes;
    std::string preview; // file name for the preview folder
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--icons") {
        // The desktop's icons, from the artwork of icon 102: DIR/NxN.png at the usual sizes.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            Image icon(1, 1);
            DrawIcon(kDecode, false, &icon, size);
            std::vector<uint8_t> png = Png(icon);
            const std::string name = std::string(argv[2]) + "/" + std::to_string(size) + "x" +
                                     std::to_string(size) + ".png";
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.cpp [PREVIEW_DIR] | %s --icons DIR\n", argv[0],
                     argv[0]);
        return 2;
    }
    std::vector<Resource> all;
    Image icon(1, 1);
    DrawIcon(kDecode, false, &icon);
    all.push_back({"Icon", 102, Bmp(icon, 32), "icon102.bmp"});
    DrawIcon(kEncode, true, &icon);
    all.push_back({"Icon", 139, Bmp(icon, 32), "icon139.bmp"});
    Image full(1, 1), empty(1, 1), back(1, 1);
    DrawBars(&full, &empty);
    all.push_back({"Bitmap", 124, Bmp(full, 8), "bitmap124.bmp"});
    all.push_back({"Bitmap", 125, Bmp(empty, 8), "bitmap125.bmp"});
    DrawBackdrop(false, &back);
    all.push_back({"Bitmap", 126, Bmp(back, 8), "bitmap126.bmp"});
    DrawBackdrop(true, &back);
    all.push_back({"Bitmap", 127, Bmp(back, 8), "bitmap127.bmp"});
    for (int i = 0; i < 10; ++i) {
        Image decode(1, 1), encode(1, 1), mask(1, 1), mask2(1, 1);
        DrawFigure(i, kDecode, &decode, &mask);
        DrawFigure(i, kEncode, &encode, &mask2);
        if (mask.px != mask2.px) {
            std::fprintf(stderr, "the two groups' figures must share one outline\n");
            return 1;
        }
        all.push_back(
            {"Bitmap", 145 + i, Bmp(decode, 24), "bitmap" + std::to_string(145 + i) + ".bmp"});
        all.push_back(
            {"Bitmap", 155 + i, Bmp(encode, 24), "bitmap" + std::to_string(155 + i) + ".bmp"});
        all.push_back(
            {"Bitmap", 165 + i, Bmp(mask, 24), "bitmap" + std::to_string(165 + i) + ".bmp"});
    }
    all.push_back({"Wave", 138, Chime(), "wave138.wav"});

    std::string out = "// Generated by resource_generator; do not edit.\n"
                      "#include \"resources/program_resources.h\"\n\nnamespace {\n";
    for (const Resource& r : all) {
        out += "const uint8_t k" + std::string(r.type) + std::to_string(r.id) + "[] = {";
        for (size_t i = 0; i < r.bytes.size(); ++i) {
            if (i % 32 == 0)
                out += "\n";
            out += std::to_string(r.bytes[i]) + ",";
        }
        out += "\n};\n";
    }
    out += "const ResourceEntry kTable[] = {\n";
    for (const Resource& r : all) {
        std::string name = "k" + std::string(r.type) + std::to_string(r.id);
        out += "    {ResourceType::" + std::string(r.type) + ", " + std::to_string(r.id) + ", " +
               name + ", sizeof " + name + "},\n";
    }
    out += "};\n}  // namespace\n\nstd::span<const ResourceEntry> ProgramResources() { return "
           "kTable; }\n";
    std::ofstream(argv[1], std::ios::binary) << out;
    if (argc > 2)
        for (const Resource& r : all)
            std::ofstream(std::string(argv[2]) + "/" + r.preview, std::ios::binary)
                .write(reinterpret_cast<const char*>(r.bytes.data()),
                       std::streamsize(r.bytes.size()));
    return 0;
}
