#include "platform/filters/sources/byte_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/com/error_reason.h"
#include "platform/com/hresult.h"
#include "platform/dshow/interfaces.h"

namespace {

// The system's refusal, with its words as the thread's failure reason.
HRESULT Refused(int error) {
    SetErrorReason(ErrnoText(error));
    return HResultFromErrno(error);
}

} // namespace

FileByteSource::~FileByteSource() {
    Close();
}

HRESULT FileByteSource::Open(const std::string& path) {
    Close();
    // Non-blocking, so that a FIFO is refused below instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Refused(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return Refused(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        SetErrorReason(S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
        return E_ACCESSDENIED;
    }
    fd_ = fd;
    size_ = st.st_size;
    auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    identity_ = {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    return S_OK;
}

void FileByteSource::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    identity_ = {};
}

HRESULT FileByteSource::Read(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) {
    if (!buffer || !read)
        return E_POINTER;
    *read = 0;
    if (fd_ < 0)
        return E_UNEXPECTED;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    int32_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd_, buffer + done, static_cast<size_t>(length - done), position + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *read = done;
            return Refused(errno);
        }
        if (n == 0)
            break;
        done += static_cast<int32_t>(n);
    }
    *read = done;
    // The end came before the size the file had when it was opened: it shrank while it was read,
    // and what follows would be a truncated conversion reported as a whole one.
    if (done < length && position + done < size_) {
        SetErrorReason("the file shrank to " + std::to_string(position + done) + " of " +
                       std::to_string(size_) + " bytes while it was read");
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    }
    return done == length ? S_OK : S_FALSE;
}

AsyncReaderByteSource::AsyncReaderByteSource(IAsyncReader* reader) : reader_(reader) {
    reader_->AddRef();
}

AsyncReaderByteSource::~AsyncReaderByteSource() {
    reader_->Release();
}

HRESULT AsyncReaderByteSource::Read(int64_t position, int32_t length, uint8_t* buffer,
                                    int32_t* read) {
    return reader_->SyncRead(position, length, buffer, read);
}

int64_t AsyncReaderByteSource::Size() {
    int64_t total = 0, available = 0;
    if (FAILED(reader_->Length(&total, &available)))
        return -1;
    return total;
}
