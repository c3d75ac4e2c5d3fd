#pragma once

// PCM for the FLAC tests, and what one libavcodec encoder makes of it.

#include <cstdint>
#include <vector>

#include "platform/filters/encoders/flac_chunk_encoder.h"

// A chord over seeded noise, so frames differ and use every subframe kind.
std::vector<uint8_t> ChordOverNoise(const FlacStreamFormat& f, size_t frames);
// Seeded noise over the whole range: frames that code to about their verbatim size.
std::vector<uint8_t> FullScaleNoise(const FlacStreamFormat& f, size_t frames, unsigned seed);

// One encoder over the whole stream, frame by frame; `chMode` the encoder's stereo option
// ("indep", "left_side", "right_side", "mid_side"), or null for its own choice.
std::vector<std::vector<uint8_t>> OneEncoder(const FlacStreamFormat& f,
                                             const std::vector<uint8_t>& pcm,
                                             const char* chMode = nullptr);
