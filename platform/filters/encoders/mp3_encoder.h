#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/dshow/filter_descriptor.h"
#include "platform/dshow/wave_format.h"

// The "MPEG Layer-3" audio compressor: 16-bit PCM in, constant bit rate MPEG audio out (LAME).
extern const FilterDescriptor kMp3EncoderDescriptor;

// One format the encoder's output pin offers.
struct Mp3Offer {
    uint32_t rate;
    uint32_t kbps;
    uint16_t channels;
};

// Every offered format, in the order the output pin enumerates them: rates ascending, then mono
// before stereo, then bit rates ascending.
std::span<const Mp3Offer> Mp3Offers();

// The 30-byte format block of an offer (tag 0x55, nAvgBytesPerSec = bit rate / 8).
MPEGLAYER3WAVEFORMAT Mp3OfferFormat(const Mp3Offer& offer);
