#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include "platform/com/hresult.h"

// A libav* error as an HRESULT: a system error (a full disk, a size limit, a refused file) keeps
// its cause; any other failure is E_FAIL.
inline HRESULT HResultFromAv(int err) {
    return err < 0 && err > -4096 ? HResultFromErrno(AVUNERROR(err)) : E_FAIL;
}
