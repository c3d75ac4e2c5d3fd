#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/unknown.h"

// The layer's own objects (class factories, the graph, the mapper, enumerators, monikers): a
// reference count over one or more interfaces. Created with one reference; deleted when the
// count reaches 0. The final class answers QueryInterface.
template <class... Interfaces> class ComObject : public Interfaces... {
public:
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t n = --refs_;
        if (n == 0) {
            // A stray AddRef/Release pair while the destructor runs (a filter asking the graph
            // for an interface as it leaves) must not delete the object a second time.
            refs_ = kDestroying;
            delete this;
        }
        return n;
    }
    // For tests and assertions only: the count is a snapshot.
    uint32_t RefCount() const { return refs_; }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Hands out `p` with a reference, as QueryInterface does.
    template <class I> HRESULT Give(I* p, void** object) {
        *object = p;
        AddRef();
        return S_OK;
    }

private:
    static constexpr uint32_t kDestroying = 1u << 30;
    std::atomic<uint32_t> refs_{1};
};
