/*
 * Opens an output file without emptying data another file left under the name, and writes blocks
 * at given offsets, directly or on a background thread. The background half holds one block at a
 * time: Submit waits for the previous write, hands over the buffer and raises busy_, and Loop
 * writes it and lowers busy_. A write's failure therefore surfaces at a later Submit or Wait, and
 * stays until Stop clears it.
 */
#include "platform/filters/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int Refuse(int fd, int error) {
    ::close(fd);
    // Set after the close, which may itself change errno.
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
    // Device and inode together identify the file, so another one put under the same name since
    // the last run does not count as ours.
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

HRESULT WriteAllAt(int fd, const uint8_t* data, size_t bytes, int64_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return HResultFromErrno(n < 0 ? errno : ENOSPC);
        // A short write goes on where it ended: if 4 of 10 bytes at offset 100 are taken, the next
        // call writes 6 at 104.
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return S_OK;
}

HRESULT WriteBehind::Submit(int fd, std::vector<uint8_t>* bytes, int64_t offset) {
    const HRESULT hr = Wait();
    if (FAILED(hr))
        return hr;
    if (!thread_.joinable())
        thread_ = std::thread(&WriteBehind::Loop, this);
    // The worker is idle after Wait, so the buffers can be swapped; the caller gets the previous
    // block's storage to refill.
    job_.swap(*bytes);
    bytes->clear();
    bytes->reserve(job_.capacity());
    fd_ = fd;
    offset_ = offset;
    // Raised last, because the worker reads the job's fields without the lock once it sees busy_.
    Set(busy_, true);
    return S_OK;
}

HRESULT WriteBehind::Wait() {
    Await([&] { return !busy_; });
    return result_;
}

void WriteBehind::Stop() {
    Wait();
    Set(quit_, true);
    if (thread_.joinable())
        thread_.join();
    quit_ = false;
    result_ = S_OK;
}

void WriteBehind::Loop() {
    for (;;) {
        Await([&] { return busy_ || quit_; });
        if (!busy_)
            return;
        const HRESULT hr = WriteAllAt(fd_, job_.data(), job_.size(), offset_);
        if (FAILED(hr))
            result_ = hr;
        Set(busy_, false);
    }
}

// A hand-over comes every few hundred microseconds in a fast copy, and waking a sleeping thread
// costs about as much as a write: each side spins a moment before it sleeps.
template <typename Ready> void WriteBehind::Await(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    do {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return;
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < until);
    std::unique_lock lock(lock_);
    ++sleepers_;
    changed_.wait(lock, ready);
    --sleepers_;
}

void WriteBehind::Set(std::atomic<bool>& flag, bool value) {
    flag = value;
    // Taking the lock after the store means a waiter either sees the new value or is already
    // counted in sleepers_ and gets notified.
    std::lock_guard lock(lock_);
    if (sleepers_ > 0)
        changed_.notify_all();
}
