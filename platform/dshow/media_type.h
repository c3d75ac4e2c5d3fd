#pragma once

#include <cstdint>
#include <span>

#include "platform/com/unknown.h"

using REFERENCE_TIME = int64_t; // 100-ns units
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

// A media type. Ownership: `pbFormat` is allocated with CoTaskMemAlloc and `pUnk` holds one
// reference; FreeMediaType releases both, DeleteMediaType also frees a record that was itself
// allocated by CreateMediaType (every type handed out by IEnumMediaTypes::Next or
// IMediaSample::GetMediaType is such a record, and its receiver deletes it whole).
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    bool bFixedSizeSamples;
    bool bTemporalCompression;
    uint32_t lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};

// Releases the format block and the object reference; leaves the record empty.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the record (which must come from CreateMediaType). Null is fine.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into `dst`, which must not own anything. E_OUTOFMEMORY when the block cannot be had.
HRESULT CopyMediaType(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src);
// A new record holding a deep copy, or null. The receiver calls DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& src);
// Replaces the format block with a copy of `bytes` (an empty span removes it).
HRESULT SetFormatBlock(AM_MEDIA_TYPE& mt, std::span<const uint8_t> bytes);

// An owning media type with value semantics, for the framework's own code.
class MediaType {
public:
    MediaType();
    explicit MediaType(const AM_MEDIA_TYPE& src);
    MediaType(const GUID& major, const GUID& sub);
    MediaType(const MediaType& o);
    MediaType(MediaType&& o) noexcept;
    MediaType& operator=(const MediaType& o);
    MediaType& operator=(MediaType&& o) noexcept;
    ~MediaType();

    AM_MEDIA_TYPE& Raw() { return mt_; }
    const AM_MEDIA_TYPE& Raw() const { return mt_; }
    const AM_MEDIA_TYPE* operator->() const { return &mt_; }
    AM_MEDIA_TYPE* operator->() { return &mt_; }
    std::span<const uint8_t> Format() const { return {mt_.pbFormat, mt_.cbFormat}; }
    HRESULT SetFormat(std::span<const uint8_t> bytes) { return SetFormatBlock(mt_, bytes); }
    // A CreateMediaType copy for handing out across an interface.
    AM_MEDIA_TYPE* CreateCopy() const { return CreateMediaType(mt_); }
    bool IsEmpty() const;

private:
    AM_MEDIA_TYPE mt_;
};

// What an enumerator of stored types hands out (com_object.h): a copy the caller deletes.
inline AM_MEDIA_TYPE* EnumeratedCopy(const MediaType& type) {
    return type.CreateCopy();
}

// Same major, sub and format type and identical format bytes.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// Pin type matching, as the mapper and pins use it: a GUID_NULL on the pattern side matches
// any value. Example: pattern (MEDIATYPE_Audio, GUID_NULL) matches (MEDIATYPE_Audio, PCM).
bool GuidMatches(const GUID& pattern, const GUID& value);
