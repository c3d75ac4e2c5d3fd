#pragma once

#include "platform/com/unknown.h"

// The class object creation function of CLSID_FilterGraph: the filter graph manager, one object
// answering IGraphBuilder (IFilterGraph), IMediaControl, IMediaEventEx (IMediaEvent),
// IMediaEventSink and IMediaSeeking.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object);
