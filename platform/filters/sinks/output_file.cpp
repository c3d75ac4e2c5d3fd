#include "platform/filters/sinks/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/com/error_reason.h"

namespace {

int Refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

int OpenOutputFile(const std::string& path, OutputFileIdentity* own) {
    // Non-blocking, so that a FIFO under the name is refused rather than waited on.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), kFlags);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Refuse(fd, errno);
    if (!S_ISREG(st.st_mode))
        return Refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    const bool ours = own && own->known && own->device == st.st_dev && own->inode == st.st_ino;
    if (st.st_size > 0) {
        if (!ours)
            return Refuse(fd, EEXIST);
        if (::ftruncate(fd, 0) != 0)
            return Refuse(fd, errno);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (own)
        *own = OutputFileIdentity{st.st_dev, st.st_ino, true};
    return fd;
}

HRESULT CreateOutputFile(const DebugCategory& log, const std::string& path, OutputFileIdentity* own,
                         int* fd) {
    *fd = OpenOutputFile(path, own);
    if (*fd >= 0)
        return S_OK;
    const int error = errno;
    return FailWith(log, HResultFromErrno(error), "create %s: %s", path.c_str(),
                    ErrnoText(error).c_str());
}

HRESULT WriteFailure(const DebugCategory& log, const std::string& path, HRESULT hr) {
    return FailWith(log, hr, "write %s: %s", path.c_str(), TakeErrorReasonOr(hr).c_str());
}

HRESULT WriteBehind::Submit(int fd, std::vector<uint8_t>* bytes, int64_t offset) {
    // Not for the flush in flight: that is what the next writes go on beside.
    job_.Wait();
    if (SUCCEEDED(result_) && !flushing_)
        TakeFlushFailure();
    if (FAILED(result_)) {
        SetErrorReason(reason_);
        return result_;
    }
    bytes_.swap(*bytes);
    bytes->clear();
    bytes->reserve(bytes_.capacity());
    job_.Start([this, fd, offset] {
        const HRESULT written = WriteAllAt(fd, bytes_.data(), bytes_.size(), offset);
        if (FAILED(written)) {
            result_ = written;
            reason_ = TakeErrorReason();
            return;
        }
        unflushed_ += bytes_.size();
        if (unflushed_ >= kFlushBytes && !flushing_) {
            flushing_ = true;
            unflushed_ = 0;
            flush_.Start([this, fd] {
                // Bytes the disk lost are this writer's failure; a file system that keeps
                // nothing durable (EINVAL, ENOTSUP) leaves that to the writer's own commit.
                const int error = flushFile_(fd) == 0 ? 0 : errno;
                if (error == EIO || error == ENOSPC || error == EDQUOT) {
                    flushFailure_ = HResultFromErrno(error);
                    flushReason_ = ErrnoText(error);
                }
                flushing_ = false;
            });
        }
    });
    return S_OK;
}

void WriteBehind::TakeFlushFailure() {
    if (FAILED(flushFailure_) && SUCCEEDED(result_)) {
        // The first fdatasync after a lost write is the only one told of it.
        result_ = flushFailure_;
        reason_ = flushReason_;
    }
}

HRESULT WriteBehind::Wait() {
    job_.Wait();
    flush_.Wait();
    TakeFlushFailure();
    if (FAILED(result_))
        SetErrorReason(reason_);
    return result_;
}

void WriteBehind::Stop() {
    job_.Stop();
    flush_.Stop(); // before the descriptor is closed
    unflushed_ = 0;
    result_ = flushFailure_ = S_OK;
    reason_.clear();
    flushReason_.clear();
}
