#include "platform/com/hresult.h"

#include <cerrno>

HRESULT HResultFromErrno(int error) {
    switch (error) {
    case 0:
        return S_OK;
    case ENOENT:
        return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
        return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
        return HResultFromWin32(ERROR_ACCESS_DENIED);
    case ENOSPC:
        return HResultFromWin32(ERROR_DISK_FULL);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}
