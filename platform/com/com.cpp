#include "platform/com/com.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/error_reason.h"
#include "platform/com/registry.h"

namespace {

constinit DebugCategory kLog("com");

thread_local int tInitCount = 0;

std::mutex& SystemClassMutex() {
    static std::mutex m;
    return m;
}

std::vector<SystemClass>& SystemClassTable() {
    static std::vector<SystemClass> table;
    return table;
}

bool FindSystemClass(REFCLSID clsid, SystemClass* out) {
    std::lock_guard lock(SystemClassMutex());
    for (const SystemClass& c : SystemClassTable()) {
        if (c.clsid == clsid) {
            *out = c;
            return true;
        }
    }
    return false;
}

// The class factory handed out by CoGetClassObject for a system class.
class SystemClassFactory final : public ComObject<IClassFactory> {
public:
    explicit SystemClassFactory(SystemClassCreate create) : create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
            return Give(static_cast<IClassFactory*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return create_(outer, iid, object);
    }
    // System classes live as long as the process.
    HRESULT LockServer(bool) override { return S_OK; }

private:
    ~SystemClassFactory() override = default;
    SystemClassCreate create_;
};

struct Module {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow; // null: the module is never unloaded
};

// Loaded modules by the path the registry names. Recursive: a module's DllGetClassObject or its
// objects' constructors may create other objects while the lock is held; the lock is held across
// that call so CoFreeUnusedLibraries cannot unload the module under it.
std::recursive_mutex& ModuleMutex() {
    static std::recursive_mutex m;
    return m;
}

std::map<std::string, Module>& Modules() {
    static std::map<std::string, Module> modules;
    return modules;
}

HRESULT LoadModule(const std::string& path, Module** out) {
    auto& modules = Modules();
    if (auto it = modules.find(path); it != modules.end()) {
        *out = &it->second;
        return S_OK;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return FailWith(kLog, CO_E_DLLNOTFOUND, "load %s", why ? why : path.c_str());
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!get) {
        ::dlclose(handle);
        return FailWith(kLog, CO_E_ERRORINDLL, "%s exports no DllGetClassObject", path.c_str());
    }
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    *out = &modules.emplace(path, Module{handle, get, canUnload}).first->second;
    return S_OK;
}

// The module path registered for the class, or the error that creation reports.
HRESULT RegisteredServer(REFCLSID clsid, std::string* path) {
    auto value = registry::GetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "");
    if (!value || value->empty())
        return FailWith(kLog, REGDB_E_CLASSNOTREG, "class %s is not registered",
                        GuidToString(clsid).c_str());
    *path = *value;
    return S_OK;
}

} // namespace

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, uint32_t) {
    return ++tInitCount == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (tInitCount > 0)
        --tInitCount;
}

void RegisterSystemClasses(std::span<const SystemClass> classes) {
    std::lock_guard lock(SystemClassMutex());
    auto& table = SystemClassTable();
    for (const SystemClass& c : classes) {
        bool known = false;
        for (const SystemClass& t : table)
            known = known || t.clsid == c.clsid;
        if (!known && c.create)
            table.push_back(c);
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t, void*, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ClearErrorReason();
    SystemClass sys;
    if (FindSystemClass(clsid, &sys)) {
        auto* factory = new (std::nothrow) SystemClassFactory(sys.create);
        if (!factory)
            return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(iid, object);
        factory->Release();
        return hr;
    }
    std::string path;
    if (HRESULT hr = RegisteredServer(clsid, &path); FAILED(hr))
        return hr;
    std::lock_guard lock(ModuleMutex());
    Module* module = nullptr;
    if (HRESULT hr = LoadModule(path, &module); FAILED(hr))
        return hr;
    const HRESULT hr = module->getClassObject(clsid, iid, object);
    if (FAILED(hr) && ErrorReason().empty())
        FailWith(kLog, hr, "%s has no class %s", path.c_str(), GuidToString(clsid).c_str());
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ClearErrorReason();
    // Whether and how a class may be aggregated is its factory's to answer.
    SystemClass sys;
    if (FindSystemClass(clsid, &sys))
        return sys.create(outer, iid, object);

    std::lock_guard lock(ModuleMutex());
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr)) {
        *object = nullptr;
        if (ErrorReason().empty())
            FailWith(kLog, hr, "class %s: no object", GuidToString(clsid).c_str());
    }
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(ModuleMutex());
    auto& modules = Modules();
    for (auto it = modules.begin(); it != modules.end();) {
        const Module& m = it->second;
        if (m.canUnloadNow && m.canUnloadNow() == S_OK) {
            ::dlclose(m.handle);
            it = modules.erase(it);
        } else {
            ++it;
        }
    }
}
