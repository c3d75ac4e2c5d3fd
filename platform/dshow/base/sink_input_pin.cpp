#include "platform/dshow/base/sink_input_pin.h"

CSinkInputPin::CSinkInputPin(const char* objectName, CBaseFilter* filter, Owner* owner,
                             CCritSec* lock, HRESULT* hr, const char* pinName)
    : CBaseInputPin(objectName, filter, lock, hr, pinName), owner_(owner) {}

HRESULT CSinkInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return owner_->OnReceive(sample);
}

HRESULT CSinkInputPin::EndOfStream() {
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (flushing_)
        return S_FALSE;
    if (owner_->OnEndOfStream() == VFW_E_WRONG_STATE)
        return VFW_E_WRONG_STATE;
    if (!completed_.exchange(true))
        filter_->NotifyEvent(EC_COMPLETE, S_OK,
                             reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(filter_)));
    return S_OK;
}

HRESULT CSinkInputPin::Active() {
    completed_ = false;
    return CBaseInputPin::Active();
}

HRESULT CSinkInputPin::EndFlush() {
    // Upstream has left its old segment before ending the flush, so a report of that segment
    // has already reached the graph: take it back, or it would count for the new one.
    if (completed_.exchange(false))
        filter_->NotifyEvent(EC_COMPLETE_WITHDRAWN, 0,
                             reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(filter_)));
    return CBaseInputPin::EndFlush();
}
