#pragma once

#include <algorithm>

#include "platform/dshow/base/base_filter.h"

// What the output pins of the system filters share when a connection is negotiated.

// GetMediaType's checks for a pin that offers `offers` types: E_POINTER without `mt`,
// E_INVALIDARG below position 0, VFW_S_NO_MORE_ITEMS past the last. S_OK leaves the caller to
// fill the position.
inline HRESULT CheckOffer(int position, int offers, const CMediaType* mt) {
    if (!mt)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    if (position >= offers)
        return VFW_S_NO_MORE_ITEMS;
    return S_OK;
}

// The same for a pin that offers one type.
inline HRESULT CheckSingleOffer(int position, const CMediaType* mt) {
    return CheckOffer(position, 1, mt);
}

// DecideBufferSize's request: raised to at least `buffers` buffers of `bytes` bytes, aligned to
// at least one byte, and set on the allocator. SetProperties' result; `actual` holds what the
// allocator gave, for the caller to judge.
inline HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                              int32_t buffers, int32_t bytes, ALLOCATOR_PROPERTIES* actual) {
    if (!allocator || !request)
        return E_POINTER;
    request->cBuffers = std::max(request->cBuffers, buffers);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max(request->cbAlign, 1);
    *actual = ALLOCATOR_PROPERTIES{};
    return allocator->SetProperties(*request, actual);
}

// The whole of a DecideBufferSize that asks for `buffers` buffers of `bytes` bytes and can work
// with buffers of `least` bytes: SetProperties' failure, E_FAIL when the allocator's buffers are
// smaller, else S_OK.
inline HRESULT DecideBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                             int32_t buffers, int32_t bytes, int32_t least) {
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = RequestBuffers(allocator, request, buffers, bytes, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= least ? S_OK : E_FAIL;
}
