#pragma once

#include "platform/dshow/interfaces.h"

struct AVCodecParameters;

// The coded stream behind a splitter's audio output pin, for a writer that puts the stream into
// another container as it is. The splitters' pins answer it through QueryInterface; a pin that
// does not leaves the writer with what the media type says.
//
// The pin's sample times are the container's time stamps less its start (before zero for
// priming that precedes the start): in GetTimeBase's unit they are the stamps of a copy that
// starts at zero, exactly, as a stream copy writes them. A packet larger than a buffer goes out in
// consecutive samples: only the first is a sync point and carries the time, and every one but the
// last fills its buffer. The samples' media times carry the packet's trim (audio_trim.h).
struct ICodedStream : IUnknown {
    static constexpr IID kIid = MakeGuid("{6F1C2D8E-4B7A-4E35-9C0D-2A8E51B3F7C4}");
    // Copies the container's codec parameters of the stream into `par`, which the caller
    // allocated and frees.
    virtual HRESULT CopyCodecParameters(AVCodecParameters* par) = 0;
    // The unit of the container's time stamps: num / den seconds.
    virtual HRESULT GetTimeBase(int* num, int* den) = 0;

protected:
    ~ICodedStream() = default;
};

inline constexpr IID IID_ICodedStream = ICodedStream::kIid;
