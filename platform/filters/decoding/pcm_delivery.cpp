/*
 * Splits PCM of any length over the allocator's buffers and stamps each one by counting frames
 * from a single base time. NoteInput has to see an input before Deliver sends the PCM made from
 * it, or that PCM is stamped from the old base. Until a timed input arrives, times count from
 * zero.
 */
#include "platform/filters/decoding/pcm_delivery.h"

#include <algorithm>
#include <cstring>

#include "platform/filters/common/pin_negotiation.h"

HRESULT PcmDelivery::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                      const PcmFormat& format) {
    if (!allocator || !request)
        return E_POINTER;
    int32_t frame = int32_t(format.BytesPerFrame());
    if (frame == 0)
        return E_UNEXPECTED;
    // A tenth of a second, but at least about 4096 bytes, both in whole frames. 44,100 Hz 16-bit
    // stereo gives 4410 * 4 = 17,640 bytes; for 6-byte frames the lower limit is 4092.
    int32_t size = std::max<int32_t>(int32_t(format.rate / 10) * frame, 4096 / frame * frame);
    return DecideBuffers(allocator, request, 4, size, frame);
}

void PcmDelivery::Start(const PcmFormat& format) {
    format_ = format;
    Reset();
}

void PcmDelivery::Reset() {
    timed_ = false;
    discontinuity_ = true;
    base_ = 0;
    frames_ = 0;
}

void PcmDelivery::NoteInput(IMediaSample* in) {
    // Later input times are ignored, so uneven input stamps cannot put gaps or overlaps into the
    // output.
    if (timed_)
        return;
    REFERENCE_TIME start = 0, end = 0;
    HRESULT hr = in->GetTime(&start, &end);
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) {
        base_ = start;
        frames_ = 0;
        timed_ = true;
    }
}

HRESULT PcmDelivery::Deliver(CBaseOutputPin* pin, std::span<const uint8_t> pcm) {
    const uint32_t frameBytes = format_.BytesPerFrame();
    if (frameBytes == 0 || format_.rate == 0)
        return E_UNEXPECTED;
    while (pcm.size() >= frameBytes) {
        IMediaSample* raw = nullptr;
        HRESULT hr = pin->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        ComPtr<IMediaSample> sample;
        sample.Attach(raw);
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < int32_t(frameBytes))
            return VFW_E_BUFFER_OVERFLOW;
        // Rounded down to whole frames, so no frame is split between two buffers: a 4096-byte
        // buffer takes 4092 bytes of 6-byte frames.
        size_t n =
            std::min<size_t>(pcm.size(), size_t(sample->GetSize())) / frameBytes * frameBytes;
        std::memcpy(data, pcm.data(), n);
        uint64_t frames = n / frameBytes;
        // Both times come from the running frame total, not from adding up durations, so rounding
        // does not accumulate and each end equals the next buffer's start.
        REFERENCE_TIME start = base_ + REFERENCE_TIME(frames_ * kUnitsPerSecond / format_.rate);
        REFERENCE_TIME end =
            base_ + REFERENCE_TIME((frames_ + frames) * kUnitsPerSecond / format_.rate);
        if (FAILED(hr = sample->SetActualDataLength(int32_t(n))) ||
            FAILED(hr = sample->SetTime(&start, &end)))
            return hr;
        sample->SetSyncPoint(true);
        sample->SetDiscontinuity(discontinuity_);
        discontinuity_ = false;
        frames_ += frames;
        pcm = pcm.subspan(n);
        // S_FALSE, by which downstream refuses further data, also ends the loop, and the rest of
        // `pcm` is not sent.
        hr = pin->Deliver(sample.Get());
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}
