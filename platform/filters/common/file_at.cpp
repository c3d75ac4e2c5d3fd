/*
 * Loops over pwrite and pread until the whole range is transferred, advancing pointer, count and
 * offset by what each call moved. The descriptor's own file position is neither used nor changed,
 * and a request for zero bytes succeeds without a system call.
 */
#include "platform/filters/common/file_at.h"

#include <unistd.h>

#include <cerrno>

#include "platform/com/error_reason.h"

HRESULT WriteAllAt(int fd, const uint8_t* data, size_t bytes, int64_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so a cause is supplied.
            const int error = n < 0 ? errno : ENOSPC;
            SetErrorReason(ErrnoText(error));
            return HResultFromErrno(error);
        }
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
        if (n < 0) {
            // Saved first, as later calls may overwrite errno.
            const int error = errno;
            SetErrorReason(ErrnoText(error));
            return HResultFromErrno(error);
        }
        // Zero means end of file; retrying would loop forever.
        if (n == 0) {
            SetErrorReason("the file ends early");
            return HResultFromWin32(ERROR_HANDLE_EOF);
        }
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return S_OK;
}
