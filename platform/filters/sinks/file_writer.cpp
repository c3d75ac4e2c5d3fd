#include "platform/filters/sinks/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/common/cur_file.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sinks/output_file.h"

namespace {

class FileWriter;

constinit DebugCategory kLog("filewriter");

// Contiguous samples are gathered and written together: a sample is often one codec frame of a
// few kilobytes, and a write call for each costs more than the copy. Small enough that the
// output's size, which the progress display reads, still grows steadily.
constexpr size_t kGatherBytes = 256 * 1024;

// The input pin, which also answers IStream over the file for a header written by the filter
// upstream. The stream position is its own; streaming writes do not move it.
class WriterPin final : public CSinkInputPin, public IStream {
public:
    DECLARE_IUNKNOWN
    WriterPin(FileWriter* filter, CSinkInputPin::Owner* owner, CCritSec* lock, HRESULT* hr);

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IStream)
            return GetInterface(static_cast<IStream*>(this), object);
        return CSinkInputPin::NonDelegatingQueryInterface(iid, object);
    }
    // Any type: the writer stores bytes.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }

    HRESULT Read(void* buffer, uint32_t bytes, uint32_t* read) override;
    HRESULT Write(const void* buffer, uint32_t bytes, uint32_t* written) override;
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override;
    HRESULT Commit(uint32_t flags) override;

private:
    FileWriter* writer_;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter, public CSinkInputPin::Owner {
public:
    DECLARE_IUNKNOWN
    FileWriter(IUnknown* outer, HRESULT* hr)
        : CBaseFilter("File writer", outer, &lock_, CLSID_FileWriter) {
        pin_ = new (std::nothrow) WriterPin(this, this, &lock_, hr);
        if (!pin_)
            *hr = E_OUTOFMEMORY;
    }
    ~FileWriter() override {
        delete pin_;
        CloseFile();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_ : nullptr; }

    HRESULT Pause() override {
        CAutoLock lock(lock_);
        if (IsStopped()) {
            HRESULT hr = OpenFile();
            if (FAILED(hr))
                return hr;
            hr = CBaseFilter::Pause();
            if (FAILED(hr))
                CloseFile();
            return hr;
        }
        return CBaseFilter::Pause();
    }

    HRESULT Run(REFERENCE_TIME start) override {
        CAutoLock lock(lock_);
        if (IsStopped()) {
            HRESULT hr = Pause();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Run(start);
    }

    HRESULT Stop() override {
        CAutoLock lock(lock_);
        HRESULT hr = CBaseFilter::Stop();
        CloseFile();
        return hr;
    }

    // IFileSinkFilter
    HRESULT SetFileName(std::string_view path, const AM_MEDIA_TYPE*) override {
        if (path.empty())
            return E_INVALIDARG;
        CAutoLock lock(lock_);
        std::lock_guard file(fileLock_);
        path_ = std::string(path);
        return S_OK;
    }
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        std::lock_guard file(fileLock_);
        return AnswerCurFile(!path_.empty(), path_,
                             pin_->IsConnected() ? pin_->CurrentMediaType() : MediaType(), path,
                             mt);
    }

    // CSinkInputPin::Owner
    HRESULT OnReceive(IMediaSample* sample) override {
        uint8_t* data = nullptr;
        HRESULT hr = sample->GetPointer(&data);
        if (FAILED(hr))
            return hr;
        const int32_t length = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, end = 0;
        const HRESULT timed = sample->GetTime(&start, &end);
        std::lock_guard file(fileLock_);
        if (fd_ < 0)
            return VFW_E_WRONG_STATE;
        // Nothing more is written after a failed write, so the file holds an unbroken run of
        // what was taken before it.
        if (failed_)
            return failure_;
        int64_t offset = end_;
        if (timed == S_OK || timed == VFW_S_NO_STOP_TIME) {
            if (start < 0) {
                SetErrorReason("a sample before the file's start (" + std::to_string(start) + ")");
                return Fail(E_INVALIDARG);
            }
            offset = start;
        }
        if (length > 0) {
            hr = Gather(data, static_cast<size_t>(length), offset);
            if (FAILED(hr))
                return Fail(hr);
        }
        if (offset + length > end_)
            end_ = offset + length;
        return S_OK;
    }
    HRESULT OnEndOfStream() override {
        std::lock_guard file(fileLock_);
        if (fd_ < 0)
            return S_OK;
        const HRESULT hr = WritePending();
        return FAILED(hr) ? Fail(hr) : S_OK;
    }

    // The stream, for the pin. Outside a run the file is opened for each call, never truncated.
    HRESULT StreamRead(void* buffer, uint32_t bytes, uint32_t* read) {
        std::lock_guard file(fileLock_);
        int fd = -1;
        HRESULT hr = StreamFile(&fd);
        if (FAILED(hr))
            return hr;
        uint32_t got = 0;
        while (got < bytes) {
            ssize_t n =
                ::pread(fd, static_cast<uint8_t*>(buffer) + got, bytes - got, streamPos_ + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                hr = HResultFromErrno(errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<uint32_t>(n);
        }
        EndStreamCall(fd);
        streamPos_ += got;
        if (read)
            *read = got;
        if (FAILED(hr))
            return StreamFailed("read", hr);
        return got == bytes ? S_OK : S_FALSE;
    }
    HRESULT StreamWrite(const void* buffer, uint32_t bytes, uint32_t* written) {
        std::lock_guard file(fileLock_);
        int fd = -1;
        HRESULT hr = StreamFile(&fd);
        if (FAILED(hr))
            return hr;
        hr = WriteAllAt(fd, static_cast<const uint8_t*>(buffer), bytes, streamPos_);
        EndStreamCall(fd);
        if (FAILED(hr))
            return StreamFailed("write", hr);
        streamPos_ += bytes;
        if (streamPos_ > end_)
            end_ = streamPos_;
        if (written)
            *written = bytes;
        return S_OK;
    }
    // Brings everything received so far to the disk, so that a header written after it never
    // describes bytes that a power loss could take.
    HRESULT StreamCommit() {
        std::lock_guard file(fileLock_);
        int fd = -1;
        HRESULT hr = StreamFile(&fd);
        if (FAILED(hr))
            return hr;
        const int rc = ::fdatasync(fd);
        const int error = errno;
        EndStreamCall(fd);
        if (rc == 0)
            return S_OK;
        SetErrorReason(ErrnoText(error));
        return StreamFailed("sync", HResultFromErrno(error));
    }
    HRESULT StreamSeek(int64_t move, uint32_t origin, uint64_t* newPosition) {
        std::lock_guard file(fileLock_);
        int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = streamPos_;
            break;
        case STREAM_SEEK_END: {
            int fd = -1;
            HRESULT hr = StreamFile(&fd);
            if (FAILED(hr))
                return hr;
            struct stat st {};
            int rc = ::fstat(fd, &st);
            int error = errno;
            EndStreamCall(fd);
            if (rc != 0) {
                SetErrorReason(ErrnoText(error));
                return StreamFailed("stat", HResultFromErrno(error));
            }
            base = st.st_size;
            break;
        }
        default:
            return E_INVALIDARG;
        }
        if (base + move < 0)
            return E_INVALIDARG;
        streamPos_ = base + move;
        if (newPosition)
            *newPosition = static_cast<uint64_t>(streamPos_);
        return S_OK;
    }

private:
    // fileLock_ held and the file open. Appends to the gathered bytes when the sample follows
    // them, otherwise writes them out first; a sample as large as the buffer goes straight out.
    HRESULT Gather(const uint8_t* data, size_t bytes, int64_t offset) {
        const bool follows = offset == pendingAt_ + static_cast<int64_t>(pending_.size());
        if ((!follows || pending_.size() + bytes > kGatherBytes) && !pending_.empty()) {
            const HRESULT hr = writes_.Submit(fd_, &pending_, pendingAt_);
            if (FAILED(hr))
                return hr;
        }
        if (bytes >= kGatherBytes) {
            // After the write in flight, which may cover the same bytes.
            const HRESULT hr = writes_.Wait();
            return FAILED(hr) ? hr : WriteAllAt(fd_, data, bytes, offset);
        }
        if (pending_.empty())
            pendingAt_ = offset;
        pending_.insert(pending_.end(), data, data + bytes);
        return S_OK;
    }
    // fileLock_ held and the file open: everything received is on the file when it returns.
    HRESULT WritePending() {
        HRESULT hr = writes_.Wait();
        if (SUCCEEDED(hr) && !pending_.empty())
            hr = WriteAllAt(fd_, pending_.data(), pending_.size(), pendingAt_);
        pending_.clear();
        return hr;
    }

    // fileLock_ held. The first failure ends the stream, with the thread's reason for it.
    HRESULT Fail(HRESULT hr) {
        if (!failed_) {
            failed_ = true;
            failure_ = hr;
            WriteFailure(kLog, path_, hr);
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        return hr;
    }

    HRESULT OpenFile() {
        std::lock_guard file(fileLock_);
        if (path_.empty())
            return FailWith(kLog, E_FAIL, "no output file name was given");
        if (fd_ >= 0) {
            writes_.Stop();
            ::close(fd_);
        }
        if (HRESULT hr = CreateOutputFile(kLog, path_, &own_, &fd_); FAILED(hr))
            return hr;
        end_ = 0;
        streamPos_ = 0;
        failed_ = false;
        failure_ = S_OK;
        pending_.clear();
        pending_.reserve(kGatherBytes);
        return S_OK;
    }

    void CloseFile() {
        std::lock_guard file(fileLock_);
        if (fd_ >= 0) {
            const HRESULT hr = WritePending();
            if (FAILED(hr))
                Fail(hr);
            writes_.Stop();
            ::close(fd_);
        }
        fd_ = -1;
        pending_ = {};
    }

    // The open file, or the named file opened for this one call (closed by EndStreamCall).
    // The stream sees every byte received so far.
    HRESULT StreamFile(int* fd) {
        if (fd_ >= 0) {
            *fd = fd_;
            const HRESULT hr = WritePending();
            return FAILED(hr) ? Fail(hr) : S_OK;
        }
        if (path_.empty())
            return E_UNEXPECTED;
        *fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (*fd >= 0)
            return S_OK;
        const int error = errno;
        SetErrorReason(ErrnoText(error));
        return StreamFailed("open", HResultFromErrno(error));
    }
    // fileLock_ held. A failed stream call of the filter upstream (a header it writes), with
    // the file named in front of the thread's reason.
    HRESULT StreamFailed(const char* what, HRESULT hr) {
        return FailWith(kLog, hr, "%s %s: %s", what, path_.c_str(), TakeErrorReasonOr(hr).c_str());
    }
    void EndStreamCall(int fd) {
        if (fd != fd_)
            ::close(fd);
    }

    CCritSec lock_;
    std::mutex fileLock_; // the descriptor, the path and the positions
    WriterPin* pin_ = nullptr;
    std::string path_;
    int fd_ = -1;
    int64_t end_ = 0;              // where a sample without a time goes
    int64_t streamPos_ = 0;        // the IStream position
    std::vector<uint8_t> pending_; // received bytes not yet written, to go at pendingAt_
    WriteBehind writes_;           // the gathered bytes that are being written
    int64_t pendingAt_ = 0;
    bool failed_ = false;
    HRESULT failure_ = S_OK;   // the first failed write's result
    OutputFileIdentity own_{}; // the file this writer created, emptied again on a new run
};

WriterPin::WriterPin(FileWriter* filter, CSinkInputPin::Owner* owner, CCritSec* lock, HRESULT* hr)
    : CSinkInputPin("File writer input", filter, owner, lock, hr, "in"), writer_(filter) {}

HRESULT WriterPin::Read(void* buffer, uint32_t bytes, uint32_t* read) {
    if (!buffer)
        return E_POINTER;
    return writer_->StreamRead(buffer, bytes, read);
}
HRESULT WriterPin::Write(const void* buffer, uint32_t bytes, uint32_t* written) {
    if (!buffer)
        return E_POINTER;
    return writer_->StreamWrite(buffer, bytes, written);
}
HRESULT WriterPin::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
    return writer_->StreamSeek(move, origin, newPosition);
}
HRESULT WriterPin::Commit(uint32_t) {
    return writer_->StreamCommit();
}

constexpr PinTypeEntry kAnyType[] = {{GUID_NULL, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"in", PINDIR_INPUT, kAnyType}};

} // namespace

const FilterDescriptor kFileWriterDescriptor = {
    CLSID_FileWriter, "File writer", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE, kPins,         &CreateSystemFilter<FileWriter>};
