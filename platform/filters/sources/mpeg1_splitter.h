#pragma once

#include "platform/dshow/filter_descriptor.h"

// "MPEG-I Stream Splitter": the splitter (demux_splitter.h) for MPEG-1 system streams.
extern const FilterDescriptor kMpeg1SplitterDescriptor;
