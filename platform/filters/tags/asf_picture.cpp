#include "platform/filters/tags/asf_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/com/little_endian.h"
#include "platform/filters/common/asf_header.h"
#include "platform/filters/common/file_at.h"

namespace {

constexpr size_t kAttributeLimit = 0xFFFF;
constexpr uint32_t kMaxHeaderBytes = 64u << 20;
constexpr uint8_t kFrontCover = 3;
constexpr uint16_t kTextType = 0;
constexpr uint16_t kBytesType = 1;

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
    return kAsfObjectHead + 2 + 2 + 2 + 2 + 2 + 4 + kNameBytes + value;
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

// ASCII as UTF-16LE with its terminating null.
void AppendUtf16(std::vector<uint8_t>& out, const char* text) {
    for (; *text; ++text)
        AppendLe16(out, uint8_t(*text));
    AppendLe16(out, 0);
}

// The attribute's value: picture type, data size, MIME type, an empty description, the data.
std::vector<uint8_t> PictureValue(const MediaTags& tags) {
    std::vector<uint8_t> value;
    const char* mime = MimeOf(tags.coverCodec);
    if (!mime || tags.cover.empty())
        return value;
    value.push_back(kFrontCover);
    AppendLe32(value, uint32_t(tags.cover.size()));
    AppendUtf16(value, mime);
    AppendUtf16(value, "");
    value.insert(value.end(), tags.cover.begin(), tags.cover.end());
    return value;
}

// One attribute of an extended content description, by offsets from the object's start: name
// length (2), name, type (2), value length (2), value.
struct Attribute {
    size_t at = 0, end = 0;
    size_t nameAt = 0, nameBytes = 0;
    uint16_t type = 0;
    size_t valueAt = 0, valueBytes = 0;
};

// The description's attributes in order; nullopt when one runs past the object.
std::optional<std::vector<Attribute>> Attributes(const uint8_t* object, size_t bytes) {
    if (bytes < kAsfObjectHead + 2)
        return std::nullopt;
    std::vector<Attribute> list;
    size_t at = kAsfObjectHead + 2;
    for (size_t n = GetLe16(object + kAsfObjectHead); n > 0; --n) {
        Attribute a;
        a.at = at;
        if (bytes - at < 2)
            return std::nullopt;
        a.nameAt = at + 2;
        a.nameBytes = GetLe16(object + at);
        if (bytes - a.nameAt < a.nameBytes + 4)
            return std::nullopt;
        a.type = GetLe16(object + a.nameAt + a.nameBytes);
        a.valueBytes = GetLe16(object + a.nameAt + a.nameBytes + 2);
        a.valueAt = a.nameAt + a.nameBytes + 4;
        if (bytes - a.valueAt < a.valueBytes)
            return std::nullopt;
        a.end = at = a.valueAt + a.valueBytes;
        list.push_back(a);
    }
    return list;
}

// A placeholder's name: "WM/Picture", then its null (`exact`) or, unless exact, "#".
bool IsPlaceholderName(const uint8_t* name, size_t bytes, bool exact) {
    std::vector<uint8_t> stem;
    AppendUtf16(stem, "WM/Picture");
    const size_t stemBytes = stem.size() - 2;
    if (bytes < stem.size() || std::memcmp(name, stem.data(), stemBytes) != 0)
        return false;
    const uint16_t next = GetLe16(name + stemBytes);
    return exact ? next == 0 && bytes == stem.size() : next == 0 || next == '#';
}

// The picture over the one placeholder, as a byte array of the placeholder's length.
bool FillPlaceholder(int fd, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& value) {
    const auto description = FindAsfObject(header, kAsfExtendedContent);
    if (!description)
        return false;
    const uint8_t* object = header.data() + description->at;
    const auto attributes = Attributes(object, description->bytes);
    if (!attributes)
        return false;
    for (const Attribute& a : *attributes) {
        if (a.type != kTextType || !IsPlaceholderName(object + a.nameAt, a.nameBytes, true))
            continue;
        if (a.valueBytes < value.size())
            return false;
        std::vector<uint8_t> patch;
        AppendLe16(patch, kBytesType);
        AppendLe16(patch, uint16_t(a.valueBytes));
        patch.insert(patch.end(), value.begin(), value.end());
        patch.resize(4 + a.valueBytes, 0); // any spare byte stays 0
        const size_t typeAt = description->at + a.nameAt + a.nameBytes;
        return SUCCEEDED(WriteAllAt(fd, patch.data(), patch.size(), int64_t(typeAt)));
    }
    return false;
}

// The extended content description without its placeholders (text attributes with their
// names); false when it is malformed.
bool WithoutPlaceholders(const uint8_t* object, size_t bytes, std::vector<uint8_t>& out) {
    const auto attributes = Attributes(object, bytes);
    if (!attributes)
        return false;
    std::vector<uint8_t> kept;
    uint16_t keptCount = 0;
    for (const Attribute& a : *attributes) {
        if (a.type == kTextType && IsPlaceholderName(object + a.nameAt, a.nameBytes, false))
            continue;
        kept.insert(kept.end(), object + a.at, object + a.end);
        ++keptCount;
    }
    AppendAsfObjectHead(out, kAsfExtendedContent, kAsfObjectHead + 2 + kept.size());
    AppendLe16(out, keptCount);
    out.insert(out.end(), kept.begin(), kept.end());
    return true;
}

// The header extension with the metadata library holding the picture added at its end.
bool WithLibrary(const uint8_t* object, size_t bytes, const std::vector<uint8_t>& value,
                 std::vector<uint8_t>& out) {
    constexpr size_t kFixed = kAsfObjectHead + 16 + 2 + 4; // reserved GUID and WORD, data size
    if (bytes < kFixed || GetLe32(object + kFixed - 4) != bytes - kFixed)
        return false;
    const size_t library = LibraryBytes(value.size());
    AppendAsfObjectHead(out, kAsfHeaderExtension, bytes + library);
    out.insert(out.end(), object + kAsfObjectHead, object + kFixed - 4);
    AppendLe32(out, uint32_t(bytes - kFixed + library));
    out.insert(out.end(), object + kFixed, object + bytes);
    AppendAsfObjectHead(out, kAsfMetadataLibrary, library);
    AppendLe16(out, 1);                      // one record
    AppendLe16(out, 0);                      // language list index
    AppendLe16(out, 0);                      // stream number: the file
    AppendLe16(out, kNameBytes);             // name length
    AppendLe16(out, kBytesType);             // a byte array
    AppendLe32(out, uint32_t(value.size())); // data length
    AppendUtf16(out, "WM/Picture");
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

// The header laid out again at its own size: the placeholders out of the extended content
// description, the library into the header extension, padding for what is left.
bool MoveToLibrary(std::vector<uint8_t>& header, const std::vector<uint8_t>& value) {
    const auto objects = AsfHeaderObjects(header);
    if (!objects)
        return false;
    std::vector<uint8_t> laidOut;
    bool moved = false, placed = false;
    for (const AsfObjectPlace& o : *objects) {
        const uint8_t* object = header.data() + o.at;
        if (IsAsfObject(object, kAsfExtendedContent) && !moved) {
            if (!WithoutPlaceholders(object, o.bytes, laidOut))
                return false;
            moved = true;
        } else if (IsAsfObject(object, kAsfHeaderExtension) && !placed) {
            if (!WithLibrary(object, o.bytes, value, laidOut))
                return false;
            placed = true;
        } else {
            laidOut.insert(laidOut.end(), object, object + o.bytes);
        }
    }
    if (!moved || !placed || kAsfHeaderFixed + laidOut.size() + kAsfObjectHead > header.size())
        return false;
    AppendAsfObjectHead(laidOut, kAsfPadding, header.size() - kAsfHeaderFixed - laidOut.size());
    laidOut.resize(header.size() - kAsfHeaderFixed, 0);
    PutLe32(header.data() + kAsfObjectHead, uint32_t(objects->size() + 1)); // and the padding
    std::memcpy(header.data() + kAsfHeaderFixed, laidOut.data(), laidOut.size());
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
    size_t needed = LibraryBytes(value) + kAsfObjectHead;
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
    std::vector<uint8_t> header = ReadAsfHeader(fd, kMaxHeaderBytes);
    if (header.empty())
        return false;
    if (FitsOneAttribute(value.size()))
        return FillPlaceholder(fd, header, value);
    return MoveToLibrary(header, value) &&
           SUCCEEDED(WriteAllAt(fd, header.data(), header.size(), 0));
}
