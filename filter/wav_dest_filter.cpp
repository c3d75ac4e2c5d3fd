#include "filter/wav_dest_filter.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/com/little_endian.h"
#include "platform/dshow/uuids.h"

namespace {
constinit DebugCategory kLog("wavdest");
} // namespace

// --- WavDestOutputPin ---------------------------------------------------------------------------

WavDestOutputPin::WavDestOutputPin(CTransformFilter* filter, HRESULT* hr)
    : CTransformOutputPin("WavDest output pin", filter, hr, "Out") {}

HRESULT WavDestOutputPin::CheckMediaType(const CMediaType* mt) {
    const AM_MEDIA_TYPE& t = mt->Raw();
    return t.majortype == MEDIATYPE_Stream && t.subtype == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
}

HRESULT WavDestOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    return CTransformOutputPin::EnumMediaTypes(types);
}

// --- WavDestFilter ------------------------------------------------------------------------------

CUnknown* WavDestFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) WavDestFilter(outer, hr);
}

WavDestFilter::WavDestFilter(IUnknown* outer, HRESULT* hr)
    : CTransformFilter("WavDestFilter", outer, CLSID_WavDestFilter) {
    if (FAILED(*hr))
        return;
    // Output first, then input; a failed output pin does not keep the input from being tried.
    HRESULT pinHr = S_OK;
    auto* out = new (std::nothrow) WavDestOutputPin(this, &pinHr);
    if (!out)
        *hr = E_OUTOFMEMORY;
    else if (FAILED(pinHr)) {
        delete out;
        *hr = pinHr;
    } else
        output_ = out;

    pinHr = S_OK;
    auto* in = new (std::nothrow) CTransformInputPin("WavDest input pin", this, &pinHr, "In");
    if (!in)
        *hr = E_OUTOFMEMORY;
    else if (FAILED(pinHr)) {
        delete in;
        *hr = pinHr;
    } else
        input_ = in;
}

WavDestFilter::~WavDestFilter() = default;

HRESULT WavDestFilter::CheckInputType(const CMediaType* in) {
    const AM_MEDIA_TYPE& t = in->Raw();
    if (!(t.formattype == FORMAT_WaveFormatEx))
        return S_FALSE;
    // A block the header cannot hold (or that would push the data past 32-bit offsets).
    if (t.cbFormat > kMaxFormatBytes || (t.cbFormat > 0 && !t.pbFormat))
        return S_FALSE;
    return S_OK;
}

HRESULT WavDestFilter::CheckTransform(const CMediaType* in, const CMediaType*) {
    HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT WavDestFilter::GetMediaType(int position, CMediaType* mt) {
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    mt->Raw().majortype = MEDIATYPE_Stream;
    mt->Raw().subtype = MEDIASUBTYPE_WAVE;
    return S_OK;
}

HRESULT WavDestFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!input_ || !input_->IsConnected())
        return E_UNEXPECTED;
    request->cBuffers = 1;
    request->cbAlign = 1;

    ComPtr<IMemAllocator> inputAllocator;
    HRESULT hr = input_->GetAllocator(inputAllocator.Put());
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES inputProps{};
    hr = inputAllocator->GetProperties(&inputProps);
    if (SUCCEEDED(hr))
        request->cbBuffer = inputProps.cbBuffer;
    inputAllocator = nullptr;
    if (FAILED(hr))
        return hr;

    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(*request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT WavDestFilter::StartStreaming() {
    dataBytes = 0;
    headerBytes = input_->CurrentMediaType().Raw().cbFormat + 28;
    // A header from the first moment: the file is a valid, empty WAV file before any sample
    // arrives, and the header's place on disk is taken before the data can fill the disk.
    ComPtr<IStream> stream = DownstreamStream();
    headerWritten_ = std::chrono::steady_clock::now();
    headerCounted_ = 0;
    return stream ? WriteHeader(stream.Get()) : S_OK;
}

HRESULT WavDestFilter::Receive(IMediaSample* sample) {
    const uint32_t before = dataBytes;
    HRESULT hr = CTransformFilter::Receive(sample);
    if (hr != S_OK) {
        dataBytes = before; // the header counts only samples that were taken
        return hr;
    }
    // The sample went on, so no one downstream ends the run for this failure, and upstream
    // only stops delivering: the run ends here, or it would never end.
    hr = RefreshHeader();
    if (FAILED(hr))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

ComPtr<IStream> WavDestFilter::DownstreamStream() {
    ComPtr<IStream> stream;
    if (output_ && output_->IsConnected())
        output_->GetConnected()->QueryInterface(IID_IStream, stream.PutVoid());
    return stream;
}

HRESULT WavDestFilter::RefreshHeader() {
    const auto now = std::chrono::steady_clock::now();
    if (now - headerWritten_ < headerInterval && dataBytes - headerCounted_ < headerIntervalBytes)
        return S_OK;
    headerWritten_ = now;
    headerCounted_ = dataBytes;
    ComPtr<IStream> stream = DownstreamStream();
    if (!stream)
        return S_OK;
    HRESULT hr = stream->Commit(STGC_DEFAULT);
    return FAILED(hr) ? hr : WriteHeader(stream.Get());
}

HRESULT WavDestFilter::Transform(IMediaSample* in, IMediaSample* out) {
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr))
        return hr;
    hr = out->GetPointer(&dst);
    if (FAILED(hr))
        return hr;
    const int32_t inLength = in->GetActualDataLength();
    // An upstream sample larger than the buffers it announced would overrun ours.
    if (inLength < 0 || inLength > out->GetSize())
        return FailWith(kLog, E_FAIL, "a sample of %d bytes for a buffer of %d", inLength,
                        out->GetSize());
    std::memcpy(dst, src, static_cast<size_t>(inLength));

    // Every property is checked: a sample that went on without its length, type or place would
    // put the bytes in the wrong spot of the file, or none at all.
    REFERENCE_TIME start = 0, end = 0;
    if (in->GetTime(&start, &end) == S_OK && FAILED(hr = out->SetTime(&start, &end)))
        return hr;
    int64_t mediaStart = 0, mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK &&
        FAILED(hr = out->SetMediaTime(&mediaStart, &mediaEnd)))
        return hr;
    AM_MEDIA_TYPE* type = nullptr;
    hr = in->GetMediaType(&type);
    if (FAILED(hr))
        return hr;
    hr = out->SetMediaType(type);
    DeleteMediaType(type);
    if (FAILED(hr))
        return hr;
    hr = out->SetActualDataLength(inLength);
    if (FAILED(hr))
        return hr;

    const uint32_t length = static_cast<uint32_t>(out->GetActualDataLength());
    const uint32_t position = headerBytes + dataBytes;
    if (static_cast<uint32_t>(position + length) < position) // past the header's 32-bit sizes
        return FailWith(kLog, kTooLarge, "the data passes 4 GiB, the most a RIFF header counts");

    // The writer downstream takes these times as byte offsets in the file; the bytes count only
    // once the sample carries them.
    REFERENCE_TIME offset = position;
    REFERENCE_TIME offsetEnd = static_cast<REFERENCE_TIME>(position) + length;
    hr = out->SetTime(&offset, &offsetEnd);
    if (FAILED(hr))
        return hr;
    dataBytes += length;
    return S_OK;
}

HRESULT WavDestFilter::StopStreaming() {
    if (!output_ || !output_->IsConnected())
        return E_FAIL;
    ComPtr<IStream> stream;
    HRESULT hr = output_->GetConnected()->QueryInterface(IID_IStream, stream.PutVoid());
    if (FAILED(hr))
        return hr;
    // After a failed write the file holds less than was passed on: the header counts what is
    // there behind it.
    uint64_t fileBytes = 0;
    if (SUCCEEDED(stream->Seek(0, STREAM_SEEK_END, &fileBytes))) {
        const uint64_t held = fileBytes > headerBytes ? fileBytes - headerBytes : 0;
        if (held < dataBytes)
            dataBytes = static_cast<uint32_t>(held);
    }
    return WriteHeader(stream.Get());
}

HRESULT WavDestFilter::WriteHeader(IStream* stream) {
    const AM_MEDIA_TYPE& format = input_->CurrentMediaType().Raw();
    const uint32_t f = format.cbFormat;
    std::vector<uint8_t> header;
    try {
        header.assign((headerBytes + 3u) & ~3u, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (header.size() < 28 + static_cast<size_t>(f))
        return E_UNEXPECTED;
    uint8_t* h = header.data();
    std::memcpy(h + 0, "RIFF", 4);
    PutLe32(h + 4, headerBytes + dataBytes - 8);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, f);
    if (f > 0)
        std::memcpy(h + 20, format.pbFormat, f);
    std::memcpy(h + 20 + f, "data", 4);
    PutLe32(h + 24 + f, dataBytes);

    HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = stream->Write(h, headerBytes, nullptr);
    return hr;
}
