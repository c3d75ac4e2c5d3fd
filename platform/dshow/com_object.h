#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/unknown.h"

// What an enumerator hands out for a stored item: a new reference to it. A stored value type
// (MediaType) has an overload of its own beside it that makes the copy the caller frees.
template <class Item> Item* EnumeratedCopy(const ComPtr<Item>& item) {
    return item.CopyOut();
}

// An enumerator over a snapshot (IEnumFilters, IEnumMoniker, a fixed list of media types).
// `Enum` is the interface, `Item` what Next hands out, `Stored` what the snapshot holds.
template <class Enum, class Item, class Stored = ComPtr<Item>>
class SnapshotEnumerator final : public ComObject<Enum> {
public:
    explicit SnapshotEnumerator(std::vector<Stored> items, size_t pos = 0)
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
            out[n++] = EnumeratedCopy(items_[pos_++]);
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
    std::vector<Stored> items_;
    // Never above items_.size(), else the subtraction in Skip would wrap.
    size_t pos_;
};
