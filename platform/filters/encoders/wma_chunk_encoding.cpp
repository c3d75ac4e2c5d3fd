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
    int rate = 0, format = 0, flags = 0, frameSize = 0;
    int64_t bitRate = 0;
    AVRational timeBase{1, 1};
    AVChannelLayout layout{};
};

// One chunk: its frames' samples, channel after channel, led by the frame before it (or not).
struct ChunkIn {
    std::vector<std::vector<float>> planes;
    int frames = 0; // the lead included
    bool led = false;
    int64_t firstPts = 0; // of the chunk's first frame of its own
    bool last = false;
};

struct ChunkOut {
    HRESULT hr = S_OK;
    std::string reason;
    std::vector<WmaChunkEncoding::Packet> packets;
};

ChunkOut Fail(ChunkOut out, HRESULT hr, std::string reason) {
    out.hr = hr;
    out.reason = std::move(reason);
    return out;
}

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

ChunkOut CodeChunk(const Settings& settings, const ChunkIn& in) {
    ChunkOut out;
    const AVCodec* codec = avcodec_find_encoder(settings.codec);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto release = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    };
    if (!ctx || !frame || !packet) {
        release();
        return Fail(std::move(out), E_OUTOFMEMORY, "no memory for a chunk's encoder");
    }
    ctx->sample_rate = settings.rate;
    ctx->sample_fmt = AVSampleFormat(settings.format);
    ctx->bit_rate = settings.bitRate;
    ctx->time_base = settings.timeBase;
    ctx->flags = settings.flags;
    if (av_channel_layout_copy(&ctx->ch_layout, &settings.layout) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size != settings.frameSize) {
        release();
        return Fail(std::move(out), E_FAIL, "a chunk's WMA encoder does not open");
    }
    // The lead's packet stands for the time before the chunk's first frame.
    const int64_t from = in.firstPts - ctx->initial_padding;
    const int channels = settings.layout.nb_channels;
    const int64_t leadPts = in.firstPts - (in.led ? settings.frameSize : 0);
    int r = 0;
    for (int f = 0; f < in.frames && r >= 0; ++f) {
        av_frame_unref(frame);
        frame->nb_samples = settings.frameSize;
        frame->format = settings.format;
        frame->sample_rate = settings.rate;
        r = av_channel_layout_copy(&frame->ch_layout, &settings.layout);
        if (r >= 0)
            r = av_frame_get_buffer(frame, 0);
        for (int c = 0; c < channels && r >= 0; ++c)
            std::memcpy(frame->data[c],
                        in.planes[size_t(c)].data() + size_t(f) * settings.frameSize,
                        sizeof(float) * size_t(settings.frameSize));
        frame->pts = leadPts + int64_t(f) * settings.frameSize;
        if (r >= 0)
            r = avcodec_send_frame(ctx, frame);
        if (r >= 0)
            r = TakePackets(ctx, packet, from, out);
    }
    if (r >= 0 && in.last && (r = avcodec_send_frame(ctx, nullptr)) >= 0)
        r = TakePackets(ctx, packet, from, out);
    release();
    if (r < 0)
        return Fail(std::move(out), E_FAIL, "a chunk's WMA encoder fails");
    return out;
}

} // namespace

struct WmaChunkEncoding::State {
    State(WorkerPool& pool) : jobs(pool) {}

    Settings settings;
    int chunkFrames = kChunkFrames;
    OrderedJobs<ChunkOut> jobs;
    ChunkIn filling;              // the chunk being filled
    std::vector<float*> next;     // NextFrame's planes
    std::vector<float> lastFrame; // the last full chunk's last frame, channel after channel
    int64_t nextPts = 0;
    bool started = false;
    HRESULT failed = S_OK;
    std::string reason;

    size_t MostHeld() const { return jobs.Pool().Workers() + 2; }

    void StartChunk(int64_t pts) {
        const int channels = settings.layout.nb_channels;
        filling = ChunkIn{};
        filling.planes.assign(size_t(channels), {});
        // Room for the chunk, lead included, so that its frames are not moved as it fills.
        const size_t room = size_t(std::min(chunkFrames, 1 << 16) + 1) * size_t(settings.frameSize);
        for (auto& plane : filling.planes)
            plane.reserve(room);
        filling.firstPts = pts;
        if (!lastFrame.empty()) {
            filling.led = true;
            filling.frames = 1;
            for (int c = 0; c < channels; ++c)
                filling.planes[size_t(c)].assign(
                    lastFrame.begin() + ptrdiff_t(c) * settings.frameSize,
                    lastFrame.begin() + ptrdiff_t(c + 1) * settings.frameSize);
        }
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
                                   int chunkFrames)
    : s_(std::make_unique<State>(pool)) {
    Settings& own = s_->settings;
    own.codec = settings.codec_id;
    own.rate = settings.sample_rate;
    own.format = settings.sample_fmt;
    own.flags = settings.flags;
    own.frameSize = settings.frame_size;
    own.bitRate = settings.bit_rate;
    own.timeBase = settings.time_base;
    if (av_channel_layout_copy(&own.layout, &settings.ch_layout) < 0)
        s_->failed = E_OUTOFMEMORY;
    // An encoder that holds frames back would need its end in every chunk: such a one codes
    // the stream in one chunk, as one encoder.
    const bool delays = settings.codec && (settings.codec->capabilities & AV_CODEC_CAP_DELAY);
    s_->chunkFrames = delays ? INT_MAX : std::max(chunkFrames, 1);
}

WmaChunkEncoding::~WmaChunkEncoding() {
    s_->jobs.Clear();
    av_channel_layout_uninit(&s_->settings.layout);
}

float* const* WmaChunkEncoding::NextFrame() {
    State& s = *s_;
    if (!s.started) {
        s.started = true;
        s.StartChunk(0);
    }
    const size_t frame = size_t(s.settings.frameSize);
    const size_t at = size_t(s.filling.frames) * frame;
    s.next.clear();
    for (auto& plane : s.filling.planes) {
        plane.resize(at + frame);
        s.next.push_back(plane.data() + at);
    }
    return s.next.data();
}

HRESULT WmaChunkEncoding::Add(int64_t pts, const Emit& emit) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    const int channels = s.settings.layout.nb_channels;
    const size_t frame = size_t(s.settings.frameSize);
    if (s.filling.frames == (s.filling.led ? 1 : 0))
        s.filling.firstPts = pts;
    ++s.filling.frames;
    s.nextPts = pts + int64_t(frame);
    if (s.filling.frames - (s.filling.led ? 1 : 0) < s.chunkFrames)
        return S_OK;
    s.lastFrame.resize(size_t(channels) * frame);
    for (int c = 0; c < channels; ++c) {
        const float* last =
            s.filling.planes[size_t(c)].data() + size_t(s.filling.frames - 1) * frame;
        std::copy(last, last + frame, s.lastFrame.begin() + ptrdiff_t(c) * ptrdiff_t(frame));
    }
    s.Submit(false);
    s.StartChunk(s.nextPts);
    return s.Deliver(s.MostHeld(), emit);
}

HRESULT WmaChunkEncoding::Finish(const Emit& emit) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    if (s.started && s.filling.frames > (s.filling.led ? 1 : 0))
        s.Submit(true);
    HRESULT hr = s.Deliver(0, emit);
    s.started = false;
    s.lastFrame.clear();
    return hr;
}
