#pragma once

#include <cstdint>
#include <span>

#include "platform/audio/audio_output.h"
#include "platform/dshow/base/base_pins.h"

// Pushes PCM that a filter produced in any amount downstream, in output buffers of the size the
// allocator gives, and stamps them. Times run on from the start time of the first timed input
// after Start or Reset, by the frames delivered since. Used on the streaming thread, under the
// filter's receive lock.
class PcmDelivery {
public:
    void Start(const PcmFormat& format);
    // After a flush: the next input sample sets the time again; the next output is a
    // discontinuity.
    void Reset();
    void NoteInput(IMediaSample* in);
    // S_OK, or the first result other than S_OK from getting a buffer or delivering.
    HRESULT Deliver(CBaseOutputPin* pin, std::span<const uint8_t> pcm);

    // DecideBufferSize for a PCM output pin: at least four buffers of about 100 ms of `format`.
    // E_UNEXPECTED before the format is known, E_FAIL when a buffer given cannot hold a frame.
    static HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                    const PcmFormat& format);

private:
    PcmFormat format_;
    bool timed_ = false;
    bool discontinuity_ = true;
    REFERENCE_TIME base_ = 0;
    uint64_t frames_ = 0; // delivered since base_
};
