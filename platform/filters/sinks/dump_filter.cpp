#include "platform/filters/sinks/dump_filter.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/seeking_base.h"
#include "platform/filters/sinks/file_sink_name.h"
#include "platform/filters/sinks/output_file.h"
#include "platform/filters/sinks/written_position.h"

namespace {

constinit DebugCategory kLog("dump");

// Packets are gathered and written together: a compressed audio packet is a few hundred bytes,
// and a write call for each costs more than the copy.
constexpr size_t kGatherBytes = 64 * 1024;

// Answers IStream for what the filter upstream writes back once its stream is whole (an MP3
// encoder's information frame): writes at a position, after the bytes received so far.
struct RewriteTarget {
    virtual HRESULT WriteAt(int64_t offset, const void* data, uint32_t bytes) = 0;
    virtual HRESULT CommitFile() = 0;

protected:
    ~RewriteTarget() = default;
};

class DumpInputPin final : public CSinkInputPin, public IStream {
public:
    DECLARE_IUNKNOWN
    DumpInputPin(CBaseFilter* filter, Owner* owner, RewriteTarget* target, CCritSec* lock,
                 HRESULT* hr)
        : CSinkInputPin("Dump input", filter, owner, lock, hr, "Input"), target_(target) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IStream)
            return GetInterface(static_cast<IStream*>(this), object);
        return CSinkInputPin::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, uint32_t bytes, uint32_t* written) override {
        if (!buffer)
            return E_POINTER;
        HRESULT hr = target_->WriteAt(position_, buffer, bytes);
        if (SUCCEEDED(hr))
            position_ += bytes;
        if (written)
            *written = SUCCEEDED(hr) ? bytes : 0;
        return hr;
    }
    HRESULT Commit(uint32_t) override { return target_->CommitFile(); }
    // From the start only: the one use is a write-back at a known offset.
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        if (origin != STREAM_SEEK_SET || move < 0)
            return E_INVALIDARG;
        position_ = move;
        if (newPosition)
            *newPosition = uint64_t(move);
        return S_OK;
    }

    HRESULT CheckMediaType(const CMediaType* mt) override { return mt ? S_OK : E_POINTER; }

    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        written_.NewSegment(start);
        return CSinkInputPin::NewSegment(start, stop, rate);
    }

    WrittenPosition written_;

private:
    RewriteTarget* target_;
    int64_t position_ = 0; // the IStream position (upstream's streaming thread)
};

class DumpFilter final : public CBaseFilter,
                         public FileSinkName,
                         public CurrentPositionSeeking,
                         private CSinkInputPin::Owner,
                         private RewriteTarget {
public:
    DECLARE_IUNKNOWN
    DumpFilter(IUnknown* outer, HRESULT* hr)
        : CBaseFilter("Dump", outer, &lock_, CLSID_DumpFilter), FileSinkName(&lock_, &pin_),
          pin_(this, this, this, &lock_, hr) {}
    ~DumpFilter() override { CloseFile(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }

    HRESULT Pause() override {
        CAutoLock guard(lock_);
        if (IsStopped()) {
            HRESULT hr = OpenFile();
            if (FAILED(hr))
                return hr;
        }
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr) && state_ == State_Stopped)
            CloseFile();
        return hr;
    }

    HRESULT Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        CloseFile();
        return hr;
    }

    // IMediaSeeking: a writer reports only where it has got to.
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        *position = pin_.written_.Now();
        return S_OK;
    }

private:
    HRESULT OpenFile() {
        if (path_.empty())
            return FailWith(kLog, E_UNEXPECTED, "no output file name was given");
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ >= 0)
            return S_OK;
        int fd = -1;
        if (HRESULT hr = CreateOutputFile(kLog, path_, &own_, &fd); FAILED(hr))
            return hr;
        fd_ = fd;
        failed_ = false;
        appendAt_ = 0;
        pending_.clear();
        pending_.reserve(kGatherBytes);
        pin_.written_.NewSegment(0);
        return S_OK;
    }

    void CloseFile() {
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ >= 0) {
            WritePending();
            writes_.Stop();
            ::close(fd_);
        }
        fd_ = -1;
        pending_ = {};
    }

    // fileLock_ held and the file open: everything received is on the file when it returns. A
    // failed write ends the stream with EC_ERRORABORT; after it nothing more is written.
    HRESULT WritePending() {
        HRESULT hr = failed_ ? S_OK : writes_.Wait();
        if (SUCCEEDED(hr) && !pending_.empty() && !failed_)
            hr = WriteAllAt(fd_, pending_.data(), pending_.size(), appendAt_);
        appendAt_ += static_cast<int64_t>(pending_.size());
        pending_.clear();
        return Failed(hr);
    }
    // fileLock_ held and the file open: the gathered bytes go out behind the stream.
    HRESULT WritePendingBehind() {
        const auto bytes = static_cast<int64_t>(pending_.size());
        const HRESULT hr = writes_.Submit(fd_, &pending_, appendAt_);
        appendAt_ += bytes;
        pending_.clear();
        return Failed(hr);
    }
    HRESULT Failed(HRESULT hr) {
        if (FAILED(hr) && !failed_) {
            failed_ = true;
            WriteFailure(kLog, path_, hr);
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        return hr;
    }

    // On the upstream streaming thread. The file lock keeps Stop from closing the file under a
    // write in progress.
    HRESULT OnReceive(IMediaSample* sample) override {
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)))
            return E_POINTER;
        int32_t length = sample->GetActualDataLength();
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ < 0)
            return VFW_E_WRONG_STATE;
        if (failed_)
            return S_FALSE;
        if (length > 0)
            pending_.insert(pending_.end(), data, data + length);
        if (pending_.size() >= kGatherBytes) {
            HRESULT hr = WritePendingBehind();
            if (FAILED(hr))
                return hr;
        }
        pin_.written_.Wrote(sample);
        return S_OK;
    }

    // What was received goes to the file first, so the write-back lands on it.
    HRESULT WriteAt(int64_t offset, const void* data, uint32_t bytes) override {
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ < 0)
            return VFW_E_WRONG_STATE;
        HRESULT hr = WritePending();
        if (FAILED(hr))
            return hr;
        hr = WriteAllAt(fd_, static_cast<const uint8_t*>(data), bytes, offset);
        return FAILED(hr) ? WriteFailure(kLog, path_, hr) : S_OK;
    }

    HRESULT CommitFile() override {
        std::lock_guard<std::mutex> guard(fileLock_);
        if (fd_ < 0)
            return VFW_E_WRONG_STATE;
        HRESULT hr = WritePending();
        if (SUCCEEDED(hr) && ::fsync(fd_) != 0) {
            const int error = errno;
            hr = FailWith(kLog, HResultFromErrno(error), "sync %s: %s", path_.c_str(),
                          ErrnoText(error).c_str());
        }
        return hr;
    }

    HRESULT OnEndOfStream() override {
        std::lock_guard<std::mutex> guard(fileLock_);
        return fd_ >= 0 ? WritePending() : S_OK;
    }

    CCritSec lock_;
    DumpInputPin pin_;
    std::mutex fileLock_;
    int fd_ = -1;
    bool failed_ = false;
    OutputFileIdentity own_{};     // the file this filter created, emptied again on a new run
    std::vector<uint8_t> pending_; // received bytes not yet written, to go at appendAt_
    int64_t appendAt_ = 0;
    WriteBehind writes_; // the gathered bytes that are being written
};

constexpr PinTypeEntry kInputTypes[] = {{GUID_NULL, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"Input", PINDIR_INPUT, kInputTypes}};

} // namespace

const FilterDescriptor kDumpFilterDescriptor = {
    CLSID_DumpFilter, "Dump", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE, kPins,  &CreateSystemFilter<DumpFilter>,
};
