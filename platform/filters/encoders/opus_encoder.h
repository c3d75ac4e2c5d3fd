#pragma once

#include "platform/dshow/filter_descriptor.h"

// "Opus Encoder": integer PCM at 8, 12, 16, 24 or 48 kHz to Opus packets at a variable bit rate
// (libopus through libavcodec), for the Stream Writer's Ogg file: the pin's parameters carry
// the identification header, whose pre-skip is the encoder's priming, and the last packet's
// length leaves out what the encoder pads the last frame with, so the file decodes to the
// samples given. SetQuality: 500 bit/s to 256 kbit/s a channel (128 kbit/s unless told).
extern const FilterDescriptor kOpusEncoderDescriptor;
