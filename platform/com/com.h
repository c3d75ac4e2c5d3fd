#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com/unknown.h"

// Class contexts. Only in-process creation exists here; the other bits are accepted and ignored.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_ALL = 0x17;

inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;

// Per-thread initialisation count. S_OK on the first call of a thread, S_FALSE on nested ones.
// Creation works on any thread; the count only decides when a thread's cached state may go.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, uint32_t flags);
void CoUninitialize();

// Creates an object of a class. Classes that the platform provides (RegisterSystemClasses) are
// found first; then the registry's CLSID\{clsid}\InprocServer32 default value names a module that
// is loaded (dlopen) and asked through its DllGetClassObject: the user's registration first, and
// the machine's when the user's module does not load. A class with no registration gives
// REGDB_E_CLASSNOTREG; a module that cannot be loaded CO_E_DLLNOTFOUND; one without the export
// CO_E_ERRORINDLL (the user's failure when neither loads), with the reason recorded
// (error_reason.h). Never throws.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object);
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* reserved, REFIID iid,
                         void** object);

// Unloads every loaded module whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Memory that crosses interfaces (media type format blocks, returned strings).
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

// A class that the platform itself serves, without a module or a registry entry.
using SystemClassCreate = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
struct SystemClass {
    CLSID clsid;
    const char* name;
    SystemClassCreate create;
};

// Adds a table of system classes (the table must outlive the process's use of COM). Called once
// by each platform library that serves classes; later tables do not replace earlier entries.
void RegisterSystemClasses(std::span<const SystemClass> classes);

// The exports an in-process server module provides, with C linkage.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
