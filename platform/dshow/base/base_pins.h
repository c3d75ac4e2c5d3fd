#pragma once

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/media_sample.h"

// An input pin that takes samples pushed from upstream. Receive is refused (S_FALSE) while
// flushing and VFW_E_WRONG_STATE while stopped; a run-time error stays until the next stop.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    DECLARE_IUNKNOWN
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                  const char* pinName);
    ~CBaseInputPin() override;

    // Also answers IMemInputPin.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IMemInputPin. GetAllocator makes a CMemAllocator when none was notified.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Base part: the state checks above; derived pins call it first and return its failure.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK when a sample may be taken now (not flushing, not stopped, no run-time error).
    HRESULT CheckStreaming();
    bool IsFlushing() const { return flushing_; }
    IMemAllocator* Allocator() const { return allocator_.Get(); }

protected:
    ComPtr<IMemAllocator> allocator_;
    bool readOnly_ = false;
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runTimeError_{false};
};

// An output pin that pushes into a downstream IMemInputPin. At connection it decides the
// allocator: the downstream pin's (GetAllocator), else a new CMemAllocator; it asks
// DecideBufferSize to set the properties and tells the downstream pin (NotifyAllocator).
// Active commits the allocator, Inactive decommits it.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                   const char* pinName);
    ~CBaseOutputPin() override;

    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);

    // The downstream pin must answer IMemInputPin.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // An empty sample from the allocator (waits for one unless AM_GBF_NOWAIT).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end, uint32_t flags);
    // Downstream delivery; VFW_E_NOT_CONNECTED when unconnected.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Output pins take no samples and no stream control from downstream.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    IMemInputPin* InputPin() const { return inputPin_.Get(); }
    IMemAllocator* Allocator() const { return allocator_.Get(); }

protected:
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMemInputPin> inputPin_;
};

// Enumerators over a filter's pins and a pin's offered types (GetMediaType by position).
HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** pins);
HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** types);
