#pragma once

#include "platform/dshow/filter_descriptor.h"

// "File Source (Async)": IFileSourceFilter::Load opens a file and judges its content; the one
// output pin offers MEDIATYPE_Stream with the content's sub type (demux_engine.h) and answers
// IAsyncReader, through which a splitter reads. A file no demuxer recognises fails Load with
// VFW_E_UNKNOWN_FILE_TYPE, so the failure shows at the source rather than at the splitter.
extern const FilterDescriptor kFileSourceDescriptor;
