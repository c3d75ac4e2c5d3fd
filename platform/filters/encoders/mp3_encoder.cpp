#include "platform/filters/encoders/mp3_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/transform_filter.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/common/sample_payload.h"
#include "platform/filters/common/upstream_walk.h"
#include "platform/filters/encoders/coded_delivery.h"
#include "platform/filters/encoders/mp3_chunk_encoder.h"
#include "platform/filters/encoders/mp3_file_framing.h"
#include "platform/filters/tags/id3_tag.h"

namespace {

constinit DebugCategory kLog("mp3encoder");

constexpr std::array<uint32_t, 14> kMpeg1Kbps = {32,  40,  48,  56,  64,  80,  96,
                                                 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 14> kMpeg2Kbps = {8,  16, 24, 32,  40,  48,  56,
                                                 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<uint32_t, 8> kMpeg25Kbps = {8, 16, 24, 32, 40, 48, 56, 64};

bool IsMpeg1Rate(uint32_t rate) {
    return rate == 32000 || rate == 44100 || rate == 48000;
}

std::vector<Mp3Offer> BuildOffers() {
    std::vector<Mp3Offer> offers;
    for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        std::span<const uint32_t> rates = IsMpeg1Rate(rate) ? std::span<const uint32_t>(kMpeg1Kbps)
                                          : rate >= 16000   ? std::span<const uint32_t>(kMpeg2Kbps)
                                                          : std::span<const uint32_t>(kMpeg25Kbps);
        for (uint16_t channels : {uint16_t(1), uint16_t(2)})
            for (uint32_t kbps : rates)
                offers.push_back({rate, kbps, channels});
    }
    return offers;
}

// The PCM rate the encoder takes for an output rate: the same rate, and for 16000 and 24000 Hz
// also twice that rate (the encoder resamples), as the conversions feed it.
bool InputRateFits(uint32_t inRate, uint32_t outRate) {
    return inRate == outRate || ((outRate == 16000 || outRate == 24000) && inRate == 2 * outRate);
}

std::optional<WAVEFORMATEX> Pcm16Of(const CMediaType* mt) {
    if (!mt || (*mt)->majortype != MEDIATYPE_Audio || (*mt)->subtype != MEDIASUBTYPE_PCM)
        return std::nullopt;
    auto wfx = WaveFormatOf(mt->Raw());
    if (!wfx || wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 ||
        (wfx->nChannels != 1 && wfx->nChannels != 2) || wfx->nSamplesPerSec == 0)
        return std::nullopt;
    return wfx;
}

// The offer an output type names, or null.
const Mp3Offer* OfferOf(const CMediaType* mt) {
    if (!mt || (*mt)->majortype != MEDIATYPE_Audio || (*mt)->subtype != MEDIASUBTYPE_MP3 ||
        (*mt)->formattype != FORMAT_WaveFormatEx)
        return nullptr;
    auto wfx = WaveFormatOf(mt->Raw());
    if (!wfx || wfx->wFormatTag != WAVE_FORMAT_MPEGLAYER3)
        return nullptr;
    for (const Mp3Offer& o : Mp3Offers())
        if (o.rate == wfx->nSamplesPerSec && o.channels == wfx->nChannels &&
            o.kbps * 125 == wfx->nAvgBytesPerSec)
            return &o;
    return nullptr;
}

class Mp3EncoderFilter;

// Offers every MPEG Layer-3 format, whether or not the input is connected: the settings panel
// lists them from an unconnected encoder.
class Mp3OutputPin final : public CTransformOutputPin {
public:
    Mp3OutputPin(CTransformFilter* filter, HRESULT* hr)
        : CTransformOutputPin("MPEG Layer-3 output", filter, hr, "XForm Out") {}

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        return transform_->GetMediaType(position, mt);
    }
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override {
        return CreateMediaTypeEnumerator(this, types);
    }
};

// Pcm frames handed to LAME per call; bounds the coded bytes of one delivery.
constexpr int kChunkFrames = 8192;
constexpr int kOutBufferBytes = kChunkFrames * 5 / 4 + 7200;

class Mp3EncoderFilter final : public CTransformFilter {
public:
    Mp3EncoderFilter() : CTransformFilter("MPEG Layer-3", nullptr, CLSID_Mp3Encoder) {
        HRESULT hr = S_OK;
        input_ = new CTransformInputPin("MPEG Layer-3 input", this, &hr, "XForm In");
        output_ = new Mp3OutputPin(this, &hr);
    }
    ~Mp3EncoderFilter() override { CloseEncoder(); }

    HRESULT CheckInputType(const CMediaType* in) override {
        auto wfx = Pcm16Of(in);
        if (!wfx)
            return VFW_E_TYPE_NOT_ACCEPTED;
        for (const Mp3Offer& o : Mp3Offers())
            if (InputRateFits(wfx->nSamplesPerSec, o.rate))
                return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        auto wfx = Pcm16Of(in);
        const Mp3Offer* offer = OfferOf(out);
        if (!wfx || !offer)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (wfx->nChannels != offer->channels || !InputRateFits(wfx->nSamplesPerSec, offer->rate))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        auto offers = Mp3Offers();
        if (position < 0)
            return E_INVALIDARG;
        if (size_t(position) >= offers.size())
            return VFW_S_NO_MORE_ITEMS;
        *mt = MakeAudioMediaType(Mp3WaveFormatBytes(Mp3OfferFormat(offers[position])));
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, 4, kOutBufferBytes, kOutBufferBytes);
    }

    // The source's tags are asked for before this filter's lock is taken: the walk upstream
    // takes the upstream filters' locks, which a connection takes in the other order.
    HRESULT Pause() override {
        MediaTags tags = UpstreamTags(input_);
        const REFERENCE_TIME duration = UpstreamDuration(input_->GetConnected());
        {
            CAutoLock lock(receiveLock_);
            tags_ = std::move(tags);
            duration_ = duration;
        }
        return CTransformFilter::Pause();
    }

    HRESULT StartStreaming() override {
        CAutoLock lock(receiveLock_);
        return OpenEncoder() ? S_OK : E_FAIL;
    }
    HRESULT StopStreaming() override {
        CAutoLock lock(receiveLock_);
        CloseEncoder();
        return S_OK;
    }

    // Coded output varies per input, so samples are made here rather than one per input.
    HRESULT Receive(IMediaSample* sample) override {
        CAutoLock lock(receiveLock_);
        if (!sample)
            return E_POINTER;
        if (!encoder_)
            return VFW_E_WRONG_STATE;
        if (!timeBaseSet_) {
            REFERENCE_TIME start = 0, end = 0;
            timeBase_ = SUCCEEDED(sample->GetTime(&start, &end)) ? start : 0;
            timeBaseSet_ = true;
        }
        if (HRESULT hr = DeliverHead(); hr != S_OK)
            return hr;
        // Carry a partial PCM frame across samples.
        if (FAILED(AppendPayload(sample, pending_)))
            return E_POINTER;
        const size_t frameBytes = size_t(channels_) * 2;
        const size_t frames = pending_.size() / frameBytes;
        std::vector<int16_t> pcm(frames * channels_);
        std::memcpy(pcm.data(), pending_.data(), frames * frameBytes);
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(frames * frameBytes));
        return Told(encoder_->Encode(pcm));
    }

    // The encoder keeps up to two frames of delay and a partial frame: flush them first. A
    // stream that could not be finished ends with its error, not as whole.
    HRESULT EndOfStream() override {
        {
            CAutoLock lock(receiveLock_);
            HRESULT hr = encoder_ ? DeliverHead() : S_FALSE;
            if (hr == S_OK)
                hr = Told(encoder_->Finish());
            // The file is whole when the end reaches the writer.
            if (hr == S_OK) {
                hr = framing_.Finish(encoder_->InfoFrame());
                if (FAILED(hr))
                    FailWith(kLog, hr, "the information frame could not be written back: %s",
                             TakeErrorReasonOr(hr).c_str());
            }
            if (FAILED(hr)) {
                NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        return CTransformFilter::EndOfStream();
    }

    // After a flush the stream starts over: a new encoder, a new time base.
    HRESULT EndFlush() override {
        {
            CAutoLock lock(receiveLock_);
            if (encoder_) {
                CloseEncoder();
                OpenEncoder(/*afterFlush=*/true);
            }
        }
        return CTransformFilter::EndFlush();
    }

private:
    bool OpenEncoder(bool afterFlush = false) {
        CloseEncoder();
        if (!input_ || !output_ || !input_->IsConnected() || !output_->IsConnected())
            return false;
        auto in = WaveFormatOf(input_->CurrentMediaType().Raw());
        const Mp3Offer* offer = OfferOf(&output_->CurrentMediaType());
        if (!in || !offer)
            return false;
        channels_ = in->nChannels;
        outRate_ = offer->rate;
        const Mp3EncoderConfig config{in->nSamplesPerSec, offer->rate, channels_, offer->kbps};
        encoder_ = std::make_unique<Mp3ChunkEncoder>(
            config, size_t(kOutBufferBytes),
            [this](std::span<const uint8_t> coded, int64_t frames) {
                return DeliverCoded(coded, frames);
            });
        // A plain file starts with the information frame; a RIFF container keeps the frames
        // alone, since the frame could not be rewritten there.
        headSent_ = false;
        // The length up front lets a long stream go into chunks from its first frame; after a
        // flush (a seek) the rest is of unknown length.
        const int64_t rate = in->nSamplesPerSec;
        const int64_t length = afterFlush || duration_ <= 0
                                   ? 0
                                   : duration_ / kUnitsPerSecond * rate +
                                         duration_ % kUnitsPerSecond * rate / kUnitsPerSecond;
        if (!encoder_->Open(
                [this](lame_t lame) {
                    return framing_.Prepare(output_->GetConnected(), lame, Id3v2Tag(tags_));
                },
                length)) {
            CloseEncoder();
            return false;
        }
        samplesPerFrame_ = offer->rate >= 32000 ? 1152 : 576;
        framesOut_ = 0;
        timeBase_ = 0;
        timeBaseSet_ = false;
        pending_.clear();
        return true;
    }

    void CloseEncoder() { encoder_.reset(); }

    // `hr` from the encoder, its reason recorded for the streaming thread when the failure is the
    // encoder's own (one from downstream carries downstream's).
    HRESULT Told(HRESULT hr) const {
        if (FAILED(hr) && !encoder_->FailureReason().empty())
            FailWith(kLog, hr, "%s", encoder_->FailureReason().c_str());
        return hr;
    }

    // The tags ahead of the first frame, once, as an untimed sample.
    HRESULT DeliverHead() {
        if (headSent_)
            return S_OK;
        headSent_ = true;
        HRESULT hr = S_OK;
        for (std::span<const uint8_t> head = framing_.Head(); !head.empty() && hr == S_OK;) {
            size_t n =
                std::min(head.size(), size_t(kOutBufferBytes)); // a cover may exceed one buffer
            hr = DeliverBytes(head.first(n), nullptr, nullptr);
            head = head.subspan(n);
        }
        return hr;
    }

    // Delivers coded bytes as one sample; its times are those of the `frames` frames they
    // complete. Called on the streaming thread from within the encoder.
    HRESULT DeliverCoded(std::span<const uint8_t> coded, int64_t frames) {
        if (coded.empty())
            return S_OK;
        REFERENCE_TIME start = timeBase_ + FramesToTime(framesOut_);
        framesOut_ += frames;
        REFERENCE_TIME end = timeBase_ + FramesToTime(framesOut_);
        return DeliverBytes(coded, &start, &end);
    }

    HRESULT DeliverBytes(std::span<const uint8_t> bytes, const REFERENCE_TIME* start,
                         const REFERENCE_TIME* end) {
        return DeliverCodedBytes(output_, bytes, start, end);
    }

    REFERENCE_TIME FramesToTime(int64_t frames) const {
        return outRate_ ? frames * samplesPerFrame_ * kUnitsPerSecond / outRate_ : 0;
    }

    std::unique_ptr<Mp3ChunkEncoder> encoder_;
    uint16_t channels_ = 2;
    uint32_t outRate_ = 0;
    int64_t samplesPerFrame_ = 1152;
    int64_t framesOut_ = 0;
    REFERENCE_TIME timeBase_ = 0;
    bool timeBaseSet_ = false;
    std::vector<uint8_t> pending_;
    Mp3FileFraming framing_;
    MediaTags tags_;              // the source's, as of the last pause; under receiveLock_
    REFERENCE_TIME duration_ = 0; // the source's length, as of the last pause; under receiveLock_
    bool headSent_ = false;
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_MP3}};
constexpr PinDescriptor kPins[] = {{"XForm In", PINDIR_INPUT, kInputTypes},
                                   {"XForm Out", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

std::span<const Mp3Offer> Mp3Offers() {
    static const std::vector<Mp3Offer> offers = BuildOffers();
    return offers;
}

MPEGLAYER3WAVEFORMAT Mp3OfferFormat(const Mp3Offer& offer) {
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = offer.channels;
    f.wfx.nSamplesPerSec = offer.rate;
    f.wfx.nAvgBytesPerSec = offer.kbps * 1000 / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = 12;
    f.wID = 1;
    f.fdwFlags = 0; // padding as the standard says (LAME pads at 44100 Hz and its kin)
    // Bytes of one unpadded frame: 144 * bit rate / rate for MPEG-1 (1152 samples), half that
    // for MPEG-2 and 2.5 (576 samples).
    const uint32_t factor = IsMpeg1Rate(offer.rate) ? 144 : 72;
    f.nBlockSize = uint16_t(factor * offer.kbps * 1000 / offer.rate);
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 1393;
    return f;
}

// Compressors are only ever added by name: never tried by intelligent connection.
const FilterDescriptor kMp3EncoderDescriptor = {
    CLSID_Mp3Encoder, "MPEG Layer-3", CLSID_AudioCompressorCategory,
    MERIT_DO_NOT_USE, kPins,          &CreateUnaggregatedFilter<Mp3EncoderFilter>};
