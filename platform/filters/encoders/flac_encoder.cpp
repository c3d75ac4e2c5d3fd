/*
 * Turns PCM arriving as media samples into the bytes of a FLAC file for the filter downstream.
 * Open builds an encoder and the file's head for each stream; Receive sends the head once and
 * hands the PCM on, and the encoder calls back TakeFrames, which records seek points and delivers
 * the coded bytes. EndOfStream drains the encoder before the head is patched through the
 * downstream IStream. A non-null encoder_ marks a running stream, and the streaming state is
 * changed under receiveLock_.
 */
#include "platform/filters/encoders/flac_encoder.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dshow/base/transform_filter.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/common/sample_payload.h"
#include "platform/filters/encoders/coded_delivery.h"
#include "platform/filters/encoders/flac_chunk_encoder.h"
#include "platform/filters/encoders/flac_file_framing.h"
#include "platform/filters/encoders/pcm_input.h"
#include "platform/filters/tags/media_tags.h"

namespace {

// Bytes of file a delivery holds at most; a frame may span two deliveries.
constexpr int32_t kDeliveryBytes = 256 * 1024;
constexpr int kDefaultLevel = 5;

MediaType FlacMediaType(const PcmInput& in) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return MediaType{};
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_FLAC;
    par->sample_rate = int(in.rate);
    par->ch_layout.nb_channels = in.channels;
    par->bits_per_raw_sample = in.bits;
    MediaType mt = AudioMediaTypeFromCodec(*par);
    avcodec_parameters_free(&par);
    return mt;
}

class FlacEncoderFilter final : public CTransformFilter, public IAudioEncoderSettings {
public:
    DECLARE_IUNKNOWN
    FlacEncoderFilter() : CTransformFilter("FLAC Encoder", nullptr, CLSID_FlacEncoder) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IAudioEncoderSettings)
            return GetInterface(static_cast<IAudioEncoderSettings*>(this), object);
        return CTransformFilter::NonDelegatingQueryInterface(iid, object);
    }

    // Open alone reads level_, so a level set while a stream runs applies from the next start or
    // flush; the running encoder keeps the one in format_.
    HRESULT SetQuality(int32_t level) override {
        if (level < 0 || level > 8)
            return E_INVALIDARG;
        CAutoLock lock(receiveLock_);
        level_ = level;
        return S_OK;
    }
    HRESULT SetExpectedDuration(int64_t duration) override {
        CAutoLock lock(receiveLock_);
        // Zero stands for an unknown length, so negative durations fold into it and the seek table
        // gets its default size.
        expectedDuration_ = std::max<int64_t>(duration, 0);
        return S_OK;
    }

    HRESULT CheckInputType(const CMediaType* in) override {
        auto pcm = PcmInputOf(in);
        return pcm && pcm->rate <= 655350 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (!PcmInputOf(in) || !out || (*out)->majortype != MEDIATYPE_Audio ||
            (*out)->subtype != FlacMediaType(*PcmInputOf(in))->subtype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (HRESULT hr = CheckSingleOffer(position, mt); hr != S_OK)
            return hr;
        auto in = PcmInputOf(&input_->CurrentMediaType());
        if (!in)
            return E_UNEXPECTED;
        *mt = FlacMediaType(*in);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, 4, kDeliveryBytes, kDeliveryBytes);
    }

    // The source's tags are asked for before this filter's lock is taken: the walk upstream
    // takes the upstream filters' locks, which a connection takes in the other order.
    HRESULT Pause() override {
        MediaTags tags = UpstreamTags(input_);
        {
            CAutoLock lock(receiveLock_);
            tags_ = std::move(tags);
        }
        // Open writes tags_ into the head, so they are stored before the base class goes on to
        // start streaming.
        return CTransformFilter::Pause();
    }

    HRESULT StartStreaming() override {
        CAutoLock lock(receiveLock_);
        return Open() ? S_OK : E_FAIL;
    }
    // Drops the encoder without draining it: PCM still held is discarded and the head is not
    // patched, which only EndOfStream does. With encoder_ null, Receive answers VFW_E_WRONG_STATE.
    HRESULT StopStreaming() override {
        CAutoLock lock(receiveLock_);
        encoder_.reset();
        file_ = nullptr;
        return S_OK;
    }

    HRESULT Receive(IMediaSample* sample) override {
        CAutoLock lock(receiveLock_);
        if (!sample)
            return E_POINTER;
        if (!encoder_)
            return VFW_E_WRONG_STATE;
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)))
            return E_POINTER;
        const int32_t length = std::max(sample->GetActualDataLength(), 0);
        // The head goes first because Encode may call TakeFrames before it returns, and frame
        // bytes must follow the head.
        if (HRESULT hr = DeliverHead(); FAILED(hr))
            return hr;
        return encoder_->Encode({data, size_t(length)});
    }

    // The encoder holds a chunk: code it, then write back what the head could not know.
    HRESULT EndOfStream() override {
        {
            CAutoLock lock(receiveLock_);
            if (!encoder_)
                return CTransformFilter::EndOfStream();
            // A stream that ended without a sample has sent no head yet, so it is sent here and
            // the file still has its metadata.
            HRESULT hr = DeliverHead();
            if (SUCCEEDED(hr))
                hr = encoder_->Finish();
            // The summary is final only after the encoder's Finish, which also passes the last
            // frames to NoteFrame through TakeFrames.
            if (SUCCEEDED(hr))
                hr = framing_.Finish(file_.Get(), FlacStreamInfo(format_, encoder_->Summary()));
            file_ = nullptr;
            if (FAILED(hr)) {
                NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        return CTransformFilter::EndOfStream();
    }

    // After a flush the file starts over.
    HRESULT EndFlush() override {
        {
            CAutoLock lock(receiveLock_);
            // Open clears headSent_ and the seek points, so the next sample sends a new head. If
            // it fails, encoder_ stays null and Receive refuses samples.
            if (encoder_)
                Open();
        }
        return CTransformFilter::EndFlush();
    }

private:
    // Receive lock held, both pins connected.
    bool Open() {
        // Released first, so that each failing return below leaves encoder_ null.
        encoder_.reset();
        auto in = PcmInputOf(&input_->CurrentMediaType());
        if (!in || !output_->IsConnected())
            return false;
        format_ = FlacStreamFormat{in->rate, in->channels, in->bits, level_};
        encoder_ = std::make_unique<FlacChunkEncoder>(
            format_, [this](const FlacChunkEncoder::Frames& frames) { return TakeFrames(frames); });
        if (!encoder_->Open()) {
            encoder_.reset();
            return false;
        }
        // A downstream filter without IStream leaves file_ null; the write-back is then skipped
        // and the head keeps its placeholders.
        file_ = nullptr;
        if (IPin* downstream = output_->GetConnected())
            downstream->QueryInterface(IID_IStream, file_.PutVoid());
        // The block size is known only once the encoder is open, so the head is built after it.
        // Head also drops the seek points of the previous stream.
        head_ = framing_.Head(format_, encoder_->BlockSize(), tags_,
                              FlacFileFraming::SeekPointsFor(expectedDuration_));
        headSent_ = false;
        framesBytes_ = 0;
        return true;
    }

    HRESULT DeliverHead() {
        if (headSent_)
            return S_OK;
        // Set before delivering, so a head whose delivery failed is not sent a second time.
        headSent_ = true;
        return Deliver(head_, nullptr, nullptr);
    }

    // A chunk's frames, in order, on the streaming thread: noted for the seek table and delivered
    // from the encoder's buffer.
    HRESULT TakeFrames(const FlacChunkEncoder::Frames& frames) {
        // Offsets count from the first frame, without the head, as seek points need. Two opening
        // frames of 4608 samples, 9000 and 8800 bytes long, are noted at (0, 0) and (4608, 9000)
        // and leave framesBytes_ at 17800.
        uint64_t sample = frames.firstSample;
        for (size_t i = 0; i < frames.frameBytes.size(); ++i) {
            framing_.NoteFrame(sample, framesBytes_, frames.frameSamples[i]);
            framesBytes_ += frames.frameBytes[i];
            sample += frames.frameSamples[i];
        }
        const REFERENCE_TIME start = ToTime(frames.firstSample), end = ToTime(sample);
        return Deliver(frames.bytes, &start, &end);
    }

    // Delivers `bytes` in pieces of at most kDeliveryBytes, the last with the times given.
    HRESULT Deliver(std::span<const uint8_t> bytes, const REFERENCE_TIME* start,
                    const REFERENCE_TIME* end) {
        // 600000 bytes go out as 262144, 262144 and 75712, and only the last piece carries times,
        // since the frames are complete only with it. An empty span delivers nothing and succeeds.
        HRESULT hr = S_OK;
        while (!bytes.empty() && SUCCEEDED(hr)) {
            const size_t n = std::min(bytes.size(), size_t(kDeliveryBytes));
            const bool last = n == bytes.size();
            hr = DeliverCodedBytes(output_, bytes.first(n), last ? start : nullptr,
                                   last ? end : nullptr);
            bytes = bytes.subspan(n);
        }
        return hr == S_FALSE ? S_OK : hr;
    }

    // In 100 ns units, rounded down: 4608 samples at 44100 Hz give 1044897. It works from the
    // stream's absolute sample count, so rounding does not build up and one run's end equals the
    // next one's start.
    REFERENCE_TIME ToTime(uint64_t samples) const {
        return REFERENCE_TIME(samples * uint64_t(kUnitsPerSecond) / format_.rate);
    }

    int level_ = kDefaultLevel;
    int64_t expectedDuration_ = 0;
    MediaTags tags_; // the source's, as of the last pause; under receiveLock_
    FlacStreamFormat format_;
    std::unique_ptr<FlacChunkEncoder> encoder_;
    FlacFileFraming framing_;
    ComPtr<IStream> file_; // the writer's, for the write-back; null when it has none
    std::vector<uint8_t> head_;
    bool headSent_ = false;
    uint64_t framesBytes_ = 0;
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
// GUID_NULL leaves the subtype open here; CheckTransform holds the connection to FLAC's.
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"XForm In", PINDIR_INPUT, kInputTypes},
                                   {"XForm Out", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

// Added by class identifier only: never tried by intelligent connection.
const FilterDescriptor kFlacEncoderDescriptor = {
    CLSID_FlacEncoder, "FLAC Encoder", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE,  kPins,          &CreateUnaggregatedFilter<FlacEncoderFilter>};
