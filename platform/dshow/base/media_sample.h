#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow/base/unknown_base.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"

class CBaseAllocator;

// A sample that belongs to an allocator: when its last reference goes it returns to the
// allocator's free list rather than being deleted. Its properties are reset when handed out.
class CMediaSample final : public IMediaSample {
public:
    CMediaSample(CBaseAllocator* allocator, uint8_t* buffer, int32_t size);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(bool sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(bool preroll) override;
    int32_t GetActualDataLength() override;
    HRESULT SetActualDataLength(int32_t length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(bool discontinuity) override;
    HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
    HRESULT SetMediaTime(const int64_t* start, const int64_t* end) override;

    // Called by the allocator when it hands the sample out.
    void ResetProperties();

private:
    CBaseAllocator* allocator_;
    uint8_t* buffer_;
    int32_t size_;
    std::atomic<int32_t> refCount_{0};
    int32_t actual_ = 0;
    bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
    int64_t mediaStart_ = 0, mediaEnd_ = 0;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    std::optional<MediaType> type_;
};

// The allocator protocol: SetProperties while decommitted, Commit makes the buffers, GetBuffer
// waits for a free one, Decommit wakes waiters with VFW_E_NOT_COMMITTED and frees the buffers
// once every outstanding sample has come back.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    DECLARE_IUNKNOWN
    CBaseAllocator(const char* name, IUnknown* outer);
    ~CBaseAllocator() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request,
                          ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

protected:
    std::mutex lock_;
    std::condition_variable freed_;
    ALLOCATOR_PROPERTIES props_{};
    bool committed_ = false;

private:
    // Frees every buffer; lock_ held, no sample outstanding.
    void FreeBuffers();

    int32_t outstanding_ = 0;
    std::vector<std::unique_ptr<CMediaSample>> samples_;
    std::vector<std::unique_ptr<uint8_t[]>> memory_;
    std::vector<CMediaSample*> free_;
};

// Memory-backed allocator: one contiguous block per buffer, aligned as asked.
class CMemAllocator final : public CBaseAllocator {
public:
    explicit CMemAllocator(IUnknown* outer = nullptr);
    ~CMemAllocator() override;
    // A new allocator with one reference, as IMemAllocator.
    static HRESULT Create(IMemAllocator** allocator);

private:
    friend class CBaseAllocator;
};
