#include "platform/filters/common/file_at.h"

#include <unistd.h>

#include <cerrno>

HRESULT WriteAllAt(int fd, const uint8_t* data, size_t bytes, int64_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return HResultFromErrno(n < 0 ? errno : ENOSPC);
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return S_OK;
}

HRESULT ReadAllAt(int fd, uint8_t* data, size_t bytes, int64_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pread(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromErrno(errno);
        if (n == 0)
            return HResultFromWin32(ERROR_HANDLE_EOF);
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return S_OK;
}
