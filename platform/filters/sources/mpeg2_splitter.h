#pragma once

#include "platform/dshow/filter_descriptor.h"

// "MPEG-2 Splitter": the splitter (demux_splitter.h) for MPEG-2 program streams, DVD video files
// included.
extern const FilterDescriptor kMpeg2SplitterDescriptor;
