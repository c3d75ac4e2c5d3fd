/*
 * Lists the filters of a category as monikers, through which a caller can create a filter or read
 * its description. CreateSystemDeviceEnum makes the enumerating object, and its
 * CreateClassEnumerator gathers system filters and registrations into one snapshot. From a
 * moniker, BindToObject leads to the filter itself and BindToStorage to a property bag. Monikers
 * and bags copy the data they are made from, so they do not depend on the tables afterwards.
 */
#include "platform/dshow/device_enumerator.h"

#include <new>

#include "platform/com/com.h"
#include "platform/dshow/com_object.h"
#include "platform/dshow/framework.h"

namespace {

class FilterPropertyBag final : public ComObject<IPropertyBag> {
public:
    explicit FilterPropertyBag(const MapperFilter& f)
        : name_(f.friendlyName), clsid_(GuidToString(f.clsid)), merit_(f.merit) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPropertyBag)
            return Give(static_cast<IPropertyBag*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Names must match exactly, including case. An unknown name gives E_INVALIDARG and leaves
    // `value` untouched.
    HRESULT Read(std::string_view name, VARIANT* value, void*) override {
        if (!value)
            return E_POINTER;
        if (name == "FriendlyName" || name == "CLSID") {
            value->vt = VT_BSTR;
            value->bstrVal = name == "CLSID" ? clsid_ : name_;
            return S_OK;
        }
        if (name == "Merit") {
            value->vt = VT_I4;
            // VT_I4 is signed, so a merit of 0x80000000 reads as -2147483648; a reader has to cast
            // it back to unsigned before comparing.
            value->lVal = static_cast<int32_t>(merit_);
            return S_OK;
        }
        return E_INVALIDARG;
    }
    // The entries describe installed filters; they are changed by registration only.
    HRESULT Write(std::string_view, const VARIANT*) override { return E_ACCESSDENIED; }

private:
    std::string name_;
    std::string clsid_;
    uint32_t merit_;
};

class FilterMoniker final : public ComObject<IMoniker> {
public:
    explicit FilterMoniker(MapperFilter f) : filter_(std::move(f)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMoniker)
            return Give(static_cast<IMoniker*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Makes a new filter instance on each call; the bind context and the left moniker play no
    // part.
    HRESULT BindToObject(void*, IMoniker*, REFIID iid, void** object) override {
        return CoCreateInstance(filter_.clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    }
    HRESULT BindToStorage(void*, IMoniker*, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        auto* bag = new (std::nothrow) FilterPropertyBag(filter_);
        if (!bag)
            return E_OUTOFMEMORY;
        // The bag starts with one reference and a successful query adds the caller's. Releasing
        // ours leaves the caller as owner, or deletes the bag when `iid` is not supported.
        HRESULT hr = bag->QueryInterface(iid, object);
        bag->Release();
        return hr;
    }
    // Joins category and class id, so one class listed in two categories gets two different names.
    HRESULT GetDisplayName(void*, IMoniker*, std::string* name) override {
        if (!name)
            return E_POINTER;
        *name = "@device:sw:" + GuidToString(filter_.category) + "\\" + GuidToString(filter_.clsid);
        return S_OK;
    }

private:
    MapperFilter filter_;
};

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICreateDevEnum)
            return Give(static_cast<ICreateDevEnum*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The category's system filters in table order, then its registrations in order.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** result, uint32_t) override {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        std::vector<ComPtr<IMoniker>> monikers;
        for (const FilterDescriptor* d : SystemFilters()) {
            if (!d || !(d->category == category))
                continue;
            MapperFilter f;
            f.clsid = d->clsid;
            // A std::string must not be built from a null pointer, so a missing name becomes an
            // empty one.
            f.friendlyName = d->friendlyName ? d->friendlyName : "";
            f.category = d->category;
            f.merit = d->merit;
            // Adopt takes over the reference the new moniker starts with; adding another would
            // leak it.
            monikers.push_back(ComPtr<IMoniker>::Adopt(MakeFilterMoniker(f)));
        }
        // Duplicates are not removed: a class found in both sources is listed twice.
        for (const MapperFilter& f : RegisteredFilters(category))
            monikers.push_back(ComPtr<IMoniker>::Adopt(MakeFilterMoniker(f)));
        // An empty category gives a success code with a null enumerator, so callers must test for
        // S_OK and not just for success.
        if (monikers.empty())
            return S_FALSE;
        *result = new SnapshotEnumerator<IEnumMoniker, IMoniker>(std::move(monikers));
        return S_OK;
    }
};

} // namespace

// The caller owns the one reference of the returned moniker.
IMoniker* MakeFilterMoniker(const MapperFilter& filter) {
    return new FilterMoniker(filter);
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // This object has no support for an outer IUnknown, so aggregation is refused before anything
    // is created.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* e = new (std::nothrow) SystemDeviceEnum;
    if (!e)
        return E_OUTOFMEMORY;
    HRESULT hr = e->QueryInterface(iid, object);
    e->Release();
    return hr;
}
