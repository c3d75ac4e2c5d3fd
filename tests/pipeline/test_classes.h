/*
 * Registers fake COM classes whose behaviour a test can change at any time. A creation request
 * reaches a Trampoline, which passes its class id to Serve, and Serve looks up the factory in the
 * shared Factories map. Device enumeration takes another path: TestDevEnum turns the Devices list
 * of a category into a TestMonikerEnum, whose monikers bind to a property bag or to the object
 * their entry creates. InstallTestClasses has to run before classes are requested, and
 * ResetTestClasses empties both maps between tests.
 */
#pragma once

// Stand-ins for the classes the toolkit and the builders create, served as system classes of a
// test process: each answers through a factory the test sets, or as unregistered when none is
// set. Also a device enumerator whose categories list the entries a test gives.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pipeline/graph_builders.h"
#include "platform/com/com.h"
#include "platform/dshow/uuids.h"
#include "test_graph.h"

namespace testgraph {

inline constexpr CLSID kTestFilterClsid = MakeGuid("{0D5C3E2A-1B4F-4C6D-8E7F-9A0B1C2D3E4F}");

using Factory = std::function<ComPtr<IUnknown>()>;

// A static inside an inline function is one object for the whole program, so a factory set in one
// source file is seen by the trampolines used in another.
inline std::map<GUID, Factory>& Factories() {
    static std::map<GUID, Factory> factories;
    return factories;
}

// One device as the enumerator lists it. An entry without a factory is still listed and still
// gives its name; only binding to the object fails.
struct DeviceEntry {
    std::string friendlyName;
    Factory create; // null: the binding fails
};
inline std::map<GUID, std::vector<DeviceEntry>>& Devices() {
    static std::map<GUID, std::vector<DeviceEntry>> devices;
    return devices;
}

// Everything the created objects are asked for goes through QueryInterface.
inline HRESULT Serve(const GUID& clsid, REFIID iid, void** object) {
    // A missing or empty factory reads as a class that is not registered, while a factory that
    // returns null reads as a registered class whose creation failed. Tests can thus provoke the
    // two errors separately.
    auto it = Factories().find(clsid);
    if (it == Factories().end() || !it->second)
        return REGDB_E_CLASSNOTREG;
    ComPtr<IUnknown> made = it->second();
    if (!made)
        return E_FAIL;
    // The caller's reference comes from QueryInterface; the one in `made` is dropped on return, so
    // an object that refuses the interface is released here.
    return made->QueryInterface(iid, object);
}

class TestBag final : public Counted<IPropertyBag> {
public:
    explicit TestBag(std::string name) : name_(std::move(name)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyBag)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Read(std::string_view name, VARIANT* value, void*) override {
        // The friendly name is the only property a device has here; other names are refused,
        // leaving the value untouched.
        if (name != "FriendlyName")
            return E_INVALIDARG;
        value->vt = VT_BSTR;
        value->bstrVal = name_;
        return S_OK;
    }
    HRESULT Write(std::string_view, const VARIANT*) override { return E_NOTIMPL; }

private:
    std::string name_;
};

class TestMoniker final : public Counted<IMoniker> {
public:
    explicit TestMoniker(DeviceEntry entry) : entry_(std::move(entry)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMoniker)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT BindToObject(void*, IMoniker*, REFIID iid, void** object) override {
        *object = nullptr;
        // The result is already null at this point, so both failures below leave the caller with a
        // null pointer.
        if (!entry_.create)
            return E_FAIL;
        ComPtr<IUnknown> made = entry_.create();
        return made ? made->QueryInterface(iid, object) : E_FAIL;
    }
    HRESULT BindToStorage(void*, IMoniker*, REFIID iid, void** object) override {
        // The bag starts with the reference of its creation. Releasing that after QueryInterface
        // leaves the caller as sole owner, or destroys the bag if the interface was refused.
        auto* bag = new TestBag(entry_.friendlyName);
        HRESULT hr = bag->QueryInterface(iid, object);
        bag->Release();
        return hr;
    }
    HRESULT GetDisplayName(void*, IMoniker*, std::string* name) override {
        *name = entry_.friendlyName;
        return S_OK;
    }

private:
    DeviceEntry entry_;
};

class TestMonikerEnum final : public Counted<IEnumMoniker> {
public:
    explicit TestMonikerEnum(std::vector<DeviceEntry> entries) : entries_(std::move(entries)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IEnumMoniker)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Continues where the last call stopped. With three entries and a count of 2, the first call
    // yields two monikers and S_OK, the second yields one and S_FALSE. The caller owns each
    // moniker and has to release it.
    HRESULT Next(uint32_t count, IMoniker** monikers, uint32_t* fetched) override {
        uint32_t n = 0;
        while (n < count && next_ < entries_.size())
            monikers[n++] = new TestMoniker(entries_[next_++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker**) override { return E_NOTIMPL; }

private:
    // A copy of the category's list, so changing or clearing Devices does not disturb an
    // enumeration under way.
    std::vector<DeviceEntry> entries_;
    size_t next_ = 0;
};

class TestDevEnum final : public Counted<ICreateDevEnum> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ICreateDevEnum)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** result, uint32_t) override {
        *result = nullptr;
        auto it = Devices().find(category);
        // An empty category gives S_FALSE and a null enumerator, as the system's enumerator does.
        // S_FALSE passes SUCCEEDED, so callers must test for S_OK or check the pointer.
        if (it == Devices().end() || it->second.empty())
            return S_FALSE;
        *result = new TestMonikerEnum(it->second);
        return S_OK;
    }
};

// The class table holds plain function pointers, which cannot carry a class id, so the id is built
// in as a template argument. The factory is looked up at each call, so it may be set after
// registration.
template <const GUID& Clsid> HRESULT Trampoline(IUnknown*, REFIID iid, void** object) {
    return Serve(Clsid, iid, object);
}

// Needs no factory: the enumerator can be created even after a reset and then finds every category
// empty.
inline HRESULT CreateDevEnum(IUnknown*, REFIID iid, void** object) {
    auto* e = new TestDevEnum;
    HRESULT hr = e->QueryInterface(iid, object);
    e->Release();
    return hr;
}

// Installs the stand-ins once per process; the factories and device lists start empty.
inline void InstallTestClasses() {
    static const SystemClass classes[] = {
        {CLSID_SystemDeviceEnum, "test device enumerator", &CreateDevEnum},
        {CLSID_FilterGraph, "test graph", &Trampoline<CLSID_FilterGraph>},
        {CLSID_DSoundRender, "test renderer", &Trampoline<CLSID_DSoundRender>},
        {CLSID_ACMWrapper, "test ACM wrapper", &Trampoline<CLSID_ACMWrapper>},
        {CLSID_FileWriter, "test file writer", &Trampoline<CLSID_FileWriter>},
        {CLSID_WMAsfReader, "test ASF reader", &Trampoline<CLSID_WMAsfReader>},
        {CLSID_CdReader, "test CD reader", &Trampoline<CLSID_CdReader>},
        {CLSID_DumpFilter, "test dump", &Trampoline<CLSID_DumpFilter>},
        {CLSID_MMSPLITTER, "test MPEG-2 splitter", &Trampoline<CLSID_MMSPLITTER>},
        {CLSID_MPEG1Splitter, "test MPEG-1 splitter", &Trampoline<CLSID_MPEG1Splitter>},
        {CLSID_AviSplitter, "test AVI splitter", &Trampoline<CLSID_AviSplitter>},
        {CLSID_MediaSplitter, "test media splitter", &Trampoline<CLSID_MediaSplitter>},
        {CLSID_StreamWriter, "test stream writer", &Trampoline<CLSID_StreamWriter>},
        {CLSID_WavDestFilter, "test WAV writer", &Trampoline<CLSID_WavDestFilter>},
        {kTestFilterClsid, "test filter", &Trampoline<kTestFilterClsid>},
    };
    RegisterSystemClasses(classes);
}

// The classes stay registered. Until a test sets factories again, those served by Trampoline
// answer REGDB_E_CLASSNOTREG. Clearing also destroys whatever the factories had captured.
inline void ResetTestClasses() {
    Factories().clear();
    Devices().clear();
}

} // namespace testgraph
