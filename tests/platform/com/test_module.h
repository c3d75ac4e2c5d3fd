/*
 * Gives the module and its users the class ID and the interface that reports the live count.
 */
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID kTestCounterClsid = MakeGuid("{6C1F0E52-8B3D-4A7E-9D21-3E5F7A9B0C14}");

struct ITestCounter : IUnknown {
    static constexpr IID kIid = MakeGuid("{6C1F0E53-8B3D-4A7E-9D21-3E5F7A9B0C14}");
    // The module's live objects, factories included.
    virtual int32_t LiveObjects() = 0;

protected:
    // Protected, so an interface pointer cannot be deleted, just released.
    ~ITestCounter() = default;
};
