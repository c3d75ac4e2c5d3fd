/*
 * Serves a module's factory table to COM: ModuleGetClassObject finds the entry for a class and
 * wraps it in a CClassFactory, whose CreateInstance runs the entry's creation function. The
 * factory keeps a pointer to the entry, so the table must outlive it. ModuleCanUnloadNow reads the
 * module's object and lock counts, the second of which LockServer changes.
 */
#include "platform/dshow/base/class_factory.h"

#include <new>

CClassFactory::CClassFactory(const CFactoryTemplate* entry)
    : CUnknown("CClassFactory", nullptr), entry_(entry) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IClassFactory)
        return GetInterface(static_cast<IClassFactory*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An aggregating outer object needs the inner object's own IUnknown, so no other interface may
    // be asked for.
    if (outer && !(iid == IID_IUnknown))
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* created = entry_->m_lpfnNew(outer, &hr);
    if (!created)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // No reference has been taken yet, so the object is deleted directly.
        delete created;
        return hr;
    }
    // Hold it across the query so a refused interface still frees the object.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(bool lock) {
    ModuleLockServer(lock);
    return S_OK;
}

HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates, REFCLSID clsid,
                             REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
        return E_NOINTERFACE;
    for (const CFactoryTemplate& entry : templates) {
        // Entries without a class identifier are skipped; with duplicates the first wins.
        if (entry.m_ClsID && *entry.m_ClsID == clsid) {
            auto* factory = new (std::nothrow) CClassFactory(&entry);
            if (!factory)
                return E_OUTOFMEMORY;
            // The check at the top admits just the interfaces the factory answers, so the query is
            // not refused and the new object is not stranded.
            return factory->NonDelegatingQueryInterface(iid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() {
    return ModuleObjectCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

// Runs the init routines in table order, for load and unload alike.
void ModuleEntry(std::span<const CFactoryTemplate> templates, bool attach) {
    for (const CFactoryTemplate& entry : templates)
        if (entry.m_lpfnInit)
            entry.m_lpfnInit(attach, entry.m_ClsID);
}
