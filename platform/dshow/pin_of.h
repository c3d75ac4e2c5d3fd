/*
 * Walks a filter's pins in enumeration order and stops at the first whose direction matches; a pin
 * that fails the query is skipped.
 */
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

// The filter's first pin of that direction, or null.
inline ComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION want) {
    ComPtr<IEnumPins> pins;
    if (FAILED(f->EnumPins(pins.Put())))
        return {};
    IPin* p = nullptr;
    uint32_t got = 0;
    while (pins->Next(1, &p, &got) == S_OK && got == 1) {
        // Adopts the reference Next handed over, so rejected pins are released each turn.
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(p);
        PIN_DIRECTION d{};
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == want)
            return pin;
    }
    return {};
}
