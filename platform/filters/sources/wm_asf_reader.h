#pragma once

#include "platform/dshow/filter_descriptor.h"

// "WM ASF Reader": a source for ASF files (asf, wma, wmv). IFileSourceFilter::Load opens the
// file; there is one output pin per audio stream, carrying it as coded (WMA as
// MEDIASUBTYPE WAVE_FORMAT_WMAUDIO2 with its extra data), so that intelligent connection
// inserts the decoder, as for the splitters. Video is not offered. Seeking and duration as the
// splitters (demux_splitter.h).
extern const FilterDescriptor kWmAsfReaderDescriptor;
