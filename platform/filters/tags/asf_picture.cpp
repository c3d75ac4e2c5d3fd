#include "platform/filters/tags/asf_picture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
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

// An object's GUID as it is stored, and the 24 bytes of GUID and 64-bit size before its body.
using Guid = std::array<uint8_t, 16>;
constexpr size_t kObjectHead = 24;
// The header object's own fields: its head, the object count and two reserved bytes.
constexpr size_t kHeaderFixed = kObjectHead + 4 + 2;
constexpr Guid kExtendedContentGuid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                       0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtensionGuid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadataLibraryGuid = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                       0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
constexpr Guid kPaddingGuid = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                               0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// "WM/Picture" as an attribute name: UTF-16LE with its null, 22 bytes.
constexpr size_t kNameBytes = 22;
// A text attribute of `chars` characters: name length, name, type, value length, value.
size_t TextAttributeBytes(const std::string& key, size_t chars) {
    return 2 + 2 * (key.size() + 1) + 2 + 2 + 2 * (chars + 1);
}
// The most characters a placeholder's value holds.
constexpr size_t kMostPlaceholderChars = (kAttributeLimit - 1) / 2 - 1;
// Whether a picture's value fits one attribute: the muxer writes the placeholder as UTF-16 with a
// null, 2 * (characters + 1) bytes.
constexpr bool FitsOneAttribute(size_t value) {
    return value + 1 <= kAttributeLimit;
}
// The metadata library with one record of `value` bytes: object head, record count, language
// index, stream number, name length, data type, data length, name, data.
constexpr size_t LibraryBytes(size_t value) {
    return kObjectHead + 2 + 2 + 2 + 2 + 2 + 4 + kNameBytes + value;
}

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

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    PutLe(out, v, 2);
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

// The placeholder attribute's first bytes: name length, "WM/Picture", type 0 (text).
std::vector<uint8_t> PlaceholderStart() {
    std::vector<uint8_t> start;
    PutLe16(start, kNameBytes);
    PutUtf16(start, "WM/Picture");
    PutLe16(start, 0);
    return start;
}

// The picture over the one placeholder, as a byte array of the placeholder's length.
bool FillPlaceholder(int fd, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& value) {
    const std::vector<uint8_t> name = PlaceholderStart();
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

bool IsObject(const uint8_t* at, const Guid& guid) {
    return std::memcmp(at, guid.data(), guid.size()) == 0;
}

void PutObjectHead(std::vector<uint8_t>& out, const Guid& guid, uint64_t bytes) {
    out.insert(out.end(), guid.begin(), guid.end());
    PutLe(out, bytes, 8);
}

// A placeholder's name: "WM/Picture", then its null or "#".
bool IsPlaceholderName(const uint8_t* name, size_t bytes) {
    std::vector<uint8_t> stem;
    PutUtf16(stem, "WM/Picture");
    const size_t stemBytes = stem.size() - 2;
    return bytes >= stem.size() && std::memcmp(name, stem.data(), stemBytes) == 0 &&
           (Le(name + stemBytes, 2) == 0 || Le(name + stemBytes, 2) == '#');
}

// The extended content description without its placeholders (text attributes with their
// names); false when it is malformed.
bool WithoutPlaceholders(const uint8_t* object, size_t bytes, std::vector<uint8_t>& out) {
    if (bytes < kObjectHead + 2)
        return false;
    const size_t count = Le(object + kObjectHead, 2);
    std::vector<uint8_t> kept;
    size_t keptCount = 0, at = kObjectHead + 2;
    for (size_t i = 0; i < count; ++i) {
        if (at + 2 > bytes)
            return false;
        const size_t nameBytes = Le(object + at, 2);
        if (at + 2 + nameBytes + 4 > bytes)
            return false;
        const size_t valueBytes = Le(object + at + 2 + nameBytes + 2, 2);
        const size_t end = at + 2 + nameBytes + 4 + valueBytes;
        if (end > bytes)
            return false;
        const bool text = Le(object + at + 2 + nameBytes, 2) == 0;
        if (!text || !IsPlaceholderName(object + at + 2, nameBytes)) {
            kept.insert(kept.end(), object + at, object + end);
            ++keptCount;
        }
        at = end;
    }
    PutObjectHead(out, kExtendedContentGuid, kObjectHead + 2 + kept.size());
    PutLe16(out, uint16_t(keptCount));
    out.insert(out.end(), kept.begin(), kept.end());
    return true;
}

// The header extension with the metadata library holding the picture added at its end.
bool WithLibrary(const uint8_t* object, size_t bytes, const std::vector<uint8_t>& value,
                 std::vector<uint8_t>& out) {
    constexpr size_t kFixed = kObjectHead + 16 + 2 + 4; // reserved GUID and WORD, data size
    if (bytes < kFixed || Le(object + kFixed - 4, 4) != bytes - kFixed)
        return false;
    const size_t library = LibraryBytes(value.size());
    PutObjectHead(out, kHeaderExtensionGuid, bytes + library);
    out.insert(out.end(), object + kObjectHead, object + kFixed - 4);
    PutLe(out, bytes - kFixed + library, 4);
    out.insert(out.end(), object + kFixed, object + bytes);
    PutObjectHead(out, kMetadataLibraryGuid, library);
    PutLe16(out, 1);                       // one record
    PutLe16(out, 0);                       // language list index
    PutLe16(out, 0);                       // stream number: the file
    PutLe16(out, kNameBytes);              // name length
    PutLe16(out, 1);                       // a byte array
    PutLe(out, uint32_t(value.size()), 4); // data length
    PutUtf16(out, "WM/Picture");
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

// The header laid out again at its own size: the placeholders out of the extended content
// description, the library into the header extension, padding for what is left.
bool MoveToLibrary(std::vector<uint8_t>& header, const std::vector<uint8_t>& value) {
    if (header.size() < kHeaderFixed)
        return false;
    std::vector<uint8_t> objects;
    bool moved = false, placed = false;
    const size_t count = Le(header.data() + kObjectHead, 4);
    size_t at = kHeaderFixed;
    for (size_t i = 0; i < count; ++i) {
        if (at + kObjectHead > header.size())
            return false;
        const uint8_t* object = header.data() + at;
        const uint64_t bytes = Le(object + 16, 8);
        if (bytes < kObjectHead || bytes > header.size() - at)
            return false;
        if (IsObject(object, kExtendedContentGuid) && !moved) {
            if (!WithoutPlaceholders(object, bytes, objects))
                return false;
            moved = true;
        } else if (IsObject(object, kHeaderExtensionGuid) && !placed) {
            if (!WithLibrary(object, bytes, value, objects))
                return false;
            placed = true;
        } else {
            objects.insert(objects.end(), object, object + bytes);
        }
        at += bytes;
    }
    if (!moved || !placed || at != header.size() ||
        kHeaderFixed + objects.size() + kObjectHead > header.size())
        return false;
    PutObjectHead(objects, kPaddingGuid, header.size() - kHeaderFixed - objects.size());
    objects.resize(header.size() - kHeaderFixed, 0);
    for (int i = 0; i < 4; ++i) // one more object: the padding
        header[kObjectHead + i] = uint8_t((count + 1) >> (8 * i));
    std::memcpy(header.data() + kHeaderFixed, objects.data(), objects.size());
    return true;
}

} // namespace

std::vector<AsfPlaceholder> AsfPicturePlaceholders(const MediaTags& tags) {
    const size_t value = PictureValue(tags).size();
    if (value == 0)
        return {};
    if (FitsOneAttribute(value))
        return {{"WM/Picture", std::string((value + 1) / 2 - 1, 'x')}};
    // Room for the library and a padding object's head, in attributes as long as they come. A
    // picture too large for the header to be read back whole is left out, not the file failed.
    size_t needed = LibraryBytes(value) + kObjectHead;
    if (needed > kMaxHeaderBytes / 2)
        return {};
    std::vector<AsfPlaceholder> room;
    while (needed > 0) {
        const size_t chars = std::clamp((needed + 1) / 2, size_t{1}, kMostPlaceholderChars);
        std::string key = "WM/Picture";
        if (!room.empty())
            key += "#" + std::to_string(room.size());
        needed -= std::min(needed, TextAttributeBytes(key, chars));
        room.push_back({std::move(key), std::string(chars, 'x')});
    }
    return room;
}

bool FillAsfPicture(int fd, const MediaTags& tags) {
    const std::vector<uint8_t> value = PictureValue(tags);
    if (value.empty())
        return false;
    // The header object: GUID, 64-bit size, then its objects.
    uint8_t head[kObjectHead];
    if (!ReadAll(fd, head, sizeof head, 0))
        return false;
    const uint64_t headerBytes = Le(head + 16, 8);
    if (headerBytes < kHeaderFixed || headerBytes > kMaxHeaderBytes)
        return false;
    std::vector<uint8_t> header(headerBytes);
    if (!ReadAll(fd, header.data(), header.size(), 0))
        return false;
    if (FitsOneAttribute(value.size()))
        return FillPlaceholder(fd, header, value);
    return MoveToLibrary(header, value) && WriteAll(fd, header.data(), header.size(), 0);
}
