#include "platform/filters/decoding/chunk_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

#include "platform/filters/common/av_error.h"
#include "platform/filters/common/worker_pool.h"

bool MarkPacketTrim(AVPacket* pkt, const AudioTrim& trim) {
    if (trim.dropAll)
        pkt->flags |= AV_PKT_FLAG_DISCARD;
    if (!trim.skip && !trim.discard)
        return true;
    uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
    if (!side)
        return false;
    AV_WL32(side, trim.skip);
    AV_WL32(side + 4, trim.discard);
    side[8] = side[9] = 0;
    return true;
}

bool ReceiveDecodedFrames(AVCodecContext* ctx, AVFrame* frame,
                          const std::function<void(AVFrame* frame)>& take) {
    for (int failures = 0; failures < 64;) {
        int rc = avcodec_receive_frame(ctx, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc == AVERROR(ENOMEM))
            return false;
        if (rc < 0) {
            ++failures;
            continue;
        }
        take(frame);
        av_frame_unref(frame);
    }
    return true;
}

namespace {
ChunkDecodingTuning g_tuning;
std::atomic<int> g_failingOpens{0};

// Whether the tuning has this decoder fail (one of the next `failingOpens`).
bool TuningFailsOpen() {
    int left = g_failingOpens.load();
    while (left > 0 && !g_failingOpens.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// About 1.7 s of audio a chunk: long against the lead and a decoder's set-up, short enough that
// the held chunks' decoded frames (float, about 0.6 MB a chunk of stereo) stay a few megabytes.
// Large frames (high rates, many channels) end a chunk by its coded size.
constexpr size_t kChunkSamples = 64 * 1152;
constexpr size_t kChunkCodedBytes = 128 * 1024;
// The caller's thread (demuxing, converting and writing what is decoded) keeps up with about
// this many decoders; more only hold more chunks in memory.
constexpr unsigned kMostWorkers = 4;

struct Piece {
    size_t offset, size;
    AudioTrim trim;
    bool lead; // decoded for the state it leaves, its frames dropped
};

// A chunk's packets, its lead first.
struct ChunkInput {
    std::vector<uint8_t> bytes;
    std::vector<Piece> pieces;

    void Append(std::span<const uint8_t> packet, const AudioTrim& trim, bool lead) {
        pieces.push_back({bytes.size(), packet.size(), trim, lead});
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct DecodedChunk {
    std::vector<FramePtr> frames;
    std::string failure; // why the chunk could not be decoded; empty when it was
};

// Decodes a chunk's packets on a new decoder; frames of lead packets are dropped by libavcodec.
// A packet that does not decode is skipped, as one decoder skips it; what else fails fails the
// chunk.
DecodedChunk DecodeChunk(const AVCodec* codec, const AVCodecParameters& par, const ChunkInput& in) {
    DecodedChunk out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto fail = [&](std::string why) {
        if (out.failure.empty())
            out.failure = std::move(why);
    };
    if (!ctx || !pkt || !frame) {
        fail("out of memory for a decoder");
    } else if (int rc = avcodec_parameters_to_context(ctx, &par); rc < 0) {
        fail("the stream's parameters do not go to a decoder: " + LibavErrorText(rc));
    } else {
        ctx->thread_count = 1;
        if (rc = TuningFailsOpen() ? AVERROR(ENOMEM) : avcodec_open2(ctx, codec, nullptr); rc < 0)
            fail(std::string("the ") + codec->name +
                 " decoder does not open: " + LibavErrorText(rc));
    }
    auto receive = [&] {
        const bool ok = ReceiveDecodedFrames(ctx, frame, [&](AVFrame* decoded) {
            FramePtr kept{av_frame_alloc()};
            if (!kept) {
                fail("out of memory for a decoded frame");
                return;
            }
            av_frame_move_ref(kept.get(), decoded);
            out.frames.push_back(std::move(kept));
        });
        if (!ok)
            fail("the decoder ran out of memory");
    };
    for (const Piece& p : in.pieces) {
        if (!out.failure.empty())
            break;
        if (av_new_packet(pkt, int(p.size)) < 0) {
            fail("out of memory for a packet");
            break;
        }
        std::memcpy(pkt->data, in.bytes.data() + p.offset, p.size);
        if (p.lead)
            pkt->flags |= AV_PKT_FLAG_DISCARD;
        else if (!MarkPacketTrim(pkt, p.trim))
            fail("out of memory for a packet's trim");
        int rc = out.failure.empty() ? avcodec_send_packet(ctx, pkt) : 0;
        if (rc == AVERROR(EAGAIN)) {
            receive();
            rc = avcodec_send_packet(ctx, pkt);
        }
        if (rc == AVERROR(ENOMEM))
            fail("the decoder ran out of memory");
        receive();
        av_packet_unref(pkt);
    }
    if (out.failure.empty() && avcodec_send_packet(ctx, nullptr) >= 0)
        receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    if (!out.failure.empty())
        out.frames.clear();
    return out;
}
} // namespace

void SetChunkDecodingTuning(const ChunkDecodingTuning& tuning) {
    g_tuning = tuning;
    g_failingOpens = tuning.failingOpens;
}

struct ChunkDecoding::State {
    State(std::unique_ptr<WorkerPool> own, WorkerPool& pool)
        : ownPool(std::move(own)), jobs(ownPool ? *ownPool : pool) {}
    ~State() {
        jobs.Clear(); // the jobs read par
        avcodec_parameters_free(&par);
    }

    AVCodecParameters* par = nullptr;
    const AVCodec* codec = nullptr;
    size_t chunkPackets = 1, chunkBytes = kChunkCodedBytes;
    size_t leadFrames = 0, leadBytes = 0; // the lead covers at least both

    std::unique_ptr<WorkerPool> ownPool; // the tuning's, which refuses its threads
    // A chunk as a worker gave it back, with its input when it failed there.
    struct Decoded {
        DecodedChunk chunk;
        std::shared_ptr<const ChunkInput> input;
    };
    OrderedJobs<Decoded> jobs;
    std::string failure; // the stream's, once a chunk failed on the caller's thread too
    // The chunk being filled, and the packets the next chunk's lead is made of.
    std::shared_ptr<ChunkInput> building;
    size_t buildingPackets = 0;
    std::deque<std::vector<uint8_t>> history;
    size_t historyBytes = 0;

    // Chunks held at most before Add waits for the oldest.
    size_t MostHeld() const { return std::min(jobs.Pool().Workers(), kMostWorkers) + 1; }

    void Remember(std::span<const uint8_t> packet) {
        if (leadFrames == 0 && leadBytes == 0)
            return;
        history.emplace_back(packet.begin(), packet.end());
        historyBytes += packet.size();
        while (history.size() > leadFrames && historyBytes - history.front().size() >= leadBytes) {
            historyBytes -= history.front().size();
            history.pop_front();
        }
    }

    void Submit() {
        std::shared_ptr<const ChunkInput> in = std::move(building);
        jobs.Submit([codec = codec, par = par, in] {
            Decoded d{DecodeChunk(codec, *par, *in), nullptr};
            if (!d.chunk.failure.empty())
                d.input = in; // for the caller to try again
            return d;
        });
        buildingPackets = 0;
    }

    // Hands over the frames of finished chunks at the front; `until` chunks at most stay held.
    // A chunk that failed on a worker is decoded again here; failing again fails the stream.
    void Collect(const Take& take, size_t until) {
        while (jobs.Pending() > until || (jobs.Pending() > 0 && jobs.FrontDone())) {
            Decoded d = jobs.TakeFront();
            if (!failure.empty())
                continue;
            if (d.input)
                d.chunk = DecodeChunk(codec, *par, *d.input);
            if (!d.chunk.failure.empty()) {
                failure = "a chunk of the stream could not be decoded: " + d.chunk.failure;
                Drop();
                return;
            }
            for (const FramePtr& f : d.chunk.frames)
                take(f.get());
        }
    }

    void Drop() {
        building.reset();
        buildingPackets = 0;
        history.clear();
        historyBytes = 0;
        jobs.Clear();
    }
};

std::unique_ptr<ChunkDecoding> ChunkDecoding::Create(const AVCodecParameters& par,
                                                     WorkerPool& pool) {
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec)
        return nullptr;
    auto s = std::make_unique<State>(
        g_tuning.noWorkers ? WorkerPool::ForBudget(2, RefuseThreadStart) : nullptr, pool);
    size_t samplesPerPacket = 0;
    if (par.codec_id == AV_CODEC_ID_FLAC) {
        samplesPerPacket = 4096;
    } else if (par.codec_id == AV_CODEC_ID_MP3 && std::strcmp(codec->name, "mp3float") == 0) {
        samplesPerPacket = 1152;
        s->leadFrames = 4;
        s->leadBytes = 2048;
    } else {
        return nullptr;
    }
    s->par = avcodec_parameters_alloc();
    if (!s->par || avcodec_parameters_copy(s->par, &par) < 0)
        return nullptr;
    s->codec = codec;
    s->chunkPackets =
        g_tuning.chunkPackets ? g_tuning.chunkPackets : kChunkSamples / samplesPerPacket;
    if (g_tuning.chunkPackets)
        s->chunkBytes = SIZE_MAX;
    return std::unique_ptr<ChunkDecoding>(new ChunkDecoding(std::move(s)));
}

ChunkDecoding::ChunkDecoding(std::unique_ptr<State> state) : s_(std::move(state)) {}

ChunkDecoding::~ChunkDecoding() = default;

void ChunkDecoding::Add(std::span<const uint8_t> packet, const AudioTrim& trim, const Take& take) {
    State& s = *s_;
    if (!s.failure.empty())
        return;
    if (!s.building) {
        s.building = std::make_shared<ChunkInput>();
        for (const std::vector<uint8_t>& p : s.history)
            s.building->Append(p, {}, /*lead=*/true);
    }
    s.building->Append(packet, trim, /*lead=*/false);
    s.Remember(packet);
    // A start's skip may reach into the next packets' decode: they stay on its decoder.
    const bool full =
        ++s.buildingPackets >= s.chunkPackets || s.building->bytes.size() >= s.chunkBytes;
    if (full && trim.skip == 0)
        s.Submit();
    s.Collect(take, s.MostHeld());
}

void ChunkDecoding::Finish(const Take& take) {
    if (s_->building && s_->failure.empty())
        s_->Submit();
    s_->Collect(take, 0);
    s_->Drop();
}

void ChunkDecoding::Reset() {
    s_->Drop();
    s_->failure.clear();
}

const std::string& ChunkDecoding::Failure() const {
    return s_->failure;
}
