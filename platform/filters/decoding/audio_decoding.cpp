#include "platform/filters/decoding/audio_decoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/com/error_reason.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/av_error.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/worker_pool.h"
#include "platform/filters/decoding/chunk_decoding.h"
#include "platform/filters/decoding/pcm_converter.h"

namespace {

constinit DebugCategory kLog("decoder");

const char* CodecName(int id) {
    return avcodec_get_name(AVCodecID(id));
}

// Codecs whose streams may arrive cut anywhere (elementary streams out of program streams):
// a parser finds the frames.
bool NeedsParser(int id) {
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_DTS:
        return true;
    default:
        return false;
    }
}

bool IsPlainPcm(const AM_MEDIA_TYPE& mt) {
    auto wfx = WaveFormatOf(mt);
    return mt.subtype == MEDIASUBTYPE_PCM || (wfx && wfx->wFormatTag == WAVE_FORMAT_PCM);
}
} // namespace

AudioDecoding::AudioDecoding() = default;
AudioDecoding::~AudioDecoding() {
    Close();
}

int AudioDecoding::DecodableCodec(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx)
        return AV_CODEC_ID_NONE;
    if (IsPlainPcm(mt) || !WaveFormatOf(mt))
        return AV_CODEC_ID_NONE;
    int id = CodecIdFromMediaType(mt);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(AVCodecID(id)))
        return AV_CODEC_ID_NONE;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(AVCodecID(id));
    if (!desc || desc->type != AVMEDIA_TYPE_AUDIO)
        return AV_CODEC_ID_NONE;
    return id;
}

bool AudioDecoding::Open(const AM_MEDIA_TYPE& mt, unsigned threads) {
    Close();
    int id = DecodableCodec(mt);
    if (id == AV_CODEC_ID_NONE)
        return false;
    par_ = avcodec_parameters_alloc();
    if (!par_) {
        OutOfMemory();
        return false;
    }
    bool ok = CodecParametersFromMediaType(mt, *par_);
    if (!ok)
        FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED,
                 "%s: the stream's format block does not describe it", CodecName(id));
    if (ok) {
        if (threads)
            ownPool_ = WorkerPool::ForBudget(threads);
        chunks_ = ChunkDecoding::Create(*par_, ownPool_ ? *ownPool_ : WorkerPool::Shared());
        // Frame threads give the same samples as one thread (the command line uses them too);
        // a chunked stream is decoded by the chunks' decoders, this one only describes it.
        threadCount_ = chunks_ ? 1 : int(threads ? threads : ProcessThreadBudget());
        ctx_ = NewContext();
        ok = ctx_ != nullptr;
    }
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (ok && (!pkt_ || !frame_)) {
        OutOfMemory();
        ok = false;
    }
    if (!ok) {
        Close();
        return false;
    }
    if (NeedsParser(id))
        parser_ = av_parser_init(id);

    auto wfx = WaveFormatOf(mt);
    native_.rate = ctx_->sample_rate > 0 ? uint32_t(ctx_->sample_rate) : wfx->nSamplesPerSec;
    int channels = ctx_->ch_layout.nb_channels > 0 ? ctx_->ch_layout.nb_channels : wfx->nChannels;
    native_.channels = uint16_t(std::clamp(channels, 1, 8));
    native_.bits = 16;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(AVCodecID(id));
    bool lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS);
    bool floating = ctx_->sample_fmt == AV_SAMPLE_FMT_FLT ||
                    ctx_->sample_fmt == AV_SAMPLE_FMT_FLTP ||
                    ctx_->sample_fmt == AV_SAMPLE_FMT_DBL || ctx_->sample_fmt == AV_SAMPLE_FMT_DBLP;
    int depth = ctx_->bits_per_raw_sample > 0 ? ctx_->bits_per_raw_sample : wfx->wBitsPerSample;
    if (lossless && !floating && (depth == 24 || depth == 32))
        native_.bits = uint16_t(depth);
    if (native_.rate == 0) {
        FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "%s: the stream names no sample rate",
                 CodecName(id));
        Close();
        return false;
    }
    floatSource_ = id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F32BE ||
                   id == AV_CODEC_ID_PCM_F64LE || id == AV_CODEC_ID_PCM_F64BE;
    // The speakers: as an extensible input type names them (none where it names none); for a
    // coded stream, as its decoder lays the frames out, unless the container says otherwise
    // (SetSourceSpeakers). PCM in the plain form names none.
    nativeLayout_ = {};
    maskFromType_ = SampleTagOf({mt.pbFormat, mt.cbFormat}) != wfx->wFormatTag;
    const bool pcm = floatSource_ || id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S24LE ||
                     id == AV_CODEC_ID_PCM_S32LE || id == AV_CODEC_ID_PCM_U8;
    if (maskFromType_)
        nativeLayout_.channelMask = ChannelMaskOf({mt.pbFormat, mt.cbFormat});
    else if (!pcm && ctx_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        SetSourceSpeakers(ctx_->ch_layout.u.mask);
    return SetOutputFormat(native_);
}

void AudioDecoding::SetSourceSpeakers(uint64_t mask) {
    // A layout of as many speakers as channels, all of them ones the format can name.
    if (ctx_ && !maskFromType_ && std::popcount(mask) == int(native_.channels) && !(mask >> 18))
        nativeLayout_.channelMask = uint32_t(mask);
}

std::optional<std::pair<PcmFormat, PcmLayout>> AudioDecoding::OwnFormat() const {
    if (!ctx_)
        return std::nullopt;
    PcmFormat own = native_;
    PcmLayout layout = nativeLayout_;
    layout.floating = floatSource_;
    if (floatSource_)
        own.bits = 32;
    if (!NeedsExtensibleForm(own, layout))
        return std::nullopt;
    return std::pair{own, layout};
}

AVCodecContext* AudioDecoding::NewContext() const {
    const AVCodec* codec = avcodec_find_decoder(par_->codec_id);
    if (!codec) {
        FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "no %s decoder", CodecName(par_->codec_id));
        return nullptr;
    }
    auto open = [&](int threads) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        if (!ctx) {
            OutOfMemory();
            return ctx;
        }
        ctx->thread_count = threads;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        int rc = avcodec_parameters_to_context(ctx, par_);
        if (rc >= 0)
            rc = avcodec_open2(ctx, codec, nullptr);
        if (rc < 0) {
            FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "%s decoder: avcodec_open2: %s", codec->name,
                     LibavErrorText(rc).c_str());
            avcodec_free_context(&ctx);
        }
        return ctx;
    };
    AVCodecContext* ctx = open(threadCount_);
    // A decoder whose threads the system refuses (a process limit) does not open: on one thread
    // it does, to the same samples.
    if (!ctx && threadCount_ > 1) {
        ctx = open(1);
        if (ctx)
            ClearErrorReason();
    }
    return ctx;
}

void AudioDecoding::Close() {
    chunks_.reset();
    ownPool_.reset();
    avcodec_parameters_free(&par_);
    if (parser_) {
        av_parser_close(parser_);
        parser_ = nullptr;
    }
    avcodec_free_context(&ctx_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    swr_free(&swr_);
    swrFormat_ = -1;
}

bool AudioDecoding::SetOutputFormat(const PcmFormat& format, const PcmLayout& layout) {
    if (!IsPlayablePcm(format) || (layout.floating && format.bits != 32))
        return false;
    output_ = format;
    outputLayout_ = layout;
    outSampleFormat_ = layout.floating ? AV_SAMPLE_FMT_FLT : SampleFormatForBits(format.bits);
    swr_free(&swr_);
    swrFormat_ = -1;
    return true;
}

HRESULT AudioDecoding::Decode(std::span<const uint8_t> data, std::vector<uint8_t>& pcm,
                              const AudioTrim& trim) {
    if (!ctx_ || data.empty() || !failure_.empty())
        return Outcome();
    if (!parser_) {
        Send(data, trim, pcm);
        return Outcome();
    }
    // The start's priming goes on the first frame the input gives, the end's padding on the
    // last; an input that completes no frame passes its trim on to the next one.
    heldTrim_.skip += trim.skip;
    heldTrim_.discard = trim.discard ? trim.discard : heldTrim_.discard;
    heldTrim_.dropAll = heldTrim_.dropAll || trim.dropAll;
    parsed_.clear();
    while (!data.empty()) {
        uint8_t* out = nullptr;
        int outSize = 0;
        int used = av_parser_parse2(parser_, ctx_, &out, &outSize, data.data(), int(data.size()),
                                    AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        data = data.subspan(size_t(used));
        if (outSize > 0)
            parsed_.emplace_back(out, out + outSize);
        if (used == 0 && outSize == 0)
            break;
    }
    for (size_t i = 0; i < parsed_.size(); ++i)
        Send(parsed_[i],
             {i == 0 ? heldTrim_.skip : 0u, i + 1 == parsed_.size() ? heldTrim_.discard : 0u,
              heldTrim_.dropAll},
             pcm);
    if (!parsed_.empty())
        heldTrim_ = {};
    return Outcome();
}

void AudioDecoding::Send(std::span<const uint8_t> packet, const AudioTrim& trim,
                         std::vector<uint8_t>& pcm) {
    if (chunks_) {
        chunks_->Add(packet, trim, [&](const AVFrame* frame) { ConvertFrame(frame, pcm); });
        NoteChunkFailure();
        return;
    }
    // The packet is copied: the decoder may keep it beyond this call.
    if (av_new_packet(pkt_, int(packet.size())) < 0) {
        Lose(OutOfMemory());
        return;
    }
    std::memcpy(pkt_->data, packet.data(), packet.size());
    SendTrimmed(trim, pcm);
    av_packet_unref(pkt_);
}

void AudioDecoding::SendTrimmed(const AudioTrim& trim, std::vector<uint8_t>& pcm) {
    // Frame threads apply a packet's trim to whichever frame comes out next: a trimmed packet
    // is decoded alone, with the frames before it and its own drained, and its end cut here
    // (libavcodec reads that one only while the packet is the latest). The codecs that decode
    // frames in parallel (lossless ones) lose nothing by the flush.
    const bool alone = trim.Any() && (ctx_->active_thread_type & FF_THREAD_FRAME);
    AudioTrim marked = trim;
    if (alone)
        marked.discard = 0;
    if (!MarkPacketTrim(pkt_, marked)) {
        Lose(OutOfMemory());
        return;
    }
    if (alone)
        DrainFrames(pcm);
    SendPacket(pkt_, pcm);
    if (alone) {
        tailCut_ = trim.discard;
        DrainFrames(pcm);
        tailCut_ = 0;
    }
}

HRESULT AudioDecoding::Finish(std::vector<uint8_t>& pcm) {
    if (!ctx_)
        return Outcome();
    if (parser_) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser_, ctx_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                         0);
        if (outSize > 0)
            Send({out, size_t(outSize)}, heldTrim_, pcm);
    }
    if (chunks_) {
        chunks_->Finish([&](const AVFrame* frame) { ConvertFrame(frame, pcm); });
        NoteChunkFailure();
    } else if (avcodec_send_packet(ctx_, nullptr) >= 0)
        ReceiveFrames(pcm);
    FlushResampler(pcm);
    // Told after the end, until the next stream.
    std::string failed = std::move(failure_);
    const HRESULT lost = lost_;
    Reset();
    failure_ = std::move(failed);
    lost_ = lost;
    return Outcome();
}

void AudioDecoding::DrainFrames(std::vector<uint8_t>& pcm) {
    if (avcodec_send_packet(ctx_, nullptr) >= 0)
        ReceiveFrames(pcm);
    avcodec_flush_buffers(ctx_);
}

void AudioDecoding::Reset() {
    failure_.clear();
    lost_ = S_OK;
    if (!ctx_)
        return;
    // The stream after a seek starts on a new decoder, as the chunks do: a flushed one keeps
    // some of the stream before (the MP3 decoder its reservoir's bookkeeping). A chunked stream's
    // own decoder only describes it.
    if (chunks_) {
        chunks_->Reset();
    } else if (AVCodecContext* fresh = NewContext()) {
        avcodec_free_context(&ctx_);
        ctx_ = fresh;
    } else {
        avcodec_flush_buffers(ctx_);
    }
    if (parser_) {
        av_parser_close(parser_);
        parser_ = av_parser_init(ctx_->codec_id);
    }
    swr_free(&swr_);
    swrFormat_ = -1;
    heldTrim_ = {};
}

const std::string& AudioDecoding::Failure() const {
    return failure_;
}

void AudioDecoding::SendPacket(AVPacket* pkt, std::vector<uint8_t>& pcm) {
    int rc = avcodec_send_packet(ctx_, pkt);
    if (rc == AVERROR(EAGAIN)) { // the decoder wants its frames taken first
        ReceiveFrames(pcm);
        avcodec_send_packet(ctx_, pkt);
    }
    // A packet the decoder refuses (damaged data) is dropped; the frames before it stand.
    ReceiveFrames(pcm);
}

void AudioDecoding::ReceiveFrames(std::vector<uint8_t>& pcm) {
    ReceiveDecodedFrames(ctx_, frame_, [&](AVFrame* frame) {
        if (tailCut_ && tailCut_ <= uint32_t(frame->nb_samples)) // as libavcodec cuts it
            frame->nb_samples -= int(tailCut_);
        ConvertFrame(frame, pcm);
    });
}

void AudioDecoding::ConvertFrame(const AVFrame* frame, std::vector<uint8_t>& pcm) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
        return;
    uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (!swr_ || swrFormat_ != frame->format || swrRate_ != frame->sample_rate ||
        swrChannels_ != frame->ch_layout.nb_channels || swrMask_ != mask) {
        // The stream's format changed (or this is its first frame): what the old resampler
        // holds is delivered before the new one starts.
        FlushResampler(pcm);
        swr_free(&swr_);
        AVChannelLayout inLayout{}; // zeroed: the copy frees what its target held
        if (mask)
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        else
            av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
        // The speakers the output names; else, for as many channels, the source's own order
        // (no remix of side to back channels); else the default for the count.
        AVChannelLayout outLayout{};
        if (outputLayout_.channelMask &&
            std::popcount(outputLayout_.channelMask) == int(output_.channels))
            av_channel_layout_from_mask(&outLayout, outputLayout_.channelMask);
        else if (inLayout.nb_channels == int(output_.channels))
            av_channel_layout_copy(&outLayout, &inLayout);
        else
            av_channel_layout_default(&outLayout, output_.channels);
        int rc = swr_alloc_set_opts2(&swr_, &outLayout, AVSampleFormat(outSampleFormat_),
                                     int(output_.rate), &inLayout, AVSampleFormat(frame->format),
                                     frame->sample_rate, 0, nullptr);
        // Mono and stereo meet at full level, as in PcmConverter.
        if (rc >= 0 && frame->ch_layout.nb_channels == 1 && output_.channels == 2) {
            const double matrix[2] = {1.0, 1.0};
            swr_set_matrix(swr_, matrix, 1);
        } else if (rc >= 0 && frame->ch_layout.nb_channels == 2 && output_.channels == 1) {
            const double matrix[2] = {0.5, 0.5};
            swr_set_matrix(swr_, matrix, 2);
        }
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&inLayout);
        if (rc >= 0)
            rc = swr_init(swr_);
        if (rc < 0) {
            swr_free(&swr_);
            swrFormat_ = -1;
            Lose(FailWith(kLog, E_FAIL, "no resampler from %s %d Hz %d ch to %u Hz %u ch: %s",
                          av_get_sample_fmt_name(AVSampleFormat(frame->format)), frame->sample_rate,
                          frame->ch_layout.nb_channels, output_.rate, unsigned{output_.channels},
                          LibavErrorText(rc).c_str()));
            return;
        }
        swrFormat_ = frame->format;
        swrRate_ = frame->sample_rate;
        swrChannels_ = frame->ch_layout.nb_channels;
        swrMask_ = mask;
    }
    Resample(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, pcm);
}

void AudioDecoding::FlushResampler(std::vector<uint8_t>& pcm) {
    if (swr_)
        Resample(nullptr, 0, pcm);
}

void AudioDecoding::Resample(const uint8_t** in, int count, std::vector<uint8_t>& pcm) {
    int capacity = swr_get_out_samples(swr_, count);
    if (capacity <= 0)
        return;
    int sampleBytes = av_get_bytes_per_sample(AVSampleFormat(outSampleFormat_));
    const size_t room = size_t(capacity) * output_.channels * sampleBytes;
    if (output_.bits == 24) { // converted as 32 bits, then packed
        converted_.resize(room);
        uint8_t* dst = converted_.data();
        int got = swr_convert(swr_, &dst, capacity, in, count);
        if (got > 0)
            Pack24(converted_.data(), size_t(got) * output_.channels, pcm);
        else if (got < 0)
            LoseResample(got);
        return;
    }
    // Straight into the output: one copy fewer than through a buffer of our own.
    const size_t at = pcm.size();
    pcm.resize(at + room);
    uint8_t* dst = pcm.data() + at;
    int got = swr_convert(swr_, &dst, capacity, in, count);
    pcm.resize(at + size_t(std::max(got, 0)) * output_.channels * sampleBytes);
    if (got < 0)
        LoseResample(got);
}

HRESULT AudioDecoding::OutOfMemory() const {
    return FailWith(kLog, E_OUTOFMEMORY, "%s decoder: out of memory",
                    par_ ? CodecName(par_->codec_id) : "audio");
}

void AudioDecoding::Lose(HRESULT hr) {
    if (!failure_.empty())
        return;
    lost_ = hr;
    failure_ = ErrorReason().empty() ? TakeErrorReasonOr(hr) : ErrorReason();
}

void AudioDecoding::NoteChunkFailure() {
    if (failure_.empty() && !chunks_->Failure().empty())
        Lose(FailWith(kLog, E_FAIL, "%s", chunks_->Failure().c_str()));
}

HRESULT AudioDecoding::Outcome() const {
    if (failure_.empty())
        return S_OK;
    SetErrorReason(failure_);
    return lost_;
}

void AudioDecoding::LoseResample(int rc) {
    Lose(FailWith(kLog, E_FAIL, "swr_convert: %s", LibavErrorText(rc).c_str()));
}
