#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/dshow/filter_descriptor.h"

// The CD reader: a source for ".cda" track files that reads the track's audio from the CD
// device (MINITOLUMI_CDROM, default /dev/cdrom; a .cue or .toc path names a disc image) and
// delivers 44100 Hz 16-bit stereo PCM.
extern const FilterDescriptor kCdReaderDescriptor;

// A ".cda" track file: 44 bytes, little-endian.
//
//   offset size field
//   0      4    "RIFF"
//   4      4    size of what follows (36)
//   8      4    "CDDA"
//   12     4    "fmt "
//   16     4    chunk size (24)
//   20     2    version (1)
//   22     2    track number (1-based)
//   24     4    disc serial number
//   28     4    first sector of the track, counted from the start of the program area
//   32     4    length of the track in sectors (2352 bytes, 1/75 s each)
//   36     4    first sector as MSF: frame, second, minute, 0 (with the 2-second lead-in)
//   40     4    length as MSF: frame, second, minute, 0
struct CdaTrackFile {
    uint16_t track;
    uint32_t serial;
    uint32_t startSector;
    uint32_t sectors;
};
inline constexpr size_t kCdaFileBytes = 44;

// Reads a track file's bytes; nullopt when they are not one.
std::optional<CdaTrackFile> ParseCdaFile(std::span<const uint8_t> bytes);
// The 44 bytes of a track file.
std::string CdaFileBytes(const CdaTrackFile& track);
