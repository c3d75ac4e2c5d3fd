#pragma once

#include "platform/dshow/filter_descriptor.h"

// "Default DirectSound Device": the audio renderer. Its input takes integer PCM (8-bit, 16, 24
// or 32-bit) and plays it through the audio output (platform/audio/audio_output.h), which it opens
// when the filter pauses from Stopped and closes when it stops, so a renderer that is only
// connected never touches a device. While paused it holds the stream. After the last sample has
// been heard the graph gets EC_COMPLETE. IMediaSeeking: CanGetCurrentPos, the position being the
// segment start plus the media time heard. Stop interrupts playback at once.
extern const FilterDescriptor kDSoundRenderDescriptor;
