#pragma once

#include <cstdint>
#include <optional>

#include "platform/com/guid.h"
#include "platform/dshow/filter_descriptor.h"

// "WM ASF Writer": encodes decoded PCM with the WMA v2 codec into an ASF (.wma) file, configured
// by a Windows Media system profile.
extern const FilterDescriptor kWmAsfWriterDescriptor;

// What a profile asks of the audio stream.
struct WmaProfileAudio {
    uint32_t rate;
    uint16_t channels;
    uint32_t nominalBitRate; // what the profile's name says, bit/s
    uint32_t bitRate;        // what the encoder is set to (never below the codec's floor)
};

// The audio settings of one of the sixteen system profiles; nullopt for any other identifier.
std::optional<WmaProfileAudio> WmaProfileSettings(const GUID& profile);

// The configuration the writer starts with, before any profile is set.
const GUID& WmaDefaultProfile();

// Frames a chunk of the WMA encoding holds (wma_chunk_encoding.h) in writers opened afterwards;
// 0 keeps the default. For tests: a number past the stream's frames codes it with one encoder.
void SetWmaChunkFrames(int frames);
