/*
 * Recycles a fixed set of sample buffers between a producer and its consumers. SetProperties fixes
 * their count and size, Commit allocates them, GetBuffer takes a sample off the free list, and the
 * sample's last Release puts it back through ReleaseBuffer. The allocator's lock guards the free
 * list, the outstanding count and the committed flag; a sample's own fields have no lock. After
 * Decommit the memory lives until the last outstanding sample is back, and each such sample holds
 * a reference on the allocator.
 */
#include "platform/dshow/base/media_sample.h"

#include <new>

// --- CMediaSample -------------------------------------------------------------------------------

CMediaSample::CMediaSample(CBaseAllocator* allocator, uint8_t* buffer, int32_t size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample)
        return GetInterface(static_cast<IMediaSample*>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CMediaSample::AddRef() {
    return static_cast<uint32_t>(++refCount_);
}

uint32_t CMediaSample::Release() {
    int32_t left = --refCount_;
    if (left == 0) {
        // Back to the free list; the allocator reference taken when it was handed out goes too.
        CBaseAllocator* a = allocator_;
        // ReleaseBuffer may destroy this sample when it is the last one out of a decommitted
        // allocator, so no member is touched afterwards. The reference dropped next keeps the
        // allocator alive through that call.
        a->ReleaseBuffer(this);
        a->Release();
    }
    return static_cast<uint32_t>(left);
}

HRESULT CMediaSample::GetPointer(uint8_t** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}

int32_t CMediaSample::GetSize() {
    return size_;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end)
        return E_POINTER;
    if (!timeValid_)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    // VFW_S_NO_STOP_TIME is a success code: with only a start of 500 set, the caller gets 500 and
    // 501.
    if (!stopValid_) {
        *end = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = end_;
    return S_OK;
}

// A null start clears both times. A start alone is accepted, unlike in SetMediaTime, where one
// null pointer clears the pair.
HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) {
    if (!start) {
        timeValid_ = stopValid_ = false;
        return S_OK;
    }
    timeValid_ = true;
    start_ = *start;
    stopValid_ = end != nullptr;
    end_ = end ? *end : 0;
    return S_OK;
}

// Yes is S_OK and no is S_FALSE, both success codes, so callers must compare with S_OK. IsPreroll
// and IsDiscontinuity answer the same way.
HRESULT CMediaSample::IsSyncPoint() {
    return sync_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetSyncPoint(bool sync) {
    sync_ = sync;
    return S_OK;
}
HRESULT CMediaSample::IsPreroll() {
    return preroll_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetPreroll(bool preroll) {
    preroll_ = preroll;
    return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() {
    return discontinuity_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetDiscontinuity(bool discontinuity) {
    discontinuity_ = discontinuity;
    return S_OK;
}

int32_t CMediaSample::GetActualDataLength() {
    return actual_;
}

HRESULT CMediaSample::SetActualDataLength(int32_t length) {
    // Zero and the full buffer size are both allowed; a refused length leaves the old one in
    // place.
    if (length < 0 || length > size_)
        return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt)
        return E_POINTER;
    if (!type_) {
        *mt = nullptr;
        return S_FALSE;
    }
    *mt = type_->CreateCopy();
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt) {
        type_.reset();
        return S_OK;
    }
    try {
        // When the construction throws, emplace leaves the optional empty, so a failed call also
        // loses the earlier type.
        type_.emplace(*mt);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(int64_t* start, int64_t* end) {
    if (!start || !end)
        return E_POINTER;
    if (!mediaTimeValid_)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaStart_;
    *end = mediaEnd_;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(const int64_t* start, const int64_t* end) {
    if (!start || !end) {
        mediaTimeValid_ = false;
        return S_OK;
    }
    mediaTimeValid_ = true;
    mediaStart_ = *start;
    mediaEnd_ = *end;
    return S_OK;
}

void CMediaSample::ResetProperties() {
    actual_ = 0;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
    start_ = end_ = mediaStart_ = mediaEnd_ = 0;
    sync_ = preroll_ = discontinuity_ = false;
    type_.reset();
}

// --- CBaseAllocator -----------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer) : CUnknown(name, outer) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request,
                                      ALLOCATOR_PROPERTIES* actual) {
    if (!actual)
        return E_POINTER;
    std::lock_guard lock(lock_);
    if (committed_)
        return VFW_E_ALREADY_COMMITTED;
    // A sample still out points into a block of the old size, so the properties cannot change
    // until it is back.
    if (outstanding_ > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    int32_t align = request.cbAlign <= 0 ? 1 : request.cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and fails. The mask arithmetic in Commit depends on this.
    if ((align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    // Zero counts and sizes pass here, but Commit refuses them with VFW_E_SIZENOTSET.
    if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0)
        return E_INVALIDARG;
    if (!samples_.empty())
        FreeBuffers();
    props_ = request;
    props_.cbAlign = align;
    *actual = props_;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props)
        return E_POINTER;
    std::lock_guard lock(lock_);
    *props = props_;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard lock(lock_);
    if (committed_)
        return S_OK;
    if (props_.cBuffers <= 0 || props_.cbBuffer <= 0)
        return VFW_E_SIZENOTSET;
    // Buffers of an earlier commit that are still coming back are kept and reused.
    if (samples_.empty()) {
        try {
            const size_t stride = static_cast<size_t>(props_.cbPrefix) +
                                  static_cast<size_t>(props_.cbBuffer) +
                                  static_cast<size_t>(props_.cbAlign);
            for (int32_t i = 0; i < props_.cBuffers; ++i) {
                auto block = std::make_unique<uint8_t[]>(stride);
                uintptr_t at = reinterpret_cast<uintptr_t>(block.get()) +
                               static_cast<uintptr_t>(props_.cbPrefix);
                uintptr_t mask = static_cast<uintptr_t>(props_.cbAlign) - 1;
                // Rounds the address after the prefix up to the alignment, moving it by at most
                // cbAlign - 1 bytes, which the stride allows for. With prefix 0, size 100 and
                // alignment 16, a block of 116 bytes at 0x1008 gives 0x1010; the buffer then ends
                // at 0x1074, before the block's end at 0x107C.
                at = (at + mask) & ~mask;
                auto sample = std::make_unique<CMediaSample>(this, reinterpret_cast<uint8_t*>(at),
                                                             props_.cbBuffer);
                // The free list holds plain pointers; samples_ owns the samples and memory_ owns
                // their blocks.
                free_.push_back(sample.get());
                samples_.push_back(std::move(sample));
                memory_.push_back(std::move(block));
            }
        } catch (const std::bad_alloc&) {
            // Buffers made before the failure go too; otherwise a later Commit would find samples_
            // filled and take a partial set as complete.
            FreeBuffers();
            return E_OUTOFMEMORY;
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::lock_guard lock(lock_);
    if (!committed_)
        return S_OK;
    committed_ = false;
    // With samples still out, the freeing is left to the ReleaseBuffer call that brings back the
    // last one.
    if (outstanding_ == 0)
        FreeBuffers();
    // Each waiter has to see that the allocator is decommitted, so all are woken; a returned
    // buffer wakes just one.
    freed_.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                  uint32_t flags) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock lock(lock_);
        // Tested again after each wake, since another thread may have taken the buffer first or
        // Decommit may have run.
        while (committed_ && free_.empty()) {
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            freed_.wait(lock);
        }
        if (!committed_)
            return VFW_E_NOT_COMMITTED;
        s = free_.back();
        free_.pop_back();
        ++outstanding_;
    }
    // Once off the free list the sample belongs to this call alone, so it is prepared without the
    // lock.
    s->ResetProperties();
    if (start)
        s->SetTime(start, end);
    // An outstanding sample keeps its allocator alive.
    AddRef();
    s->AddRef();
    *sample = s;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    std::lock_guard lock(lock_);
    auto* s = static_cast<CMediaSample*>(sample);
    free_.push_back(s);
    --outstanding_;
    if (!committed_ && outstanding_ == 0)
        FreeBuffers();
    freed_.notify_one();
    return S_OK;
}

void CBaseAllocator::FreeBuffers() {
    free_.clear();
    samples_.clear();
    memory_.clear();
}

// --- CMemAllocator ------------------------------------------------------------------------------

CMemAllocator::CMemAllocator(IUnknown* outer) : CBaseAllocator("CMemAllocator", outer) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    auto* a = new (std::nothrow) CMemAllocator();
    if (!a)
        return E_OUTOFMEMORY;
    // The query takes the new object's first reference, which becomes the caller's.
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}
