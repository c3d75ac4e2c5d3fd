/*
 * Hands out COM references from a fixed list, with pos_ as the index of the next item.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/unknown.h"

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
    // `fetched` may be null only when at most one item is asked for. With 3 items and pos_ at 2,
    // Next(2) writes one item, sets `fetched` to 1 and returns S_FALSE.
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
        // Stops at the end: Skip(5) with 3 items left moves by 3 and returns S_FALSE.
        size_t left = items_.size() - pos_;
        pos_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    // The clone holds its own references and continues from the current position.
    HRESULT Clone(Enum** clone) override {
        if (!clone)
            return E_POINTER;
        *clone = new SnapshotEnumerator(items_, pos_);
        return S_OK;
    }

private:
    std::vector<ComPtr<Item>> items_;
    // Never above items_.size(), else the subtraction in Skip would wrap.
    size_t pos_;
};
