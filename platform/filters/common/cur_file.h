#pragma once

#include <string>

#include "platform/dshow/media_type.h"

// The answer of IFileSourceFilter::GetCurFile and IFileSinkFilter::GetCurFile, with the
// caller's lock held: E_POINTER without a path slot, E_FAIL while no file is named (`named`
// false), else the name and, when asked for, a copy of `type` that the caller frees.
inline HRESULT AnswerCurFile(bool named, const std::string& current, const MediaType& type,
                             std::string* path, AM_MEDIA_TYPE* mt) {
    if (!path)
        return E_POINTER;
    if (!named)
        return E_FAIL;
    *path = current;
    return mt ? CopyMediaType(*mt, type.Raw()) : S_OK;
}
