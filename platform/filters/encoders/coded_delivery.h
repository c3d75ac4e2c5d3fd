#pragma once

#include <cstring>
#include <span>

#include "platform/dshow/base/transform_filter.h"
#include "platform/filters/common/audio_trim.h"

// Delivers `bytes` downstream as one sample of the pin's allocator, a sync point with the times
// given (none when `start` is null) and the trim of its decode. E_FAIL when the buffer is too
// small for them; the result of the delivery otherwise (S_FALSE: downstream wants no more). On the
// streaming thread.
inline HRESULT DeliverCodedBytes(CBaseOutputPin* pin, std::span<const uint8_t> bytes,
                                 const REFERENCE_TIME* start, const REFERENCE_TIME* end,
                                 const AudioTrim& trim = {}) {
    IMediaSample* raw = nullptr;
    HRESULT hr = pin->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    ComPtr<IMediaSample> out = ComPtr<IMediaSample>::Adopt(raw);
    uint8_t* dst = nullptr;
    if (FAILED(out->GetPointer(&dst)) || out->GetSize() < int32_t(bytes.size()))
        return E_FAIL;
    std::memcpy(dst, bytes.data(), bytes.size());
    if (FAILED(hr = out->SetActualDataLength(int32_t(bytes.size()))) ||
        FAILED(hr = out->SetTime(start, end)))
        return hr;
    out->SetSyncPoint(true);
    SetAudioTrim(out.Get(), trim);
    return pin->Deliver(out.Get());
}
