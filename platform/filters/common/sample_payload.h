#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/dshow/interfaces.h"

// Appends the sample's payload to `pending`, where an encoder keeps a partial frame until the
// rest arrives (the upstream may cut anywhere). E_POINTER when the sample has no buffer to read.
inline HRESULT AppendPayload(IMediaSample* sample, std::vector<uint8_t>& pending) {
    uint8_t* data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        return E_POINTER;
    int32_t length = std::max(sample->GetActualDataLength(), 0);
    if (length > 0 && !data)
        return E_POINTER;
    pending.insert(pending.end(), data, data + length);
    return S_OK;
}
