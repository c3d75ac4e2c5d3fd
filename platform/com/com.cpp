#include "platform/com/com.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/debug_log.h"
#include "platform/com/error_reason.h"
#include "platform/com/registry.h"

namespace {

constinit DebugCategory kLog("com");

thread_local int tInitCount = 0;

// As a function-local static it is built on first use, so classes can be registered even while
// other globals are still being initialized.
std::mutex& SystemClassMutex() {
    static std::mutex m;
    return m;
}

std::vector<SystemClass>& SystemClassTable() {
    static std::vector<SystemClass> table;
    return table;
}

// Copies the entry out, because a later registration may move the table's storage once the lock is
// released.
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
    // Private, so that a factory ends through Release and cannot be deleted directly or put on the
    // stack.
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

// Loads the module, or says in `why` what the loader said.
HRESULT LoadModule(const std::string& path, Module** out, std::string* why) {
    auto& modules = Modules();
    if (auto it = modules.find(path); it != modules.end()) {
        *out = &it->second;
        return S_OK;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        *why = error ? error : path + ": cannot be loaded";
        return CO_E_DLLNOTFOUND;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!get) {
        ::dlclose(handle);
        *why = path + ": no DllGetClassObject";
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    *out = &modules.emplace(path, Module{handle, get, canUnload}).first->second;
    return S_OK;
}

struct Server {
    std::string path;
    const char* registration; // whose: "the user's", "the machine's"
};

// The modules registered for the class, the user's registration first. The machine's comes
// after it, so that a user's entry that no longer loads (a build tree moved away) leaves the
// installed module in reach; one that names the same module is not tried twice.
std::vector<Server> RegisteredServers(const registry::View& view, REFCLSID clsid) {
    const std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
    std::vector<Server> servers;
    for (auto [file, whose] : {std::pair{registry::Scope::User, "the user's"},
                               std::pair{registry::Scope::Machine, "the machine's"}}) {
        auto path = view.GetValue(file, key, "");
        if (path && !path->empty() && (servers.empty() || servers.front().path != *path))
            servers.push_back(Server{*path, whose});
    }
    return servers;
}

} // namespace

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, uint32_t) {
    // Counted per thread: the first call gives S_OK and a nested one S_FALSE, which is also a
    // success and needs its own CoUninitialize. The arguments are ignored.
    return ++tInitCount == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored, so the count cannot go below 0 and upset a later CoInitialize.
    if (tInitCount > 0)
        --tInitCount;
}

void RegisterSystemClasses(std::span<const SystemClass> classes) {
    std::lock_guard lock(SystemClassMutex());
    auto& table = SystemClassTable();
    for (const SystemClass& c : classes) {
        // The first registration of a class id wins, within one call as well as across calls.
        // Entries without a create function are left out.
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
    const registry::View view = registry::Snapshot();
    const std::vector<Server> servers = RegisteredServers(view, clsid);
    if (servers.empty()) // a registry file that could not be read is the likeliest cause
        return FailWith(kLog, REGDB_E_CLASSNOTREG, "class %s is not registered%s%s",
                        GuidToString(clsid).c_str(), view.Problems().empty() ? "" : ": ",
                        view.Problems().c_str());
    std::lock_guard lock(ModuleMutex());
    HRESULT first = S_OK;
    std::string why;
    for (const Server& server : servers) {
        Module* module = nullptr;
        std::string loader;
        const HRESULT hr = LoadModule(server.path, &module, &loader);
        if (SUCCEEDED(hr)) {
            if (!why.empty())
                DEBUG_LOG(kLog, LogLevel::Warning, "class %s: %s; %s module %s used instead",
                          GuidToString(clsid).c_str(), why.c_str(), server.registration,
                          server.path.c_str());
            const HRESULT got = module->getClassObject(clsid, iid, object);
            if (FAILED(got) && ErrorReason().empty())
                FailWith(kLog, got, "%s has no class %s", server.path.c_str(),
                         GuidToString(clsid).c_str());
            return got;
        }
        if (first == S_OK)
            first = hr;
        why += (why.empty() ? "" : "; ") + std::string(server.registration) + " module " +
               server.path + " does not load (" + loader + ")";
    }
    return FailWith(kLog, first, "class %s: %s", GuidToString(clsid).c_str(), why.c_str());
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
        // A module without DllCanUnloadNow stays loaded, as does one that answers anything but
        // S_OK. The handle is closed before the erase, which destroys the entry that m refers to
        // and returns the next position.
        if (m.canUnloadNow && m.canUnloadNow() == S_OK) {
            ::dlclose(m.handle);
            it = modules.erase(it);
        } else {
            ++it;
        }
    }
}
