#pragma once

#include <cstdint>
#include <optional>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

// The integer PCM an encoder of this room takes on its input pin: little-endian, signed (16 and
// 24 bits, the latter packed in 3 bytes), interleaved, with a block alignment that fits.
struct PcmInput {
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t channels = 0;
    uint32_t FrameBytes() const { return uint32_t{channels} * (bits / 8u); }
};

inline std::optional<PcmInput> PcmInputOf(const CMediaType* mt) {
    if (!mt || (*mt)->majortype != MEDIATYPE_Audio || (*mt)->subtype != MEDIASUBTYPE_PCM)
        return std::nullopt;
    auto w = WaveFormatOf(mt->Raw());
    if (!w || w->wFormatTag != WAVE_FORMAT_PCM ||
        (w->wBitsPerSample != 16 && w->wBitsPerSample != 24) || w->nChannels < 1 ||
        w->nChannels > 8 || w->nSamplesPerSec == 0 ||
        w->nBlockAlign != w->nChannels * (w->wBitsPerSample / 8))
        return std::nullopt;
    return PcmInput{w->nSamplesPerSec, w->wBitsPerSample, w->nChannels};
}
