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

// The creation function of a system filter that cannot be aggregated: a new T() handed out as
// `iid`, CLASS_E_NOAGGREGATION with an outer object.
template <class T> HRESULT CreateUnaggregatedFilter(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    T* filter = new (std::nothrow) T();
    if (!filter)
        return E_OUTOFMEMORY;
    filter->NonDelegatingAddRef();
    HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
    filter->NonDelegatingRelease();
    return hr;
}
