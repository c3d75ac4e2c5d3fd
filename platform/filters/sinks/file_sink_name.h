#pragma once

#include <string>

#include "platform/dshow/base/base_filter.h"
#include "platform/filters/common/cur_file.h"

// IFileSinkFilter of a filter that writes the stream of its input pin to one named file: the
// name takes effect at the filter's next pause from Stopped, and GetCurFile answers it with the
// input's connection type. `lock` is the filter lock, which guards path_; both it and `input`
// live as long as the filter.
class FileSinkName : public IFileSinkFilter {
public:
    HRESULT SetFileName(std::string_view path, const AM_MEDIA_TYPE* mt) override {
        if (path.empty())
            return E_INVALIDARG;
        CAutoLock guard(*nameLock_);
        path_ = std::string(path);
        return S_OK;
    }

    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        CAutoLock guard(*nameLock_);
        return AnswerCurFile(
            !path_.empty(), path_,
            nameInput_->IsConnected() ? nameInput_->CurrentMediaType() : MediaType(), path, mt);
    }

protected:
    FileSinkName(CCritSec* lock, CBasePin* input) : nameLock_(lock), nameInput_(input) {}
    ~FileSinkName() = default;

    std::string path_; // under the filter lock

private:
    CCritSec* nameLock_;
    CBasePin* nameInput_;
};
