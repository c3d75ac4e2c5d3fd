#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/unknown.h"

// The lock type of the base classes: recursive, since a filter's own methods call each other
// while holding it.
using CCritSec = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

// Counts of the live objects and server locks of the module that links these classes (each
// module has its own: the classes are built with hidden visibility into each module).
int32_t ModuleObjectCount();
int32_t ModuleLockCount();
void ModuleLockServer(bool lock);

// Hands out `p` with one added reference through `object`.
HRESULT GetInterface(IUnknown* p, void** object);

// The non-delegating IUnknown of an object that may be aggregated. A class derives from it and
// from its interfaces, puts DECLARE_IUNKNOWN in its body, and answers its interfaces in
// NonDelegatingQueryInterface, calling the base for the rest. Construction and destruction
// change the module's object count.
class CUnknown {
public:
    CUnknown(const char* name, IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IUnknown (the non-delegating one) only.
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    virtual uint32_t NonDelegatingAddRef();
    // Deletes the object when the count reaches 0.
    virtual uint32_t NonDelegatingRelease();

    // The outer object when aggregated, else this object's own non-delegating IUnknown.
    IUnknown* GetOwner() const { return owner_; }
    IUnknown* NonDelegatingUnknown() { return &inner_; }
    const char* ObjectName() const { return name_; }

protected:
    std::atomic<int32_t> refCount_{0};

private:
    struct Inner final : IUnknown {
        CUnknown* self;
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return self->NonDelegatingQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return self->NonDelegatingAddRef(); }
        uint32_t Release() override { return self->NonDelegatingRelease(); }
    };
    const char* name_;
    Inner inner_;
    IUnknown* owner_;
};

#define DECLARE_IUNKNOWN                                                                           \
    HRESULT QueryInterface(REFIID iid, void** object) override {                                   \
        return GetOwner()->QueryInterface(iid, object);                                            \
    }                                                                                              \
    uint32_t AddRef() override {                                                                   \
        return GetOwner()->AddRef();                                                               \
    }                                                                                              \
    uint32_t Release() override {                                                                  \
        return GetOwner()->Release();                                                              \
    }
