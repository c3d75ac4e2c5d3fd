#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

// The one walk over a filter's pins: the first pin of that direction that `wanted(IPin*)`
// accepts, or null. Pins are taken in the filter's order; one whose direction cannot be asked is
// passed over. The pin returned carries a reference that belongs to the caller.
template <class Wanted>
ComPtr<IPin> FindPinWhere(IBaseFilter* filter, PIN_DIRECTION direction, Wanted wanted) {
    if (!filter)
        return nullptr;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins)
        return nullptr;
    pins->Reset();
    ComPtr<IPin> pin;
    uint32_t fetched = 0;
    while (pins->Next(1, pin.Put(), &fetched) == S_OK && fetched == 1) {
        PIN_DIRECTION dir{};
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction && wanted(pin.Get()))
            return pin;
    }
    return nullptr;
}

// The filter's first pin of that direction, or null.
inline ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
    return FindPinWhere(filter, direction, [](IPin*) { return true; });
}
