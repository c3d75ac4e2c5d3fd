#pragma once

#include <atomic>

#include "platform/dshow/interfaces.h"

// Where a writer has got to, for IMediaSeeking::GetCurrentPosition: the start of the current
// segment plus the end time of the last sample written in it. The streaming thread moves it;
// any thread reads it.
class WrittenPosition {
public:
    void NewSegment(REFERENCE_TIME start) {
        segment_ = start;
        written_ = 0;
    }
    // After a sample was written: its end time, or its start when it has no end.
    void Wrote(IMediaSample* sample) {
        REFERENCE_TIME start = 0, end = 0;
        HRESULT times = sample->GetTime(&start, &end);
        if (times == S_OK)
            written_ = end;
        else if (times == VFW_S_NO_STOP_TIME)
            written_ = start;
    }
    REFERENCE_TIME Segment() const { return segment_; }
    REFERENCE_TIME Now() const { return segment_ + written_; }

private:
    std::atomic<REFERENCE_TIME> segment_{0};
    std::atomic<REFERENCE_TIME> written_{0};
};
