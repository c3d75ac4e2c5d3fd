/*
 * Asks the downstream pin for IStream and, when it gets one, has LAME reserve an information
 * frame, keeps the head bytes, and at the end seeks back to write the finished frame over the
 * reserved one.
 */
#include "platform/filters/encoders/mp3_file_framing.h"

#include <utility>

bool Mp3FileFraming::Prepare(IPin* downstream, lame_t lame, std::vector<uint8_t> head) {
    Reset();
    ComPtr<IStream> stream;
    if (downstream && SUCCEEDED(downstream->QueryInterface(IID_IStream, stream.PutVoid())) &&
        stream)
        stream_ = std::move(stream);
    lame_set_bWriteVbrTag(lame, stream_ ? 1 : 0);
    if (stream_)
        head_ = std::move(head);
    return Framed();
}

HRESULT Mp3FileFraming::Finish(std::span<const uint8_t> frame) {
    if (!stream_ || frame.empty())
        return S_OK;
    // The audio reaches the disk before the frame that describes it.
    HRESULT hr = stream_->Commit(STGC_DEFAULT);
    // The reserved frame lies directly behind the head, so a 300-byte head puts it at offset 300.
    if (SUCCEEDED(hr))
        hr = stream_->Seek(int64_t(head_.size()), STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = stream_->Write(frame.data(), uint32_t(frame.size()), nullptr);
    stream_ = nullptr; // written once
    return hr;
}

void Mp3FileFraming::Reset() {
    stream_ = nullptr;
    head_.clear();
}
