#pragma once

#include "platform/dshow/filter_descriptor.h"

// The audio decoder: takes every coded audio stream the splitters deliver (MPEG audio layers 1 to
// 3, AC-3, E-AC-3, AAC, Vorbis, Opus, FLAC, WMA, ADPCM, A-law, mu-law, float and big-endian
// PCM, ...) and delivers interleaved integer PCM: 16 bits, or the source's own depth for
// lossless sources of 24 or 32 bits, at the stream's rate and channel count. Its output offers
// that one type and accepts any integer PCM (it converts). Times come from the input; damaged
// packets are skipped.
extern const FilterDescriptor kAudioDecoderDescriptor;
// The same decoder as "MPEG Layer-3 Decoder" in the legacy filter category: MPEG audio in only.
extern const FilterDescriptor kMp3DecoderDescriptor;
