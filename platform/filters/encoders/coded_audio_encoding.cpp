/*
 * Turns PCM blocks of any size into the fixed frames a libavcodec encoder wants and hands each
 * coded packet to `emit`. Open prepares the encoder and the leading silence, Encode collects
 * samples in `pending` and sends every full frame, and Finish sends the short remainder and
 * empties the encoder. The first error stays in `failed` and stops all further encoding until Open
 * succeeds again.
 */
#include "platform/filters/encoders/coded_audio_encoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>

#include "platform/dshow/errors.h"

namespace {

// The first of the encoder's sample formats this file converts to.
AVSampleFormat ChooseFormat(const AVCodec* codec) {
    // Either float layout will do, since Send writes both. An encoder that lists neither gives
    // AV_SAMPLE_FMT_NONE, which Open refuses.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP)
            return *f;
    return AV_SAMPLE_FMT_NONE;
}

// Reads one little-endian sample as a float from -1 up to just below 1. The 24-bit value is placed
// in the top of 32 bits so that its sign bit falls into place: bytes 00 00 40 become 0x40000000,
// and divided by 2^31 that is 0.5.
float SampleAt(const uint8_t* p, uint16_t bits) {
    if (bits == 16)
        return float(int16_t(uint16_t(p[0] | p[1] << 8))) / 32768.0f;
    const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    return float(v) / 2147483648.0f;
}

} // namespace

struct CodedAudioEncoding::State {
    CodedAudioConfig config;
    Emit emit;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Bytes of one sample across all channels, such as 6 for 24-bit stereo.
    size_t sampleFrameBytes = 0;
    int frameSize = 0;
    std::vector<uint8_t> pending; // PCM of the frame being filled
    int64_t nextPts = 0;          // of the next frame's first sample
    HRESULT failed = S_OK;

    ~State() {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Emits every packet that is ready. The span given to `emit` is valid only during the call,
    // because the packet is unreferenced right after it.
    HRESULT Drain() {
        for (;;) {
            const int err = avcodec_receive_packet(ctx, packet);
            // EAGAIN means the encoder wants more input and EOF that it has been emptied; both are
            // normal ends.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return S_OK;
            if (err < 0)
                return E_FAIL;
            uint32_t discard = 0;
            size_t sideSize = 0;
            // The side data holds two little-endian 32-bit counts, samples to skip at the start
            // and samples to discard at the end; only the second is passed on.
            if (const uint8_t* side =
                    av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
                side && sideSize >= 8)
                discard = AV_RL32(side + 4);
            HRESULT hr = packet->size > 0 ? emit({packet->data, size_t(packet->size)}, packet->pts,
                                                 packet->duration, discard)
                                          : S_OK;
            // Released before the result is checked, so a failing `emit` does not leave the packet
            // referenced.
            av_packet_unref(packet);
            if (FAILED(hr))
                return hr;
        }
    }

    // Sends `count` sample frames of pending (or silence when `pcm` is null).
    HRESULT Send(const uint8_t* pcm, int count) {
        // Each call takes a new buffer, since the encoder may still hold a reference to the last
        // one. Format, sample count and layout must be set before av_frame_get_buffer, which sizes
        // the buffer from them.
        av_frame_unref(frame);
        frame->format = ctx->sample_fmt;
        frame->nb_samples = count;
        frame->sample_rate = ctx->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0)
            return E_OUTOFMEMORY;
        const int channels = config.channels;
        const bool planar = ctx->sample_fmt == AV_SAMPLE_FMT_FLTP;
        const size_t step = config.bits / 8u;
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) {
                const float v =
                    pcm ? SampleAt(pcm + (size_t(i) * channels + size_t(c)) * step, config.bits)
                        : 0.0f;
                // Planar audio has one plane per channel; interleaved audio has one plane in which
                // the right sample of stereo frame 10 is at index 21.
                if (planar)
                    reinterpret_cast<float*>(frame->extended_data[c])[i] = v;
                else
                    reinterpret_cast<float*>(frame->data[0])[size_t(i) * channels + size_t(c)] = v;
            }
        frame->pts = nextPts;
        nextPts += count;
        if (avcodec_send_frame(ctx, frame) < 0)
            return E_FAIL;
        // Emptying the encoder after every frame leaves it ready to accept the next one.
        return Drain();
    }
};

CodedAudioEncoding::CodedAudioEncoding(const CodedAudioConfig& config, Emit emit)
    : s_(std::make_unique<State>()) {
    s_->config = config;
    s_->emit = std::move(emit);
}

CodedAudioEncoding::~CodedAudioEncoding() = default;

bool CodedAudioEncoding::Open() {
    State& s = *s_;
    const AVCodec* codec = avcodec_find_encoder_by_name(s.config.codec.c_str());
    const AVSampleFormat format = codec ? ChooseFormat(codec) : AV_SAMPLE_FMT_NONE;
    if (format == AV_SAMPLE_FMT_NONE || (s.config.bits != 16 && s.config.bits != 24) ||
        s.config.channels < 1)
        return false;
    // A repeated Open needs a new context, while the frame and packet are reused.
    avcodec_free_context(&s.ctx);
    s.ctx = avcodec_alloc_context3(codec);
    s.frame = s.frame ? s.frame : av_frame_alloc();
    s.packet = s.packet ? s.packet : av_packet_alloc();
    if (!s.ctx || !s.frame || !s.packet)
        return false;
    s.ctx->sample_rate = int(s.config.rate);
    av_channel_layout_default(&s.ctx->ch_layout, s.config.channels);
    s.ctx->sample_fmt = format;
    s.ctx->bit_rate = s.config.bitRate;
    s.ctx->time_base = AVRational{1, int(s.config.rate)};
    // The same bytes on every machine: no encoder name or version in the stream.
    s.ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    s.ctx->thread_count = 1;
    if (avcodec_open2(s.ctx, codec, nullptr) < 0) {
        avcodec_free_context(&s.ctx);
        return false;
    }
    s.sampleFrameBytes = size_t(s.config.bits / 8) * s.config.channels;
    // A frame size of zero means the encoder takes any number of samples, so 1024 is used.
    s.frameSize = s.ctx->frame_size > 0 ? s.ctx->frame_size : 1024;
    s.pending.clear();
    // Starting below zero puts the first source sample at time 0, after the silence.
    s.nextPts = -int64_t(s.config.leadIn);
    s.failed = S_OK;
    // The silence ahead of the source, in whole frames and the rest.
    for (uint32_t left = s.config.leadIn; left > 0 && SUCCEEDED(s.failed);) {
        const int n = int(std::min<uint32_t>(left, uint32_t(s.frameSize)));
        // A remainder shorter than a frame waits in `pending` for the source to fill it. With
        // frames of 1024, a lead of 2500 sends two silent frames and leaves 452 samples of zeros.
        if (n < s.frameSize) {
            s.pending.assign(size_t(n) * s.sampleFrameBytes, 0);
            break;
        }
        s.failed = s.Send(nullptr, n);
        left -= uint32_t(n);
    }
    return SUCCEEDED(s.failed);
}

bool CodedAudioEncoding::CopyParameters(AVCodecParameters* par) const {
    return s_->ctx && par && avcodec_parameters_from_context(par, s_->ctx) >= 0;
}

int64_t CodedAudioEncoding::Priming() const {
    return s_->ctx ? s_->ctx->initial_padding : 0;
}

HRESULT CodedAudioEncoding::Encode(std::span<const uint8_t> pcm) {
    State& s = *s_;
    if (!s.ctx)
        return VFW_E_WRONG_STATE;
    const size_t frameBytes = size_t(s.frameSize) * s.sampleFrameBytes;
    while (!pcm.empty() && SUCCEEDED(s.failed)) {
        // Full frames skip the copy, but only while nothing is pending; otherwise they would
        // overtake earlier samples.
        if (s.pending.empty() && pcm.size() >= frameBytes) {
            s.failed = s.Send(pcm.data(), s.frameSize);
            pcm = pcm.subspan(frameBytes);
            continue;
        }
        // Tops up the frame being filled. Because this counts bytes, a sample frame split between
        // two calls is joined again.
        const size_t n = std::min(pcm.size(), frameBytes - s.pending.size());
        s.pending.insert(s.pending.end(), pcm.begin(), pcm.begin() + long(n));
        pcm = pcm.subspan(n);
        if (s.pending.size() == frameBytes) {
            s.failed = s.Send(s.pending.data(), s.frameSize);
            s.pending.clear();
        }
    }
    return s.failed;
}

HRESULT CodedAudioEncoding::Finish() {
    State& s = *s_;
    if (!s.ctx)
        return VFW_E_WRONG_STATE;
    // The last frame may be shorter than frameSize; bytes that do not make a whole sample frame
    // are dropped.
    const int rest = int(s.pending.size() / s.sampleFrameBytes);
    if (SUCCEEDED(s.failed) && rest > 0)
        s.failed = s.Send(s.pending.data(), rest);
    s.pending.clear();
    // A null frame starts draining, and Drain then runs to the end of the stream. The encoder
    // takes no more input after that, so another stream needs Open first.
    if (SUCCEEDED(s.failed))
        s.failed = avcodec_send_frame(s.ctx, nullptr) < 0 ? E_FAIL : s.Drain();
    return s.failed;
}
