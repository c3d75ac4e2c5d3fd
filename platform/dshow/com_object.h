#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"

// The framework's own objects (graph, mapper, enumerators, monikers): a reference count over one
// or more interfaces. Created with one reference; deleted when the count reaches 0. The final
// class answers QueryInterface.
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

// An enumerator over a snapshot of counted references (IEnumFilters, IEnumMoniker, ...).
// `Enum` is the interface, `Item` the interface of the items.
template <class Enum, class Item> class SnapshotEnumerator final : public ComObject<Enum> {
public:
    explicit SnapshotEnumerator(std::vector<ComPtr<Item>> items, size_t pos = 0)
        : items_(std::move(items)), pos_(pos) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == Enum::kIid)
            return this->Give(static_cast<Enum*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(uint32_t count, Item** out, uint32_t* fetched) override {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        uint32_t n = 0;
        while (n < count && pos_ < items_.size())
            out[n++] = items_[pos_++].CopyOut();
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override {
        size_t left = items_.size() - pos_;
        pos_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** clone) override {
        if (!clone)
            return E_POINTER;
        *clone = new SnapshotEnumerator(items_, pos_);
        return S_OK;
    }

private:
    std::vector<ComPtr<Item>> items_;
    size_t pos_;
};
