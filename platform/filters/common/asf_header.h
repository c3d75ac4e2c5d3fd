#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The header object of an ASF file (.wma, .asf) as it is stored, for the writers that finish a
// file libavformat's muxer laid out. All integers little-endian.
//
//   header object   offset  size
//                   0       16    GUID {75B22630-668E-11CF-A6D9-00AA0062CE6C}
//                   16      8     size of the whole header object
//                   24      4     number of objects it holds
//                   28      2     reserved
//                   30            the objects, one after another, each:
//                                   0  16  GUID
//                                   16  8  size, these 24 bytes included
//                                   24     body
//
//   file properties (offsets from the object's start)
//                   24      16    file id
//                   40      8     file size
//                   48      8     creation date
//                   56      8     data packets count
//                   64      8     play duration, 100 ns, the preroll included
//                   72      8     send duration, 100 ns
//                   80      8     preroll, ms
//                   88      4     flags; then minimum and maximum packet size, maximum bit rate

// An object's GUID as it is stored.
using AsfGuid = std::array<uint8_t, 16>;

inline constexpr size_t kAsfObjectHead = 24;
// The header object's own fields: its head, the object count and two reserved bytes.
inline constexpr size_t kAsfHeaderFixed = kAsfObjectHead + 4 + 2;

inline constexpr AsfGuid kAsfHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr AsfGuid kAsfFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr AsfGuid kAsfExtendedContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
inline constexpr AsfGuid kAsfHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr AsfGuid kAsfMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                                0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
inline constexpr AsfGuid kAsfPadding = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                        0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// Where a top-level object stands in the header: its offset and its whole size.
struct AsfObjectPlace {
    size_t at = 0;
    size_t bytes = 0;
};

// The header object read whole from the start of a file open for reading; empty when the file
// does not start with one, or it is larger than `maxBytes`.
std::vector<uint8_t> ReadAsfHeader(int fd, uint64_t maxBytes);

// The header's objects in order; nullopt unless they fill it exactly as its count says.
std::optional<std::vector<AsfObjectPlace>> AsfHeaderObjects(std::span<const uint8_t> header);

// The first top-level object with `guid`, or nullopt (also for a malformed header).
std::optional<AsfObjectPlace> FindAsfObject(std::span<const uint8_t> header, const AsfGuid& guid);

bool IsAsfObject(const uint8_t* at, const AsfGuid& guid);

// Sets the file properties' send duration to `duration` (100 ns) and its play duration to that
// with the preroll, as the format counts it, in the finished file open for reading and writing.
// False when its header holds no file properties object or the write fails.
bool SetAsfDuration(int fd, uint64_t duration);

// An object's 24 bytes of GUID and size, appended.
void AppendAsfObjectHead(std::vector<uint8_t>& out, const AsfGuid& guid, uint64_t bytes);
