#include "platform/filters/encoders/wma_chunk_encoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/com/error_reason.h"
#include "platform/filters/common/worker_pool.h"

namespace {

// What a chunk's encoder is opened with.
struct Settings {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int rate = 0, format = 0, flags = 0, frameSize = 0, channels = 0;
    int64_t bitRate = 0;
    AVRational timeBase{1, 1};
    AVChannelLayout layout{};
};

// Samples a channel, planar float, left uninitialised until written: the stream's samples are
// written once, where they are coded from.
struct Planes {
    std::vector<std::unique_ptr<float[]>> data;
    size_t capacity = 0; // samples a channel

    // Room for `samples`, keeping the first `keep`.
    void Ensure(size_t samples, int channels, size_t keep) {
        if (data.size() == size_t(channels) && samples <= capacity)
            return;
        const size_t grown = std::max(samples, capacity * 2);
        std::vector<std::unique_ptr<float[]>> more;
        for (int c = 0; c < channels; ++c) {
            more.emplace_back(new float[grown]);
            if (c < int(data.size()) && keep > 0)
                std::memcpy(more.back().get(), data[size_t(c)].get(), keep * sizeof(float));
        }
        data = std::move(more);
        capacity = grown;
    }
};

// One chunk: its frames, led by the frame before it (or not).
struct ChunkIn {
    Planes planes;
    int frames = 0; // the lead included
    bool led = false;
    int64_t firstPts = 0; // of the chunk's first frame of its own
    bool last = false;
};

struct ChunkOut {
    HRESULT hr = S_OK;
    std::string reason;
    std::vector<WmaChunkEncoding::Packet> packets;
    Planes spare; // the chunk's buffer, for another chunk
};

// Takes every packet the encoder has ready; those before `from` (the lead's) are dropped.
int TakePackets(AVCodecContext* ctx, AVPacket* packet, int64_t from, ChunkOut& out) {
    for (;;) {
        const int r = avcodec_receive_packet(ctx, packet);
        if (r < 0)
            return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? 0 : r;
        if (packet->pts >= from)
            out.packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                                   packet->pts, packet->duration, packet->flags});
        av_packet_unref(packet);
    }
}

ChunkOut CodeChunk(const Settings& settings, ChunkIn& in) {
    ChunkOut out;
    const AVCodec* codec = avcodec_find_encoder(settings.codec);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int r = ctx && frame && packet ? 0 : AVERROR(ENOMEM);
    if (r == 0) {
        ctx->sample_rate = settings.rate;
        ctx->sample_fmt = AVSampleFormat(settings.format);
        ctx->bit_rate = settings.bitRate;
        ctx->time_base = settings.timeBase;
        ctx->flags = settings.flags;
        r = av_channel_layout_copy(&ctx->ch_layout, &settings.layout);
    }
    if (r == 0 && (avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size != settings.frameSize))
        r = AVERROR_EXTERNAL;
    // The lead's packet stands for the time before the chunk's first frame.
    const int64_t from = ctx ? in.firstPts - ctx->initial_padding : 0;
    const int64_t leadPts = in.firstPts - (in.led ? settings.frameSize : 0);
    const size_t size = size_t(settings.frameSize);
    for (int f = 0; f < in.frames && r >= 0; ++f) {
        av_frame_unref(frame);
        frame->nb_samples = settings.frameSize;
        frame->format = settings.format;
        frame->sample_rate = settings.rate;
        r = av_channel_layout_copy(&frame->ch_layout, &settings.layout);
        if (r >= 0)
            r = av_frame_get_buffer(frame, 0);
        for (int c = 0; c < settings.channels && r >= 0; ++c)
            std::memcpy(frame->data[c], in.planes.data[size_t(c)].get() + size_t(f) * size,
                        sizeof(float) * size);
        frame->pts = leadPts + int64_t(f) * settings.frameSize;
        if (r >= 0)
            r = avcodec_send_frame(ctx, frame);
        if (r >= 0)
            r = TakePackets(ctx, packet, from, out);
    }
    if (r >= 0 && in.last && (r = avcodec_send_frame(ctx, nullptr)) >= 0)
        r = TakePackets(ctx, packet, from, out);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (r < 0) {
        out.hr = r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
        out.reason = r == AVERROR_EXTERNAL ? "a chunk's WMA encoder does not open"
                                           : "a chunk's WMA encoder fails";
    }
    out.spare = std::move(in.planes);
    return out;
}

} // namespace

struct WmaChunkEncoding::State {
    explicit State(WorkerPool& pool) : jobs(pool) {}

    Settings settings;
    size_t chunkSamples = 0; // a chunk's own frames, in samples a channel
    OrderedJobs<ChunkOut> jobs;
    ChunkIn filling; // the chunk being filled; `fill` samples a channel in it
    size_t fill = 0;
    std::vector<float*> room; // Reserve's planes
    std::vector<Planes> spares;
    HRESULT failed = S_OK;
    std::string reason;

    size_t MostHeld() const { return jobs.Pool().Workers() + 2; }
    size_t Lead() const { return filling.led ? size_t(settings.frameSize) : 0; }

    // A buffer for the next chunk, holding at least `samples`.
    Planes Spare(size_t samples) {
        Planes planes;
        if (!spares.empty()) {
            planes = std::move(spares.back());
            spares.pop_back();
        }
        planes.Ensure(samples, settings.channels, 0);
        return planes;
    }

    // The whole chunk goes out; what came past it, after its last frame as the next one's lead,
    // starts the next.
    void SubmitWhole() {
        const size_t frame = size_t(settings.frameSize);
        const size_t end = Lead() + chunkSamples;
        const size_t rest = fill - end;
        ChunkIn next;
        next.planes = Spare(std::max(frame + rest, frame + chunkSamples + frame));
        for (int c = 0; c < settings.channels; ++c) {
            const float* from = filling.planes.data[size_t(c)].get();
            float* to = next.planes.data[size_t(c)].get();
            std::memcpy(to, from + end - frame, frame * sizeof(float));
            std::memcpy(to + frame, from + end, rest * sizeof(float));
        }
        next.led = true;
        next.firstPts = filling.firstPts + int64_t(chunkSamples);
        filling.frames = int((end) / frame);
        Submit(false);
        filling = std::move(next);
        fill = frame + rest;
    }

    void Submit(bool last) {
        filling.last = last;
        auto in = std::make_shared<ChunkIn>(std::move(filling));
        filling = ChunkIn{};
        jobs.Submit([settings = settings, in] { return CodeChunk(settings, *in); });
    }

    // Hands on the chunks that are done, and waits for the oldest while more than `most` are
    // held.
    HRESULT Deliver(size_t most, const Emit& emit) {
        while (SUCCEEDED(failed) && jobs.Pending() > 0 &&
               (jobs.Pending() > most || jobs.FrontDone())) {
            ChunkOut done = jobs.TakeFront();
            spares.push_back(std::move(done.spare));
            if (FAILED(done.hr)) {
                failed = done.hr;
                reason = done.reason;
                break;
            }
            for (const Packet& p : done.packets)
                if (FAILED(failed = emit(p)))
                    break;
        }
        if (FAILED(failed) && !reason.empty())
            SetErrorReason(reason);
        return failed;
    }
};

WmaChunkEncoding::WmaChunkEncoding(const AVCodecContext& settings, WorkerPool& pool,
                                   int64_t firstPts, int chunkFrames)
    : s_(std::make_unique<State>(pool)) {
    Settings& own = s_->settings;
    own.codec = settings.codec_id;
    own.rate = settings.sample_rate;
    own.format = settings.sample_fmt;
    own.flags = settings.flags;
    own.frameSize = std::max(settings.frame_size, 1);
    own.channels = settings.ch_layout.nb_channels;
    own.bitRate = settings.bit_rate;
    own.timeBase = settings.time_base;
    if (av_channel_layout_copy(&own.layout, &settings.ch_layout) < 0)
        s_->failed = E_OUTOFMEMORY;
    // An encoder that holds frames back would need its end in every chunk: such a one codes
    // the stream in one chunk, as one encoder.
    const bool delays = settings.codec && (settings.codec->capabilities & AV_CODEC_CAP_DELAY);
    const int64_t frames = delays ? INT_MAX : std::max(chunkFrames, 1);
    s_->chunkSamples = size_t(frames) * size_t(own.frameSize);
    s_->filling.firstPts = firstPts;
    // Room for a chunk and the samples of a resampler's call past it.
    s_->filling.planes = s_->Spare(std::min(s_->chunkSamples, size_t(1) << 20) + (1u << 16));
}

WmaChunkEncoding::~WmaChunkEncoding() {
    s_->jobs.Clear();
    av_channel_layout_uninit(&s_->settings.layout);
}

float* const* WmaChunkEncoding::Reserve(int samples) {
    State& s = *s_;
    s.filling.planes.Ensure(s.fill + size_t(std::max(samples, 0)), s.settings.channels, s.fill);
    s.room.clear();
    for (auto& plane : s.filling.planes.data)
        s.room.push_back(plane.get() + s.fill);
    return s.room.data();
}

HRESULT WmaChunkEncoding::Commit(int samples, const Emit& emit) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    s.fill += size_t(std::max(samples, 0));
    if (s.fill < s.Lead() + s.chunkSamples)
        return S_OK;
    while (s.fill >= s.Lead() + s.chunkSamples)
        s.SubmitWhole();
    return s.Deliver(s.MostHeld(), emit);
}

HRESULT WmaChunkEncoding::Finish(const Emit& emit) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    const size_t frame = size_t(s.settings.frameSize);
    if (const size_t partial = (s.fill - s.Lead()) % frame) {
        float* const* pad = Reserve(int(frame - partial));
        for (int c = 0; c < s.settings.channels; ++c)
            std::fill(pad[c], pad[c] + (frame - partial), 0.0f);
        s.fill += frame - partial;
    }
    if (s.fill > s.Lead()) {
        s.filling.frames = int(s.fill / frame);
        s.Submit(true);
    }
    s.fill = 0;
    return s.Deliver(0, emit);
}
