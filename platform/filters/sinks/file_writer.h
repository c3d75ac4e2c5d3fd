#pragma once

#include "platform/dshow/filter_descriptor.h"

// The File Writer: one input pin of any type, writing each sample at the byte offset its start
// time gives (appended when it has none). The file is created or truncated when the filter
// leaves Stopped and closed when it stops; the input pin's IStream rewrites parts of it (a
// header), also after the stop. Reached by CLSID_FileWriter and IFileSinkFilter::SetFileName.
extern const FilterDescriptor kFileWriterDescriptor;
