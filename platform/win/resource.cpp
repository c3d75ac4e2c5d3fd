/*
 * Finds entries in a table of embedded resources and decodes bitmap, icon and wave data from raw
 * bytes. SetProgramResources installs the table under the lock that the lookups also take; until
 * then they find nothing. The decoders never touch the table: they work on the bytes they are
 * given, and DecodeBmp serves both bitmaps and icons. Lookups and ParseWave return views instead
 * of copies, so the underlying bytes must outlive the results.
 */
#include "platform/win/resource.h"

#include <cstring>
#include <mutex>

#include "platform/com/little_endian.h"
#include "platform/win/gdi_objects.h"

namespace {

std::mutex tableLock;
std::span<const ResourceEntry> programTable;

// BMP file:
//   0  "BM"          10 offset of the pixels (u32)
//   14 header size (u32, 40)   18 width (i32)   22 height (i32, negative = top row first)
//   28 bits a pixel (u16: 8, 24, 32)   30 compression (u32, 0)   46 palette entries (u32)
//   54 palette (B, G, R, 0 each) for 8 bits; rows padded to 4 bytes.
struct DecodedBmp {
    int width = 0;
    int height = 0;
    uint16_t bits = 0;
    std::vector<uint32_t> argb;
};

// Fills `out` with the top row first, whatever the file's order. A bad palette index is found
// midway, so on false `out` may be partly filled and must not be used.
bool DecodeBmp(std::span<const uint8_t> b, DecodedBmp* out) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return false;
    uint32_t offset = GetLe32(&b[10]);
    uint32_t headerSize = GetLe32(&b[14]);
    int32_t width = static_cast<int32_t>(GetLe32(&b[18]));
    int32_t height = static_cast<int32_t>(GetLe32(&b[22]));
    uint16_t bits = GetLe16(&b[28]);
    uint32_t compression = GetLe32(&b[30]);
    uint32_t colors = GetLe32(&b[46]);
    // The size limits also keep the later arithmetic in range: the height can be negated, and
    // stride times rows stays within 65536 * 16384.
    if (headerSize < 40 || compression != 0 || width <= 0 || height == 0 || width > 16384 ||
        height > 16384 || height < -16384 || (bits != 8 && bits != 24 && bits != 32))
        return false;
    bool topDown = height < 0;
    int rows = topDown ? -height : height;
    // Rounds each row up to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is 3, so the
    // stride is 12 for 9 bytes of pixels.
    size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    // The offset is compared first because the unsigned subtraction would wrap if it lay past the
    // end.
    if (offset > b.size() || b.size() - offset < stride * static_cast<size_t>(rows))
        return false;
    const uint8_t* palette = b.data() + 14 + headerSize;
    if (bits == 8) {
        // A count of zero stands for the full palette of 256 entries.
        if (colors == 0)
            colors = 256;
        if (colors > 256 || 14 + headerSize + colors * 4 > offset)
            return false;
    }
    out->width = width;
    out->height = rows;
    out->bits = bits;
    out->argb.assign(static_cast<size_t>(width) * rows, 0);
    for (int row = 0; row < rows; ++row) {
        // In a bottom-up file of 4 rows, output row 0 is read from stored row 3.
        const uint8_t* src = b.data() + offset + stride * (topDown ? row : rows - 1 - row);
        uint32_t* dst = out->argb.data() + static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                uint8_t index = src[x];
                if (index >= colors)
                    return false;
                const uint8_t* c = palette + index * 4;
                dst[x] = 0xFF000000u | (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
            } else if (bits == 24) {
                const uint8_t* c = src + x * 3;
                dst[x] = 0xFF000000u | (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
            } else {
                const uint8_t* c = src + x * 4;
                dst[x] =
                    (uint32_t{c[3]} << 24) | (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
            }
        }
    }
    return true;
}

} // namespace

void SetProgramResources(std::span<const ResourceEntry> table) {
    std::lock_guard lock(tableLock);
    programTable = table;
}

std::span<const uint8_t> FindProgramResource(ResourceType type, int id) {
    std::lock_guard lock(tableLock);
    for (const ResourceEntry& entry : programTable)
        if (entry.type == type && entry.id == id)
            return {entry.data, entry.size};
    // An empty span means not found; an entry of size zero looks the same to the caller.
    return {};
}

int ProgramIconId() {
    std::lock_guard lock(tableLock);
    // Zero doubles as "none seen yet" and as the answer without icons. Icon ids 7, 3, 5 give 3.
    int lowest = 0;
    for (const ResourceEntry& entry : programTable)
        if (entry.type == ResourceType::Icon && (lowest == 0 || entry.id < lowest))
            lowest = entry.id;
    return lowest;
}

HBITMAP DecodeBitmapResource(std::span<const uint8_t> bmp) {
    DecodedBmp decoded;
    if (!DecodeBmp(bmp, &decoded))
        return nullptr;
    auto* bitmap = new Bitmap(decoded.width, decoded.height, decoded.bits);
    // Bitmaps drop the alpha byte, whereas icons keep it, which is why DecodeIconResource accepts
    // only 32-bit input.
    for (size_t i = 0; i < decoded.argb.size(); ++i)
        bitmap->pixels[i] = decoded.argb[i] & 0x00FFFFFF;
    return bitmap;
}

HICON DecodeIconResource(std::span<const uint8_t> bmp) {
    DecodedBmp decoded;
    if (!DecodeBmp(bmp, &decoded) || decoded.bits != 32)
        return nullptr;
    auto* icon = new Icon;
    icon->width = decoded.width;
    icon->height = decoded.height;
    icon->pixels = std::move(decoded.argb);
    return icon;
}

// RIFF/WAVE: "RIFF" size "WAVE", then chunks (id, u32 size, data padded to even); "fmt " holds
// format tag 1 (PCM), channels, rate, byte rate, block align, bits; "data" the samples.
bool ParseWave(std::span<const uint8_t> riff, WavePcm* out) {
    if (riff.size() < 12 || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= riff.size()) {
        const uint8_t* chunk = riff.data() + pos;
        uint32_t size = GetLe32(chunk + 4);
        size_t available = riff.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The 16 bytes cover every field read below; the last, bits, sits at bytes 14 and 15
            // of the chunk's body.
            if (size < 16 || size > available || GetLe16(chunk + 8) != 1)
                return false;
            out->channels = GetLe16(chunk + 10);
            out->rate = GetLe32(chunk + 12);
            out->bits = GetLe16(chunk + 22);
            haveFormat = out->channels > 0 && out->rate > 0 && (out->bits == 8 || out->bits == 16);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format has to precede the samples, and an unsupported one also ends here.
            if (!haveFormat)
                return false;
            // A data size larger than what is left is cut to the bytes present, so a truncated
            // sound still yields its beginning.
            out->samples = riff.subspan(pos + 8, std::min<size_t>(size, available));
            return true;
        }
        if (size > available)
            return false;
        // Skips the pad byte after an odd size: a chunk of 5 bytes advances by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}
