// The tolumi1 module: one filter, served through the four in-process server exports.
#include "filter/wav_dest_filter.h"
#include "platform/dshow/base/class_factory.h"

namespace {

// Never inserted by intelligent connection: the program adds it by class identifier.
const AMOVIESETUP_FILTER kWavDestSetup = {&CLSID_WavDestFilter, "tolumi1", MERIT_DO_NOT_USE, 0,
                                          nullptr};

const CFactoryTemplate kTemplates[] = {
    {"tolumi1", &CLSID_WavDestFilter, WavDestFilter::CreateInstance, nullptr, &kWavDestSetup},
};

// The module's load and unload, as the loader runs them.
__attribute__((constructor)) void ModuleAttach() {
    ModuleEntry(kTemplates, true);
}
__attribute__((destructor)) void ModuleDetach() {
    ModuleEntry(kTemplates, false);
}

} // namespace

MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return ModuleGetClassObject(kTemplates, clsid, iid, object);
}

MODULE_EXPORT HRESULT DllCanUnloadNow() {
    return ModuleCanUnloadNow();
}

MODULE_EXPORT HRESULT DllRegisterServer() {
    return ModuleRegisterServer(kTemplates, true,
                                reinterpret_cast<const void*>(&DllRegisterServer));
}

MODULE_EXPORT HRESULT DllUnregisterServer() {
    return ModuleRegisterServer(kTemplates, false,
                                reinterpret_cast<const void*>(&DllUnregisterServer));
}
