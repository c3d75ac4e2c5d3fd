/*
 * Connects an output pin to a downstream input pin and moves samples between them over a shared
 * allocator. The output pin obtains the other side's IMemInputPin in CheckConnect, and
 * CompleteConnect then settles the allocator with it, so the calls must come in that order. Once
 * Active has committed the allocator, a sample goes from GetDeliveryBuffer to Deliver, which calls
 * the downstream Receive on the same thread. The base input pin just gates Receive by its state
 * and flags.
 */
#include "platform/dshow/base/base_pins.h"

// --- CBaseInputPin ------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* hr, const char* pinName)
    : CBasePin(objectName, filter, lock, hr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(*lock_);
    // Made on first request and kept, so later calls offer the same allocator until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!allocator_) {
        HRESULT hr = CMemAllocator::Create(allocator_.Put());
        if (FAILED(hr)) {
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = allocator_.CopyOut();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, bool readOnly) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(*lock_);
    allocator_ = ComPtr<IMemAllocator>(allocator);
    readOnly_ = readOnly;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    // DecideAllocator ignores this result and goes on with its zeroed request, raising the
    // alignment to 1.
    return E_NOTIMPL;
}

// The order of the tests decides the answer: a pin that is both stopped and flushing gives
// VFW_E_WRONG_STATE. S_FALSE passes SUCCEEDED, so callers must compare with S_OK before they take
// a sample.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (flushing_)
        return S_FALSE;
    if (runTimeError_)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    return CheckStreaming();
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    flushing_ = false;
    // The end of a flush clears a run-time error too, just as Inactive does.
    runTimeError_ = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    CAutoLock lock(*lock_);
    if (allocator_) {
        // Decommitting before the reference goes wakes threads waiting in
        // CBaseAllocator::GetBuffer; samples still out keep that allocator alive.
        allocator_->Decommit();
        allocator_ = nullptr;
    }
    return S_OK;
}

// Unlike BreakConnect, this keeps the allocator, so the output pin's Active can commit it again.
// Both pins decommit the shared allocator, and CBaseAllocator answers the second call with S_OK.
HRESULT CBaseInputPin::Inactive() {
    runTimeError_ = false;
    flushing_ = false;
    if (allocator_)
        allocator_->Decommit();
    return S_OK;
}

// --- CBaseOutputPin -----------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* hr, const char* pinName)
    : CBasePin(objectName, filter, lock, hr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    hr = pin->QueryInterface(IID_IMemInputPin, inputPin_.PutVoid());
    // CompleteConnect relies on the interface stored by this query. Any failure of the query is
    // reported as E_NOINTERFACE.
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// Tries the downstream pin's allocator first and a new one second. A failure in sizing or
// notifying during the first try leads to the second, where it is final. The out pointer is set
// once the input pin has accepted the allocator and stays null on failure.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES request{};
    pin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;

    ComPtr<IMemAllocator> a;
    HRESULT hr = pin->GetAllocator(a.Put());
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(a.Get(), &request);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(a.Get(), false);
            if (SUCCEEDED(hr)) {
                *allocator = a.Detach();
                return S_OK;
            }
        }
    }
    // The downstream pin has none to offer, or it did not suit: one of our own.
    a = nullptr;
    hr = CMemAllocator::Create(a.Put());
    if (FAILED(hr))
        return hr;
    // The request is not reset between the tries, so it still holds what the first
    // DecideBufferSize wrote to it.
    hr = DecideBufferSize(a.Get(), &request);
    if (FAILED(hr))
        return hr;
    hr = pin->NotifyAllocator(a.Get(), false);
    if (FAILED(hr))
        return hr;
    *allocator = a.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!inputPin_)
        return E_UNEXPECTED;
    allocator_ = nullptr;
    return DecideAllocator(inputPin_.Get(), allocator_.Put());
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_ = nullptr;
    }
    inputPin_ = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!allocator_)
        return VFW_E_NO_ALLOCATOR;
    return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    // Success without an allocator lets an unconnected pin be stopped, whereas Active fails there.
    if (!allocator_)
        return S_OK;
    return allocator_->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, uint32_t flags) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    if (!allocator_)
        return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!inputPin_)
        return VFW_E_NOT_CONNECTED;
    // A downstream S_FALSE, as from a flushing CBaseInputPin, reaches the caller unchanged.
    return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    // Stream control goes to the connected pin itself; samples alone go through inputPin_.
    if (!connected_)
        return VFW_E_NOT_CONNECTED;
    return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!connected_)
        return VFW_E_NOT_CONNECTED;
    return connected_->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!connected_)
        return VFW_E_NOT_CONNECTED;
    return connected_->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!connected_)
        return VFW_E_NOT_CONNECTED;
    return connected_->NewSegment(start, stop, rate);
}
