/*
 * Keeps the reference count of objects that may be aggregated, and the module's counts of objects
 * and locks. Calls on an object's interfaces go to owner_; without an outer object that is inner_,
 * which leads back to the non-delegating methods here. The count starts at 0, so a creator must
 * take the first reference.
 */
#include "platform/dshow/base/unknown_base.h"

namespace {
// Per module: the library is linked into each module with hidden visibility.
std::atomic<int32_t> gObjects{0};
std::atomic<int32_t> gLocks{0};
} // namespace

int32_t ModuleObjectCount() {
    return gObjects.load();
}
int32_t ModuleLockCount() {
    return gLocks.load();
}
void ModuleLockServer(bool lock) {
    if (lock)
        ++gLocks;
    else
        --gLocks;
}

HRESULT GetInterface(IUnknown* p, void** object) {
    if (!object)
        return E_POINTER;
    *object = p;
    p->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : name_(name), owner_(outer ? outer : &inner_) {
    inner_.self = this;
    ++gObjects;
}

CUnknown::~CUnknown() {
    --gObjects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    // Gives inner_ and not owner_, so an outer object can reach this object's own count.
    if (iid == IID_IUnknown)
        return GetInterface(&inner_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() {
    return static_cast<uint32_t>(++refCount_);
}

uint32_t CUnknown::NonDelegatingRelease() {
    int32_t left = --refCount_;
    if (left == 0) {
        // Guard against a re-entrant release from the destructor.
        refCount_ = 1;
        delete this;
    }
    return static_cast<uint32_t>(left);
}
