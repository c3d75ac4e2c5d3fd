#pragma once

#include <new>

#include "platform/dshow/base/unknown_base.h"

// The creation function of a system filter's descriptor: a new T(outer, &hr) handed out as
// `iid`. With an outer object only IUnknown may be asked for (E_NOINTERFACE otherwise); a
// failure the constructor reports deletes the object and is returned.
template <class T> HRESULT CreateSystemFilter(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && iid != IID_IUnknown)
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    T* filter = new (std::nothrow) T(outer, &hr);
    if (!filter)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete filter;
        return hr;
    }
    filter->NonDelegatingAddRef();
    hr = filter->NonDelegatingQueryInterface(iid, object);
    filter->NonDelegatingRelease();
    return hr;
}
