/*
 * Finds the folder of the library holding this very function through dladdr, then loads a sibling
 * module from there.
 */
#include "platform/com/runtime_module.h"

#include <dlfcn.h>

void* RuntimeModuleEntry(const char* fileName, const char* entry, std::string* error) {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&RuntimeModuleEntry), &self) || !self.dli_fname) {
        *error = "the runtime's folder is unknown";
        return nullptr;
    }
    std::string path = self.dli_fname;
    // "/a/b/x.so" is cut to "/a/b/".
    path = path.substr(0, path.rfind('/') + 1) + fileName;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = module ? dlsym(module, entry) : nullptr;
    if (!found) {
        const char* message = dlerror();
        *error = message ? message : path + ": no " + entry;
    }
    // The module stays open, because closing it could unmap the entry returned.
    return found;
}
