// regsvr [--system] [-u] MODULE: registers or unregisters an in-process server module by calling
// its DllRegisterServer or DllUnregisterServer, in the user's registry or, with --system, in the
// machine's (what an installed package does for every user). Prints the result, and on stderr
// why it failed when the registry said; exits 1 on failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/com/error_reason.h"
#include "platform/com/registry.h"
#include "platform/filters/system_filters.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: regsvr [--system] [-u] MODULE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool machine = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "--system") == 0)
            machine = true;
        else if (!module)
            module = argv[i];
        else
            return Usage();
    }
    if (!module)
        return Usage();

    if (machine)
        registry::SetWriteScope(registry::Scope::Machine);
    InstallSystemFilters();
    // A bare name would be searched for in the library path; a module is named by its path.
    std::string path = module;
    if (path.find('/') == std::string::npos)
        path = "./" + path;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", module, ::dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", module, entry);
        ::dlclose(handle);
        return 1;
    }
    HRESULT hr = fn();
    std::printf("%s: 0x%08X\n", entry, static_cast<unsigned>(hr));
    if (FAILED(hr) && !ErrorReason().empty())
        std::fprintf(stderr, "regsvr: %s\n", TakeErrorReason().c_str());
    ::dlclose(handle);
    return FAILED(hr) ? 1 : 0;
}
