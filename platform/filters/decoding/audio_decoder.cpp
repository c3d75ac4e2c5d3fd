/*
 * Decodes coded audio to PCM through libavcodec, as two filters built on one class: a general one,
 * and one limited to MPEG audio. Connecting the input opens the codec, which decides what the
 * output pin offers; connecting the output then selects the sample format. While streaming,
 * Receive notes the sample's trim before the base class takes over, and Process passes it to the
 * decoder with the bytes. The input pin tables are computed from codec ids when the program loads.
 */
#include "platform/filters/decoding/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/coded_stream.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/decoding/audio_decoding.h"
#include "platform/filters/decoding/pcm_converter.h"
#include "platform/filters/decoding/pcm_delivery.h"
#include "platform/filters/decoding/pcm_transform_filter.h"

namespace {

constinit DebugCategory kLog("decoder");

bool IsMpegAudio(int id) {
    return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

// One input sample may decode to any number of output samples.
class AudioDecoderFilter : public PcmTransformFilter {
public:
    AudioDecoderFilter(const char* name, IUnknown* outer, REFCLSID clsid, bool mpegOnly)
        : PcmTransformFilter(name, outer, clsid), mpegOnly_(mpegOnly) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        int id = AudioDecoding::DecodableCodec(mt->Raw());
        // The codec id is tested before the trial open, because the MPEG-only filter must refuse a
        // type such as AAC even where its codec would open.
        if (id == AV_CODEC_ID_NONE || (mpegOnly_ && !IsMpegAudio(id)))
            return VFW_E_TYPE_NOT_ACCEPTED;
        AudioDecoding trial; // the codec must open with this type's parameters
        // The trial is separate from decoder_, so testing a type leaves a connected input's codec
        // alone. It decodes nothing and goes at the end of the call, hence a single thread.
        return trial.Open(mt->Raw(), /*threads=*/1) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (!in || !out)
            return E_POINTER;
        // The input is only tested for null here. Whether the open codec can deliver this output
        // is settled later, by SetOutputFormat in SetMediaType.
        return PcmLayoutOf(out->Raw()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // The source's own samples first where the plain form cannot hold them (float, the
    // speakers of more than two channels or of more than 16 bits), for a writer that keeps
    // them; then the plain native format that every PCM taker reads.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        CAutoLock lock(receiveLock_);
        // The offers come from the open codec, so there are none before the input is connected.
        // CheckSingleOffer still judges the arguments, and any result but S_OK is passed on; an
        // otherwise good request becomes E_UNEXPECTED.
        if (!decoder_.IsOpen()) {
            HRESULT hr = CheckSingleOffer(position, mt);
            return hr == S_OK ? E_UNEXPECTED : hr;
        }
        const auto own = decoder_.OwnFormat();
        // With an own format, position 0 is that format and position 1 the plain one. Without it,
        // position 0 is already the plain one and the list ends there.
        if (HRESULT hr = CheckOffer(position, own ? 2 : 1, mt); hr != S_OK)
            return hr;
        const PcmFormat f = decoder_.NativeFormat();
        *mt = own && position == 0 ? MakePcmLayoutMediaType(own->first, own->second)
                                   : MakePcmMediaType(f.rate, f.bits, f.channels);
        return S_OK;
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override {
        CAutoLock lock(receiveLock_);
        if (direction == PINDIR_INPUT) {
            if (!decoder_.Open(mt->Raw()))
                return VFW_E_TYPE_NOT_ACCEPTED;
            // Comes after Open, since the speakers are set on the codec just opened. It returns
            // nothing, so an upstream pin that cannot tell them does not undo the connection.
            TakeUpstreamSpeakers();
            return S_OK;
        }
        auto f = PcmLayoutOf(mt->Raw());
        // A well-formed PCM type that passed CheckTransform can still be refused here, as this
        // asks the decoder itself.
        if (!f || !decoder_.SetOutputFormat(f->first, f->second))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT BreakConnect(PIN_DIRECTION direction) override {
        CAutoLock lock(receiveLock_);
        // The codec belongs to the input connection. Losing the output leaves it open, so that pin
        // can connect again, in another format too, without reopening the input.
        if (direction == PINDIR_INPUT)
            decoder_.Close();
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return PcmDelivery::DecideBufferSize(allocator, request, decoder_.OutputFormat());
    }

    HRESULT StartStreaming() override {
        // One open codec serves every run between connecting and disconnecting the input, so each
        // run starts by resetting it.
        decoder_.Reset();
        delivery_.Start(decoder_.OutputFormat());
        return S_OK;
    }

    HRESULT Receive(IMediaSample* sample) override {
        // Process gets bytes and not the sample, so the trim has to be stored before the base
        // class is called. A null sample leaves trim_ as it was and is left to the base class.
        if (sample)
            trim_ = GetAudioTrim(sample);
        return PcmTransformFilter::Receive(sample);
    }

private:
    // The container's channel layout, from the splitter's pin that feeds the input.
    void TakeUpstreamSpeakers() {
        ComPtr<ICodedStream> stream;
        IPin* upstream = input_ ? input_->GetConnected() : nullptr;
        // An input without a connected pin, or a pin without ICodedStream, is no error: the
        // decoder keeps the layout it got from Open.
        if (!upstream || FAILED(upstream->QueryInterface(IID_ICodedStream, stream.PutVoid())) ||
            !stream)
            return;
        AVCodecParameters* par = avcodec_parameters_alloc();
        // Only the native order describes all its channels by u.mask, for example 0x3 for front
        // left and right. A custom order keeps a pointer in the same union, which must not be read
        // as a mask.
        if (par && SUCCEEDED(stream->CopyCodecParameters(par)) &&
            par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            decoder_.SetSourceSpeakers(par->ch_layout.u.mask);
        avcodec_parameters_free(&par);
    }

    HRESULT Process(std::span<const uint8_t> in, std::vector<uint8_t>& pcm) override {
        return decoder_.Decode(in, pcm, trim_);
    }
    HRESULT Drain(std::vector<uint8_t>& pcm) override { return decoder_.Finish(pcm); }
    void Restart() override { decoder_.Reset(); }

    const bool mpegOnly_;
    AudioDecoding decoder_; // under receiveLock_
    AudioTrim trim_;        // of the sample in Receive
};

class AudioDecoder final : public AudioDecoderFilter {
public:
    AudioDecoder(IUnknown* outer, HRESULT*)
        : AudioDecoderFilter("Audio Decoder", outer, CLSID_AudioDecoder, false) {}
};

// Decodes just as AudioDecoder does; the flag makes CheckInputType refuse everything but MPEG
// layers 1 to 3.
class Mp3Decoder final : public AudioDecoderFilter {
public:
    Mp3Decoder(IUnknown* outer, HRESULT*)
        : AudioDecoderFilter("MPEG Layer-3 Decoder", outer, CLSID_Mp3DecoderLegacy, true) {}
};

// The input table names each coded type as the splitters do (codec_mapping.h).
std::vector<PinTypeEntry> InputTypes(std::initializer_list<AVCodecID> codecs) {
    std::vector<PinTypeEntry> types;
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return types; // out of memory at load: the decoder then takes nothing, never crashes
    for (AVCodecID id : codecs) {
        // One parameters object serves every id. The other fields keep the allocator's defaults,
        // so the subtype follows from the codec id alone.
        par->codec_id = id;
        MediaType mt = AudioMediaTypeFromCodec(*par);
        PinTypeEntry e{MEDIATYPE_Audio, mt->subtype};
        bool seen = false;
        for (const PinTypeEntry& t : types)
            seen = seen || t.sub == e.sub;
        // Codecs may share a subtype; it is listed once, at the place of the first codec that has
        // it.
        if (!seen)
            types.push_back(e);
    }
    avcodec_parameters_free(&par);
    return types;
}

// Filled at load. Objects at namespace scope are initialised in the order they stand in the file,
// so both input tables must stay above the pin arrays that use them.
const std::vector<PinTypeEntry> kDecoderInputTypes = InputTypes({
    AV_CODEC_ID_MP1,           AV_CODEC_ID_MP2,          AV_CODEC_ID_MP3,
    AV_CODEC_ID_AC3,           AV_CODEC_ID_EAC3,         AV_CODEC_ID_DTS,
    AV_CODEC_ID_AAC,           AV_CODEC_ID_AAC_LATM,     AV_CODEC_ID_VORBIS,
    AV_CODEC_ID_OPUS,          AV_CODEC_ID_FLAC,         AV_CODEC_ID_ALAC,
    AV_CODEC_ID_WMAV1,         AV_CODEC_ID_WMAV2,        AV_CODEC_ID_WMAPRO,
    AV_CODEC_ID_WMALOSSLESS,   AV_CODEC_ID_WMAVOICE,     AV_CODEC_ID_ADPCM_MS,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_ADPCM_IMA_DK3,
    AV_CODEC_ID_ADPCM_IMA_DK4, AV_CODEC_ID_ADPCM_YAMAHA, AV_CODEC_ID_ADPCM_G726,
    AV_CODEC_ID_ADPCM_G722,    AV_CODEC_ID_ADPCM_SWF,    AV_CODEC_ID_ADPCM_CT,
    AV_CODEC_ID_GSM_MS,        AV_CODEC_ID_TRUESPEECH,   AV_CODEC_ID_PCM_ALAW,
    AV_CODEC_ID_PCM_MULAW,     AV_CODEC_ID_PCM_F32LE,    AV_CODEC_ID_PCM_F64LE,
    AV_CODEC_ID_PCM_F32BE,     AV_CODEC_ID_PCM_F64BE,    AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_S24BE,     AV_CODEC_ID_PCM_S32BE,    AV_CODEC_ID_PCM_S8,
    AV_CODEC_ID_PCM_U16LE,     AV_CODEC_ID_PCM_U16BE,    AV_CODEC_ID_PCM_DVD,
    AV_CODEC_ID_PCM_BLURAY,    AV_CODEC_ID_MP3ADU,
});
const std::vector<PinTypeEntry> kMp3InputTypes =
    InputTypes({AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1});
constexpr PinTypeEntry kPcmTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};

const PinDescriptor kDecoderPins[] = {
    {"XForm In", PINDIR_INPUT, kDecoderInputTypes},
    {"XForm Out", PINDIR_OUTPUT, kPcmTypes},
};
const PinDescriptor kMp3Pins[] = {
    {"XForm In", PINDIR_INPUT, kMp3InputTypes},
    {"XForm Out", PINDIR_OUTPUT, kPcmTypes},
};

} // namespace

// MERIT_NORMAL makes this filter a candidate when the graph looks for a decoder by itself.
const FilterDescriptor kAudioDecoderDescriptor = {
    CLSID_AudioDecoder, "Audio Decoder", CLSID_LegacyAmFilterCategory,
    MERIT_NORMAL,       kDecoderPins,    &CreateSystemFilter<AudioDecoder>,
};

// Found by its friendly name; intelligent connection takes the general decoder instead.
const FilterDescriptor kMp3DecoderDescriptor = {
    CLSID_Mp3DecoderLegacy,
    "MPEG Layer-3 Decoder",
    CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE,
    kMp3Pins,
    &CreateSystemFilter<Mp3Decoder>,
};
