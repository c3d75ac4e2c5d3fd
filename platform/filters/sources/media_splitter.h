#pragma once

#include "platform/dshow/filter_descriptor.h"

// "Media Splitter": the splitter (demux_splitter.h) for every other container libavformat reads:
// WAVE, MPEG audio files, ASF, MP4, Matroska, Ogg, FLAC and the rest.
extern const FilterDescriptor kMediaSplitterDescriptor;
