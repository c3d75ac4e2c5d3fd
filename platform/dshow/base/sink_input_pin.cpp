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
    owner_->OnEndOfStream();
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
    completed_ = false;
    return CBaseInputPin::EndFlush();
}
