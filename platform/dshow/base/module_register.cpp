// Registration of a module's classes and filters: the class keys in the registry, the filters
// in the mapper. Kept apart from the rest of the base classes because it needs the COM runtime.
#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/class_factory.h"

namespace {

// Removal steps take this error to mean that the entry was already gone, so removing twice
// succeeds.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string ClassKey(const CLSID& clsid) {
    return "CLSID\\" + GuidToString(clsid);
}

// Falls back to CLSID_FilterMapper when the first class cannot be created; both are asked for the
// same interface, so callers need not know which one answered.
HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, mapper->PutVoid());
    if (FAILED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              mapper->PutVoid());
    return hr;
}

// Removes the filter's mapper entry and, when registering, writes it again in the default
// category. A filter that was not there counts as removed.
HRESULT MapperStep(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup, bool doRegister) {
    // Removing first makes registration repeatable, with no old merit or pins left behind. Any
    // other removal error returns before a new entry is written.
    HRESULT hr = mapper->UnregisterFilter(nullptr, {}, *setup.clsID);
    if (hr == kNotRegistered)
        hr = S_OK;
    if (FAILED(hr) || !doRegister)
        return hr;
    REGFILTER2 record{1, setup.dwMerit, setup.nPins, setup.lpPin};
    hr = mapper->RegisterFilter(*setup.clsID, setup.strName ? setup.strName : "", nullptr, nullptr,
                                {}, record);
    return hr == kNotRegistered ? S_OK : hr;
}

// One filter's mapper step in a COM session of its own; S_FALSE without setup data.
HRESULT MapperStepFor(const AMOVIESETUP_FILTER* setup, bool doRegister) {
    if (!setup)
        return S_FALSE;
    CoInitialize(nullptr);
    HRESULT hr;
    {
        // The inner block releases the mapper before CoUninitialize ends the COM session.
        ComPtr<IFilterMapper2> mapper;
        hr = CreateMapper(&mapper);
        if (SUCCEEDED(hr))
            hr = MapperStep(mapper.Get(), *setup, doRegister);
    }
    CoUninitialize();
    return hr;
}

// Finds the file of the loaded module that contains the address. The loader may report a relative
// name, which would mean nothing to a process in another directory, so it is made absolute against
// the current one: ./lib/../m.so with /opt as current directory becomes /opt/m.so. Symbolic links
// are not resolved.
HRESULT ModulePath(const void* addressInModule, std::string* path) {
    Dl_info info{};
    if (!dladdr(addressInModule, &info) || !info.dli_fname || !*info.dli_fname)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(info.dli_fname, ec);
    if (ec)
        return HResultFromErrno(ec.value());
    *path = p.lexically_normal().string();
    return S_OK;
}

} // namespace

// Registering writes the class keys first and the mapper entries second; unregistering goes the
// other way and keeps the class keys if the mapper part fails. The first error ends the work, and
// steps already done are not undone. Each entry must have a class identifier here.
HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates, bool doRegister,
                             const void* addressInModule) {
    std::string path;
    HRESULT hr = ModulePath(addressInModule, &path);
    if (FAILED(hr))
        return hr;

    if (doRegister) {
        for (const CFactoryTemplate& entry : templates) {
            const std::string key = ClassKey(*entry.m_ClsID);
            const std::string server = key + "\\InprocServer32";
            // The chain stops at the first write that fails, leaving that write's code in hr.
            if (FAILED(hr = registry::SetValue(key, "", entry.m_Name ? entry.m_Name : "")) ||
                FAILED(hr = registry::SetValue(server, "", path)) ||
                FAILED(hr = registry::SetValue(server, "ThreadingModel", "Both")))
                return hr;
        }
    }

    CoInitialize(nullptr);
    {
        ComPtr<IFilterMapper2> mapper;
        hr = CreateMapper(&mapper);
        if (SUCCEEDED(hr)) {
            for (const CFactoryTemplate& entry : templates) {
                // Entries without setup data get class keys but no mapper entry.
                if (!entry.m_pAMovieSetup_Filter)
                    continue;
                hr = MapperStep(mapper.Get(), *entry.m_pAMovieSetup_Filter, doRegister);
                if (FAILED(hr))
                    break;
            }
        }
    }
    // The mapper is released by now, so COM can unload its library if nothing else uses it.
    CoFreeUnusedLibraries();
    CoUninitialize();

    if (!doRegister && SUCCEEDED(hr)) {
        for (const CFactoryTemplate& entry : templates) {
            HRESULT removed = registry::DeleteTree(ClassKey(*entry.m_ClsID));
            if (FAILED(removed) && removed != kNotRegistered)
                return removed;
        }
    }
    return hr;
}

// Writes the mapper entry alone; the class keys are left to ModuleRegisterServer.
HRESULT CBaseFilter::Register() {
    return MapperStepFor(GetSetupData(), true);
}

HRESULT CBaseFilter::Unregister() {
    return MapperStepFor(GetSetupData(), false);
}
