// A minimal in-process server: one class whose objects count themselves, so the tests can see
// the module's factory, its objects and its unloading.
#include <atomic>
#include <new>

#include "platform/com/com.h"
#include "test_module.h"

namespace {

// Raised by the constructors of Counter and Factory and lowered by their destructors, so an
// unreleased reference to either keeps DllCanUnloadNow at S_FALSE.
std::atomic<int> gLive{0};
std::atomic<int> gLocks{0};

class Counter final : public ITestCounter {
public:
    Counter() { ++gLive; }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == ITestCounter::kIid) {
            *object = static_cast<ITestCounter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The new count is kept in a local because refs_ no longer exists once the object has
        // deleted itself.
        uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    int32_t LiveObjects() override { return gLive; }

private:
    // Private, so outside code cannot delete the object or put it on the stack; its life ends
    // through Release.
    ~Counter() { --gLive; }
    // Starts at 1: the creator owns a reference from the start and must release it.
    std::atomic<uint32_t> refs_{1};
};

class Factory final : public IClassFactory {
public:
    Factory() { ++gLive; }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // A failed allocation gives null here, not an exception that would cross the COM boundary.
        auto* c = new (std::nothrow) Counter;
        if (!c)
            return E_OUTOFMEMORY;
        HRESULT hr = c->QueryInterface(iid, object);
        // Drops the creator's reference. After a successful query the count goes 2 to 1 and the
        // caller owns the object; after a failed one it goes 1 to 0 and the object is deleted.
        c->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        gLocks += lock ? 1 : -1;
        return S_OK;
    }

private:
    ~Factory() { --gLive; }
    std::atomic<uint32_t> refs_{1};
};

} // namespace

// C linkage and default visibility keep the plain name in the module's dynamic symbols, where a
// loader can look it up.
extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    if (!(clsid == kTestCounterClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new (std::nothrow) Factory;
    if (!f)
        return E_OUTOFMEMORY;
    HRESULT hr = f->QueryInterface(iid, object);
    f->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return gLive == 0 && gLocks == 0 ? S_OK : S_FALSE;
}
