#pragma once

#include "platform/dshow/interfaces.h"

// Visits the filter of `output` (an output pin) and then, through their connected inputs, the
// filters upstream of it, nearest first, until `visit` (IBaseFilter*) returns true. Returns
// whether it did. Bounded, so a malformed graph cannot recurse without end.
template <class Visit> bool VisitUpstream(IPin* output, Visit&& visit, int depth = 0) {
    if (!output || depth > 16)
        return false;
    PIN_INFO info{};
    if (FAILED(output->QueryPinInfo(&info)) || !info.pFilter)
        return false;
    ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    if (visit(filter.Get()))
        return true;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins)
        return false;
    IPin* p = nullptr;
    uint32_t fetched = 0;
    while (pins->Next(1, &p, &fetched) == S_OK && fetched == 1) {
        ComPtr<IPin> each = ComPtr<IPin>::Adopt(p);
        PIN_DIRECTION dir{};
        ComPtr<IPin> up;
        if (SUCCEEDED(each->QueryDirection(&dir)) && dir == PINDIR_INPUT &&
            SUCCEEDED(each->ConnectedTo(up.Put())) && up &&
            VisitUpstream(up.Get(), visit, depth + 1))
            return true;
    }
    return false;
}

// The duration (100 ns units) of the stream that comes out of `output`: the nearest filter, from
// its own on upstream, that tells it through IMediaSeeking. -1 when none does.
inline REFERENCE_TIME UpstreamDuration(IPin* output) {
    REFERENCE_TIME duration = -1;
    VisitUpstream(output, [&](IBaseFilter* filter) {
        ComPtr<IMediaSeeking> seeking;
        uint32_t caps = 0;
        REFERENCE_TIME d = 0;
        if (SUCCEEDED(filter->QueryInterface(IID_IMediaSeeking, seeking.PutVoid())) && seeking &&
            SUCCEEDED(seeking->GetCapabilities(&caps)) && (caps & AM_SEEKING_CanGetDuration) &&
            SUCCEEDED(seeking->GetDuration(&d))) {
            duration = d;
            return true;
        }
        return false;
    });
    return duration;
}
