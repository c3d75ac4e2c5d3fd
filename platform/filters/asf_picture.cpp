#include "platform/filters/asf_picture.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

constexpr size_t kAttributeLimit = 0xFFFF;
constexpr uint32_t kMaxHeaderBytes = 64u << 20;
constexpr uint8_t kFrontCover = 3;

const char* MimeOf(int codec) {
    switch (codec) {
    case AV_CODEC_ID_MJPEG:
        return "image/jpeg";
    case AV_CODEC_ID_PNG:
        return "image/png";
    case AV_CODEC_ID_BMP:
        return "image/bmp";
    case AV_CODEC_ID_GIF:
        return "image/gif";
    default:
        return nullptr;
    }
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// ASCII as UTF-16LE with its terminating null.
void PutUtf16(std::vector<uint8_t>& out, const char* text) {
    for (; *text; ++text)
        PutLe16(out, uint8_t(*text));
    PutLe16(out, 0);
}

// The attribute's value: picture type, data size, MIME type, an empty description, the data.
std::vector<uint8_t> PictureValue(const MediaTags& tags) {
    std::vector<uint8_t> value;
    const char* mime = MimeOf(tags.coverCodec);
    if (!mime || tags.cover.empty())
        return value;
    value.push_back(kFrontCover);
    const uint32_t size = uint32_t(tags.cover.size());
    for (int i = 0; i < 4; ++i)
        value.push_back(uint8_t(size >> (8 * i)));
    PutUtf16(value, mime);
    PutUtf16(value, "");
    value.insert(value.end(), tags.cover.begin(), tags.cover.end());
    return value;
}

uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// All of `bytes` at `at`, read (pread) or written (pwrite), resuming after short transfers.
template <class Call, class Pointer>
bool Transfer(Call call, int fd, Pointer data, size_t bytes, off_t at) {
    while (bytes > 0) {
        ssize_t n = call(fd, data, bytes, at);
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
        at += n;
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t bytes, off_t at) {
    return Transfer(::pread, fd, data, bytes, at);
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes, off_t at) {
    return Transfer(::pwrite, fd, data, bytes, at);
}

} // namespace

std::string AsfPicturePlaceholder(const MediaTags& tags) {
    const size_t value = PictureValue(tags).size();
    // The muxer writes the text as UTF-16 with a null: 2 * (characters + 1) bytes.
    if (value == 0 || value + 1 > kAttributeLimit)
        return {};
    return std::string((value + 1) / 2 - 1, 'x');
}

bool FillAsfPicture(int fd, const MediaTags& tags) {
    const std::vector<uint8_t> value = PictureValue(tags);
    if (value.empty())
        return false;
    // The header object: GUID, 64-bit size, then its objects.
    uint8_t head[24];
    if (!ReadAll(fd, head, sizeof head, 0))
        return false;
    const uint64_t headerBytes = Le(head + 16, 8);
    if (headerBytes < 30 || headerBytes > kMaxHeaderBytes)
        return false;
    std::vector<uint8_t> header(headerBytes);
    if (!ReadAll(fd, header.data(), header.size(), 0))
        return false;
    // The placeholder attribute: name length, "WM/Picture" with its null, type 0 (text), value
    // length, value.
    std::vector<uint8_t> name;
    PutLe16(name, 22);
    PutUtf16(name, "WM/Picture");
    PutLe16(name, 0);
    for (size_t at = 0; at + name.size() + 2 <= header.size(); ++at) {
        if (std::memcmp(header.data() + at, name.data(), name.size()) != 0)
            continue;
        const size_t typeAt = at + name.size() - 2;
        const size_t length = Le(header.data() + typeAt + 2, 2);
        const size_t valueAt = typeAt + 4;
        if (length < value.size() || valueAt + length > header.size())
            return false;
        std::vector<uint8_t> patch(length + 4, 0);
        patch[0] = 1; // a byte array
        patch[2] = uint8_t(length);
        patch[3] = uint8_t(length >> 8);
        std::memcpy(patch.data() + 4, value.data(), value.size()); // any spare byte stays 0
        return WriteAll(fd, patch.data(), patch.size(), off_t(typeAt));
    }
    return false;
}
