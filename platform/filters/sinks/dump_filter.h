#pragma once

#include "platform/dshow/filter_descriptor.h"

// The Dump filter: writes the payload of every sample its input pin receives to the file named
// through IFileSinkFilter, in order and with nothing added. The file is created (truncated) when
// the filter pauses from Stopped, so a file that cannot be opened fails that state change, and
// it is closed when the filter stops. Its input pin accepts any type. It is a renderer: after
// the end of the stream the graph hears EC_COMPLETE. IMediaSeeking: CanGetCurrentPos, the
// position being the segment start plus the end time of the last sample written.
extern const FilterDescriptor kDumpFilterDescriptor;
