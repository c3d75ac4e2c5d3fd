#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/filter_mapper.h"

// A moniker for a filter the mapper knows: BindToObject creates it by CoCreateInstance,
// BindToStorage gives an IPropertyBag with "FriendlyName" and "CLSID" (VT_BSTR, the braced form)
// and "Merit" (VT_I4). The caller owns the returned reference.
IMoniker* MakeFilterMoniker(const MapperFilter& filter);

// The class object creation function of CLSID_SystemDeviceEnum.
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object);
