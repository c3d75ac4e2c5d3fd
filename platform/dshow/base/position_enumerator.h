#pragma once

#include <cstdint>
#include <new>

#include "platform/com/unknown.h"
#include "platform/dshow/base/unknown_base.h"

// The base classes' enumerators (a filter's pins, a pin's media types): each item is read from
// its owner by position at each Next, so an enumerator follows what the owner hands out now (a
// splitter's pins once it has parsed its stream, a pin's types once it is connected).
//
// `Traits` says what is enumerated:
//   Enum, Item, Owner, Keep   the interface, its items, the owner and the counted reference
//                             that keeps the owner alive as long as the enumerator
//   kName                     the object's name
//   Keep Hold(Owner*)         that reference
//   bool At(Owner*, int position, Item** item)
//                             false past the end; else the item at `position` (a new reference
//                             or copy, the caller's), or null for a position that holds none
//   void Free(Item*)          lets go of an item (a null one too), for Skip
template <class Traits> class PositionEnumerator final : public CUnknown, public Traits::Enum {
public:
    using Enum = typename Traits::Enum;
    using Item = typename Traits::Item;
    using Owner = typename Traits::Owner;

    DECLARE_IUNKNOWN

    // A new enumerator with its one reference handed out through `out`.
    static HRESULT Create(Owner* owner, int position, Enum** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* e = new (std::nothrow) PositionEnumerator(owner, position);
        if (!e)
            return E_OUTOFMEMORY;
        return e->NonDelegatingQueryInterface(Enum::kIid, reinterpret_cast<void**>(out));
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == Enum::kIid)
            return GetInterface(static_cast<Enum*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Next(uint32_t count, Item** items, uint32_t* fetched) override {
        if (!items)
            return E_POINTER;
        uint32_t got = 0;
        while (got < count) {
            Item* item = nullptr;
            if (!Traits::At(owner_, position_, &item))
                break;
            ++position_;
            if (item)
                items[got++] = item;
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override {
        for (; count > 0; --count) {
            Item* item = nullptr;
            if (!Traits::At(owner_, position_, &item))
                return S_FALSE;
            Traits::Free(item);
            ++position_;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** clone) override { return Create(owner_, position_, clone); }

private:
    PositionEnumerator(Owner* owner, int position)
        : CUnknown(Traits::kName, nullptr), keep_(Traits::Hold(owner)), owner_(owner),
          position_(position) {}

    typename Traits::Keep keep_;
    Owner* owner_;
    int position_;
};
