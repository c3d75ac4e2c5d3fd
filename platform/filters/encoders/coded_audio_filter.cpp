/*
 * Turns integer PCM into coded audio samples with times. Receive feeds each sample's bytes to the
 * encoder, which hands finished packets to DeliverPacket, and that sends them out through the
 * output pin. The encoder lives from StartStreaming to StopStreaming; EndOfStream drains it and
 * EndFlush reopens it. The output type and the codec parameters come from a second, short-lived
 * encoder that NewEncoding builds from the same settings, so a writer can ask for them before
 * streaming starts.
 */
#include "platform/filters/encoders/coded_audio_filter.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/mathematics.h>
}

#include <cstring>

#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/encoders/coded_delivery.h"

namespace {

constexpr int32_t kPacketBytes = 64 * 1024; // far above any packet of these codecs

// The output pin: the coded stream as a muxer takes it, asked before the filter streams.
class CodedOutputPin final : public CTransformOutputPin, public ICodedStream {
public:
    DECLARE_IUNKNOWN
    CodedOutputPin(CodedAudioFilter* filter, HRESULT* hr)
        : CTransformOutputPin("Coded audio output", filter, hr, "XForm Out"), owner_(filter) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_ICodedStream)
            return GetInterface(static_cast<ICodedStream*>(this), object);
        return CTransformOutputPin::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CopyCodecParameters(AVCodecParameters* par) override {
        if (!par)
            return E_POINTER;
        // The probe is given no PCM, so an empty callback will do. It is null while the input is
        // not connected, which ends in E_FAIL here.
        auto probe = owner_->NewEncoding({});
        return probe && probe->Open() && probe->CopyParameters(par) ? S_OK : E_FAIL;
    }
    HRESULT GetTimeBase(int* num, int* den) override {
        if (!num || !den)
            return E_POINTER;
        const uint32_t rate = owner_->InputRate();
        // InputRate gives 0 when the input's type is not PCM it can read; a time base of 1/0 must
        // not reach the muxer.
        if (rate == 0)
            return E_UNEXPECTED;
        *num = 1;
        *den = int(rate);
        return S_OK;
    }

private:
    // Not owned: the filter creates this pin in its constructor.
    CodedAudioFilter* owner_;
};

} // namespace

CodedAudioFilter::CodedAudioFilter(const char* name, REFCLSID clsid, int64_t defaultBitRate)
    : CTransformFilter(name, nullptr, clsid), bitRate_(defaultBitRate) {
    HRESULT hr = S_OK;
    input_ = new CTransformInputPin("Coded audio input", this, &hr, "XForm In");
    output_ = new CodedOutputPin(this, &hr);
}

HRESULT CodedAudioFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IAudioEncoderSettings)
        return GetInterface(static_cast<IAudioEncoderSettings*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CodedAudioFilter::SetQuality(int32_t bitsPerSecond) {
    if (!TakesBitRate(bitsPerSecond))
        return E_INVALIDARG;
    CAutoLock lock(receiveLock_);
    // Read by the next NewEncoding; an encoder already running keeps the rate it was built with.
    bitRate_ = bitsPerSecond;
    return S_OK;
}

HRESULT CodedAudioFilter::SetExpectedDuration(int64_t duration) {
    CAutoLock lock(receiveLock_);
    // Zero and negative durations both become 0, which LeadIn takes as unknown.
    expectedDuration_ = duration > 0 ? duration : 0;
    return S_OK;
}

HRESULT CodedAudioFilter::CheckInputType(const CMediaType* in) {
    auto pcm = PcmInputOf(in);
    return pcm && TakesRate(pcm->rate) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CodedAudioFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (CheckInputType(in) != S_OK || !out || (*out)->majortype != MEDIATYPE_Audio)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The offer is worked out from the connected input, which opens a probe encoder; with no input
    // connected there is no offer and the type is refused.
    CMediaType own;
    if (GetMediaType(0, &own) != S_OK || own->subtype != (*out)->subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CodedAudioFilter::GetMediaType(int position, CMediaType* mt) {
    if (HRESULT hr = CheckSingleOffer(position, mt); hr != S_OK)
        return hr;
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return E_OUTOFMEMORY;
    // The cast holds because the constructor puts a CodedOutputPin in output_.
    HRESULT hr = static_cast<CodedOutputPin*>(output_)->CopyCodecParameters(par);
    if (SUCCEEDED(hr))
        *mt = AudioMediaTypeFromCodec(*par);
    avcodec_parameters_free(&par);
    return hr;
}

HRESULT CodedAudioFilter::DecideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* request) {
    // The buffer size bounds a packet: DeliverCodedBytes fails with E_FAIL on one that does not
    // fit.
    return DecideBuffers(allocator, request, 8, kPacketBytes, kPacketBytes);
}

uint32_t CodedAudioFilter::InputRate() {
    auto in = PcmInputOf(&input_->CurrentMediaType());
    return in ? in->rate : 0;
}

std::unique_ptr<CodedAudioEncoding> CodedAudioFilter::NewEncoding(CodedAudioEncoding::Emit emit) {
    auto in = PcmInputOf(&input_->CurrentMediaType());
    if (!in || !input_->IsConnected())
        return nullptr;
    // From reference time to samples: 60 s is 600,000,000 units, or 2,880,000 samples at 48000 Hz.
    const int64_t expected = av_rescale(expectedDuration_, in->rate, kUnitsPerSecond);
    CodedAudioConfig config{EncoderName(), in->rate, in->channels,
                            in->bits,      bitRate_, LeadIn(expected)};
    return std::make_unique<CodedAudioEncoding>(config, std::move(emit));
}

HRESULT CodedAudioFilter::StartStreaming() {
    CAutoLock lock(receiveLock_);
    // Kept for DeliverPacket, which divides by it. When it is 0 NewEncoding returns null as well,
    // so the start fails before a packet can come.
    rate_ = InputRate();
    encoding_ = NewEncoding(
        [this](std::span<const uint8_t> packet, int64_t pts, int64_t duration, uint32_t discard) {
            return DeliverPacket(packet, pts, duration, discard);
        });
    if (!encoding_ || !encoding_->Open()) {
        encoding_.reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CodedAudioFilter::StopStreaming() {
    CAutoLock lock(receiveLock_);
    // Drops what the encoder still holds; only EndOfStream calls Finish.
    encoding_.reset();
    return S_OK;
}

HRESULT CodedAudioFilter::Receive(IMediaSample* sample) {
    CAutoLock lock(receiveLock_);
    if (!sample)
        return E_POINTER;
    if (!encoding_)
        return VFW_E_WRONG_STATE;
    uint8_t* data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        return E_POINTER;
    // A negative length would turn into a huge size_t in the span below.
    const int32_t length = std::max(sample->GetActualDataLength(), 0);
    return encoding_->Encode({data, size_t(length)});
}

HRESULT CodedAudioFilter::EndOfStream() {
    {
        CAutoLock lock(receiveLock_);
        if (encoding_) {
            // The last packets go downstream here, ahead of the end of stream passed on below. On
            // failure the graph is told to abort and the end of stream is not passed on.
            HRESULT hr = encoding_->Finish();
            if (FAILED(hr)) {
                NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CodedAudioFilter::EndFlush() {
    {
        CAutoLock lock(receiveLock_);
        // Reopens the same object, with its configuration and callback. If that fails the encoder
        // goes, and Receive answers VFW_E_WRONG_STATE.
        if (encoding_ && !encoding_->Open())
            encoding_.reset();
    }
    return CTransformFilter::EndFlush();
}

HRESULT CodedAudioFilter::DeliverPacket(std::span<const uint8_t> packet, int64_t pts,
                                        int64_t duration, uint32_t discard) {
    REFERENCE_TIME start = av_rescale(pts, kUnitsPerSecond, rate_);
    // Rescaled from the end's own sample count, so rounding does not add up. At 44100 Hz, packets
    // of 1024 samples run 0 to 232200, then 232200 to 464399: each starts where the last ended.
    REFERENCE_TIME end = av_rescale(pts + duration, kUnitsPerSecond, rate_);
    // The padding goes on as the sample's trim, as a splitter's does, for a writer that states it.
    AudioTrim trim;
    trim.discard = discard;
    const HRESULT hr = DeliverCodedBytes(output_, packet, &start, &end, trim);
    // Downstream wanting no more is not an error to the encoder; only real failures stop the
    // coding.
    return hr == S_FALSE ? S_OK : hr;
}
