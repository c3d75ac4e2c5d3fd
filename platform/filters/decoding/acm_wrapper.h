#pragma once

#include "platform/dshow/filter_descriptor.h"

// The ACM Wrapper: integer PCM in, integer PCM out at another rate, sample size or channel
// count. Its output pin offers, once the input is connected, the input's own format first and
// then 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 and 48000 Hz, each as 8-bit mono,
// 8-bit stereo, 16-bit mono and 16-bit stereo (the input's own format is not offered twice). It
// accepts any integer PCM on the output and converts to the one connected. It does not seek: the
// graph seeks the source.
extern const FilterDescriptor kAcmWrapperDescriptor;
