/*
 * Translates errno values into results through a single switch, using HResultFromWin32 where a
 * system error code fits.
 */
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
    case EISDIR:
        return HResultFromWin32(ERROR_ACCESS_DENIED);
    case EEXIST:
        return HResultFromWin32(ERROR_FILE_EXISTS);
    case ENAMETOOLONG:
        return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    case ENOSPC:
    case EDQUOT:
        return HResultFromWin32(ERROR_DISK_FULL);
    case EFBIG:
        return HResultFromWin32(ERROR_FILE_TOO_LARGE);
    // E_OUTOFMEMORY is 0x8007000E, already in the system error form (code 14), so it needs no
    // conversion.
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}
