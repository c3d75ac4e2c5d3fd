#pragma once

#include <span>

#include "platform/dshow/base/unknown_base.h"
#include "platform/dshow/interfaces.h"

// Makes a new object for the factory; null when its memory cannot be had. A failure the
// construction reports goes into `*hr` (the factory then deletes the object).
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
// Called on module load (true) and unload (false).
using LPFNInitRoutine = void (*)(bool loading, const CLSID* clsid);

// One entry of a module's factory table.
struct CFactoryTemplate {
    const char* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// The class factory the base classes give each entry: CreateInstance with an outer object
// answers only IUnknown (else E_NOINTERFACE); a null object gives E_OUTOFMEMORY; a failure in
// `*hr` deletes the object and is returned; otherwise the requested interface is obtained.
// LockServer changes the module's lock count. The factory counts as a live object.
class CClassFactory final : public IClassFactory, public CUnknown {
public:
    explicit CClassFactory(const CFactoryTemplate* entry);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(bool lock) override;

private:
    const CFactoryTemplate* entry_;
};

// The helpers behind a module's four exports.
//
// ModuleGetClassObject: IUnknown and IClassFactory only (else E_NOINTERFACE), an entry with the
// class identifier (else CLASS_E_CLASSNOTAVAILABLE), a new factory with one reference (no memory:
// E_OUTOFMEMORY).
HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates, REFCLSID clsid,
                             REFIID iid, void** object);
// S_FALSE while objects or server locks of the module live, else S_OK.
HRESULT ModuleCanUnloadNow();
// Registration and unregistration in one procedure (see the module's documentation): the class
// keys CLSID\{clsid} (default value: the name) and InprocServer32 (default value: the module's
// path, "ThreadingModel" = "Both"), then the mapper entry of each template with setup data, in
// the default category. `addressInModule` is any address inside the module (for its path).
HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates, bool doRegister,
                             const void* addressInModule);
// The module entry: records the module and calls each entry's init routine.
void ModuleEntry(std::span<const CFactoryTemplate> templates, bool attach);

// Exports of a module get C linkage and default visibility.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
