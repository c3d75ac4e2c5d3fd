#pragma once

#include "platform/dshow/interfaces.h"

struct AVCodecParameters;

// The coded stream behind a splitter's audio output pin, for a writer that puts the stream into
// another container as it is. The splitters' pins answer it through QueryInterface; a pin that
// does not leaves the writer with what the media type says.
//
// Each sample of such a pin that starts a packet carries the packet's own time stamp and
// duration as its media time (start, start + duration), in the units of GetTimeBase; the sample
// times are those of the segment as usual. A packet larger than a buffer goes out in
// consecutive samples: only the first is a sync point, and every one but the last fills its
// buffer.
struct ICodedStream : IUnknown {
    static constexpr IID kIid = MakeGuid("{6F1C2D8E-4B7A-4E35-9C0D-2A8E51B3F7C4}");
    // Copies the container's codec parameters of the stream into `par`, which the caller
    // allocated and frees.
    virtual HRESULT CopyCodecParameters(AVCodecParameters* par) = 0;
    // The unit of the media times: num / den seconds.
    virtual HRESULT GetTimeBase(int* num, int* den) = 0;

protected:
    ~ICodedStream() = default;
};

inline constexpr IID IID_ICodedStream = ICodedStream::kIid;
