/*
 * Manages the two things a media type record owns, its task-allocated format block and its object
 * reference, first as free functions and then through an owning class built on them. Copies go
 * through CopyMediaType, which duplicates the block and adds a reference. Moves transfer both
 * pointers and blank the source, so one record releases them.
 */
#include "platform/dshow/media_type.h"

#include <cstring>
#include <new>

#include "platform/com/com.h"
#include "platform/dshow/uuids.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk)
        mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt)
        return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src) {
    dst = src;
    // The struct assignment also copied the source's block pointer, so it is cleared before a
    // failed allocation can return with it.
    dst.pbFormat = nullptr;
    dst.cbFormat = 0;
    if (src.cbFormat && src.pbFormat) {
        dst.pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(src.cbFormat));
        if (!dst.pbFormat)
            return E_OUTOFMEMORY;
        std::memcpy(dst.pbFormat, src.pbFormat, src.cbFormat);
        dst.cbFormat = src.cbFormat;
    }
    if (dst.pUnk)
        dst.pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& src) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt)
        return nullptr;
    if (FAILED(CopyMediaType(*mt, src))) {
        // Only the record is freed: after a failed copy its pUnk is still the source's pointer
        // with no reference added, so DeleteMediaType would release one too many.
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

HRESULT SetFormatBlock(AM_MEDIA_TYPE& mt, std::span<const uint8_t> bytes) {
    uint8_t* block = nullptr;
    if (!bytes.empty()) {
        block = static_cast<uint8_t*>(CoTaskMemAlloc(bytes.size()));
        if (!block)
            return E_OUTOFMEMORY;
        std::memcpy(block, bytes.data(), bytes.size());
    }
    // The old block goes only after the copy is made, so a failed allocation leaves the type
    // unchanged and `bytes` may point into the current block.
    if (mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = block;
    mt.cbFormat = static_cast<uint32_t>(bytes.size());
    return S_OK;
}

MediaType::MediaType() : mt_{} {}

MediaType::MediaType(const AM_MEDIA_TYPE& src) : mt_{} {
    if (FAILED(CopyMediaType(mt_, src)))
        throw std::bad_alloc();
}

MediaType::MediaType(const GUID& major, const GUID& sub) : mt_{} {
    mt_.majortype = major;
    mt_.subtype = sub;
    mt_.formattype = FORMAT_None;
}

MediaType::MediaType(const MediaType& o) : MediaType(o.mt_) {}

MediaType::MediaType(MediaType&& o) noexcept : mt_(o.mt_) {
    o.mt_ = AM_MEDIA_TYPE{};
}

MediaType& MediaType::operator=(const MediaType& o) {
    if (this != &o) {
        // Copying first means a bad_alloc leaves this object as it was.
        MediaType copy(o);
        *this = std::move(copy);
    }
    return *this;
}

MediaType& MediaType::operator=(MediaType&& o) noexcept {
    if (this != &o) {
        FreeMediaType(mt_);
        mt_ = o.mt_;
        o.mt_ = AM_MEDIA_TYPE{};
    }
    return *this;
}

MediaType::~MediaType() {
    FreeMediaType(mt_);
}

bool MediaType::IsEmpty() const {
    return mt_.majortype == GUID_NULL;
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (!(a.majortype == b.majortype) || !(a.subtype == b.subtype) ||
        !(a.formattype == b.formattype) || a.cbFormat != b.cbFormat)
        return false;
    // With both sizes zero the pointers may be null, so memcmp is skipped.
    return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

bool GuidMatches(const GUID& pattern, const GUID& value) {
    return pattern == GUID_NULL || pattern == value;
}
