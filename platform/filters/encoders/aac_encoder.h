#pragma once

#include "platform/dshow/filter_descriptor.h"

// "AAC Encoder": integer PCM at an AAC rate (7350 Hz to 96 kHz) to AAC-LC packets at an average
// bit rate (FFmpeg's own encoder), for the Stream Writer's MP4 file, whose edit list states the
// priming (the first packet's time before zero) and the length (the last packet's end).
//
// A decoder that skips the priming but decodes the last packet whole (as FFmpeg does) hears
// the stream to the end of its last 1024-sample frame; so the encoder leads the stream with the
// silence that makes the priming, that silence and the source's length (as SetExpectedDuration
// states it) whole frames, and the edit list skips the silence with the priming. A source that
// turns out of another length is still stated exactly by the edit list. SetQuality: 8 to
// 512 kbit/s (192 kbit/s unless told).
extern const FilterDescriptor kAacEncoderDescriptor;
