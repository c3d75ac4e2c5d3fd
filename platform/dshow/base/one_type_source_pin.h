#pragma once

// The output pin of the small sources that tools, benchmarks and tests push streams from.

#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/media_type.h"

// Offers one media type, accepts exactly that one (S_FALSE otherwise), and asks the allocator
// for BufferCount() buffers of BufferBytes() bytes. `type` is the owning filter's and is read
// at each call, so the filter may change it while stopped. The filter supplies FillBuffer.
class OneTypeSourcePin : public CSourceStream {
public:
    OneTypeSourcePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                     const char* pinName, const MediaType& type)
        : CSourceStream(objectName, filter, lock, hr, pinName), type_(type) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return MediaTypesEqual(mt->Raw(), type_.Raw()) ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = BufferCount();
        request->cbBuffer = BufferBytes();
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(*request, &actual);
    }

protected:
    virtual int32_t BufferCount() const { return 4; }
    virtual int32_t BufferBytes() const = 0;

private:
    const MediaType& type_;
};
