#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <string>

#include "platform/com/hresult.h"

// A libav* error as an HRESULT: a system error (a full disk, a size limit, a refused file) keeps
// its cause; any other failure is E_FAIL.
inline HRESULT HResultFromAv(int err) {
    return err < 0 && err > -4096 ? HResultFromErrno(AVUNERROR(err)) : E_FAIL;
}

// FFmpeg's words for one of its error codes ("Invalid data found when processing input").
inline std::string LibavErrorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE * 2] = {};
    av_strerror(err, text, sizeof text);
    return text;
}
