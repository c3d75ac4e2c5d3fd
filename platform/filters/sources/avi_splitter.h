#pragma once

#include "platform/dshow/filter_descriptor.h"

// "AVI Splitter": the splitter (demux_splitter.h) for AVI files.
extern const FilterDescriptor kAviSplitterDescriptor;
