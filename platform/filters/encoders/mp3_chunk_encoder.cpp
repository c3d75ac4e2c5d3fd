#include "platform/filters/encoders/mp3_chunk_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "platform/filters/common/worker_pool.h"
#include "platform/filters/encoders/mp3_chunk_joiner.h"
#include "platform/filters/encoders/mp3_frame_packer.h"

namespace {

std::mutex tuningLock;
Mp3ChunkTuning tuning;

// LAME pads a frame whenever the fraction of a byte it owes wraps; the pattern repeats after
// this many frames, so instances that start at a multiple of it pad as one instance does.
int64_t PaddingPeriod(const Mp3EncoderConfig& c) {
    const uint64_t slots = (c.outRate >= 32000 ? 144000ull : 72000ull) * c.kbps;
    const uint64_t fraction = slots % c.outRate;
    return fraction ? int64_t(c.outRate / std::gcd(fraction, uint64_t(c.outRate))) : 1;
}

int64_t RoundUp(int64_t v, int64_t step) {
    return (v + step - 1) / step * step;
}

// What a join job gave: the pieces ready to deliver, or a failure (the joiner's).
struct Joined {
    bool ok = false;
    std::vector<Mp3Piece> pieces;
};

} // namespace

Mp3ChunkPlan MakeMp3ChunkPlan(const Mp3EncoderConfig& config, const Mp3ChunkTuning& t,
                              int64_t lengthFrames) {
    const int64_t period = PaddingPeriod(config);
    const int64_t spf = config.outRate >= 32000 ? 1152 : 576;
    const int64_t perSecond = config.outRate / spf;
    Mp3ChunkPlan plan;
    plan.chunkFrames = RoundUp(std::max({t.chunkFrames ? t.chunkFrames : 6 * perSecond,
                                         2 * kChunkTrailFrames + 1, kChunkLeadFrames}),
                               period);
    const int64_t single =
        std::max(t.singleFrames ? t.singleFrames : 30 * perSecond, kChunkLeadFrames + 1);
    // Instances start on the padding period: a chunk's lead-in before its seam.
    plan.fromStart = lengthFrames > 0 && lengthFrames / spf > single;
    const int64_t first = plan.fromStart ? plan.chunkFrames : single;
    plan.firstSeam = kChunkLeadFrames + RoundUp(first - kChunkLeadFrames, period);
    return plan;
}

void SetMp3ChunkTuning(const Mp3ChunkTuning& t) {
    std::lock_guard l(tuningLock);
    tuning = t;
}

struct Mp3ChunkEncoder::State {
    Mp3EncoderConfig config;
    size_t maxPiece;
    Emit emit;
    HRESULT failed = S_OK;
    std::string failure; // why, when the encoder failed (empty for a failure downstream)

    bool joining = false; // the stream may be cut into chunks
    int64_t spf = 1152;   // PCM frames per MP3 frame
    Mp3ChunkPlan plan;

    // The first instance: the whole stream when it is short or resampled; else, without a known
    // length, up to the first seam's trail as input arrives. With a long known length it codes
    // only a stream that proves shorter than its first chunk.
    Lame single;
    bool tagged = false, tagSplit = false;
    int64_t singleFed = 0, singleLimit = INT64_MAX;
    int64_t rawFrames = 0; // frames LAME reported, when its bytes go out as they are
    Mp3FrameSplitter splitter;
    int64_t singleFrames = 0;         // frames split from the first instance
    std::vector<Mp3Frame> singleTail; // its frames from the first seam on
    bool chunked = false;             // the chunks have started

    std::vector<int16_t> pending; // the input of the chunk being filled, from its lead-in on
    int64_t pendingStart = 0, received = 0;
    int64_t nextChunk = 1;

    // The chunks' pool when the tuning asks for one of its own, the joiner, then the jobs that
    // use them (so they go first): chunks being coded, in stream order, those coded and not yet
    // joined, and the one join at a time that lays them out into the stream.
    std::unique_ptr<WorkerPool> ownPool;
    std::unique_ptr<Mp3ChunkJoiner> joiner;
    std::unique_ptr<OrderedJobs<Mp3CodedChunk>> encodes;
    std::deque<Mp3CodedChunk> coded;
    std::unique_ptr<OrderedJobs<Joined>> joins;
    bool finalJoin = false; // the join that takes every frame left was started

    // Chunk c holds the frames from Seam(c) (0 for the first chunk) to Seam(c + 1).
    int64_t Seam(int64_t c) const { return c == 0 ? 0 : plan.Seam(c); }
    int64_t Lead(int64_t c) const { return c == 0 ? 0 : kChunkLeadFrames; }
    int64_t LeadStart(int64_t c) const { return (Seam(c) - Lead(c)) * spf; }
    int64_t TrailEnd(int64_t c) const {
        return (Seam(c + 1) + kChunkTrailFrames + kChunkLookFrames) * spf;
    }

    HRESULT Fail(HRESULT hr, std::string why = {}) {
        if (SUCCEEDED(failed)) {
            failed = hr;
            failure = std::move(why);
        }
        return failed;
    }

    HRESULT Deliver(std::vector<Mp3Piece>& pieces) {
        for (const Mp3Piece& p : pieces)
            if (HRESULT hr = emit(p.bytes, p.frames); hr != S_OK)
                return FAILED(hr) ? Fail(hr) : hr;
        pieces.clear();
        return S_OK;
    }

    // Delivers the first instance's frames that no later frame can still write into (all when
    // `all`): only while no join runs, which owns the joiner then.
    HRESULT DeliverSingle(bool all) {
        std::vector<Mp3Piece> pieces;
        if (!joiner->Take(all, pieces))
            return Fail(E_FAIL, joiner->Failure());
        return Deliver(pieces);
    }

    // Takes the first instance's frames: before the first seam into the stream, after it into
    // the tail until the stream proves long enough or ends.
    bool SplitSingle(std::span<const uint8_t> bytes) {
        std::vector<Mp3Frame> frames;
        if (!splitter.Append(bytes, frames)) {
            Fail(E_FAIL, "the encoder made no Layer III stream");
            return false;
        }
        for (Mp3Frame& f : frames) {
            const bool tagFrame = tagged && !tagSplit; // LAME's reserved frame goes first
            tagSplit = true;
            if (tagFrame || singleFrames++ < plan.firstSeam || plan.fromStart) {
                if (!joiner->PushAsCoded(f)) {
                    Fail(E_FAIL, joiner->Failure());
                    return false;
                }
            } else {
                singleTail.push_back(std::move(f));
            }
        }
        return true;
    }

    // Feeds the first instance (flushes it for an empty `pcm`), its frames split as they come.
    HRESULT FeedSingle(std::span<const int16_t> pcm) {
        auto split = [&](std::span<const uint8_t> bytes) { return SplitSingle(bytes); };
        const bool ok = pcm.empty() ? FlushLame(single.get(), split)
                                    : FeedLame(single.get(), config.channels, pcm, split);
        if (!ok || (pcm.empty() && splitter.HasRemainder()))
            return Fail(E_FAIL, "LAME failed to encode");
        return S_OK;
    }

    // The first instance alone, its bytes out as LAME gives them (a resampled stream).
    HRESULT EncodeRaw(std::span<const int16_t> pcm) {
        HRESULT hr = S_OK;
        auto deliver = [&](std::span<const uint8_t> bytes) {
            if (bytes.empty())
                return true;
            const int64_t now = std::max<int64_t>(lame_get_frameNum(single.get()), rawFrames);
            hr = emit(bytes, now - rawFrames);
            rawFrames = now;
            return hr == S_OK;
        };
        if (pcm.empty() ? FlushLame(single.get(), deliver)
                        : FeedLame(single.get(), config.channels, pcm, deliver))
            return S_OK;
        if (hr != S_OK)
            return FAILED(hr) ? Fail(hr) : hr;
        return Fail(E_FAIL, "LAME failed to encode");
    }

    // The stream is longer than the first instance's share: close it at its trail; chunks follow.
    HRESULT StartChunks() {
        if (HRESULT hr = FeedSingle({}); FAILED(hr))
            return hr;
        std::vector<uint8_t> tag = tagged ? LameTag(single.get()) : std::vector<uint8_t>();
        single.reset();
        if (int64_t(singleTail.size()) < kChunkTrailFrames)
            return Fail(E_FAIL, "the first encoder gave fewer frames than its input holds");
        singleTail.resize(kChunkTrailFrames);
        joiner->SetTail(std::move(singleTail), std::move(tag));
        chunked = true;
        return DeliverSingle(false);
    }

    // Appends input (from the chunk being filled on) to it, and hands every chunk whose input is
    // complete to the workers; the next one starts with the overlap, its lead-in.
    void Fill(std::span<const int16_t> pcm) {
        const int64_t ch = config.channels;
        while (!pcm.empty()) {
            const int64_t have = pendingStart + int64_t(pending.size()) / ch;
            const int64_t end = TrailEnd(nextChunk);
            const size_t take =
                size_t(std::min<int64_t>(int64_t(pcm.size()) / ch, end - have) * ch);
            if (pending.empty())
                pending.reserve(size_t((end - pendingStart) * ch));
            pending.insert(pending.end(), pcm.begin(), pcm.begin() + ptrdiff_t(take));
            pcm = pcm.subspan(take);
            if (have + int64_t(take) / ch < end)
                return;
            const int64_t c = nextChunk++, next = LeadStart(c + 1);
            std::vector<int16_t> following;
            following.reserve(size_t((TrailEnd(c + 1) - next) * ch));
            following.assign(pending.begin() + ptrdiff_t((next - pendingStart) * ch),
                             pending.end());
            Submit(c, std::move(pending), Seam(c + 1) - Seam(c) + kChunkTrailFrames);
            pending = std::move(following);
            pendingStart = next;
        }
    }

    void Submit(int64_t c, std::vector<int16_t> pcm, int64_t keep) {
        auto in = std::make_shared<Mp3CodedChunk>();
        in->lead = Lead(c);
        in->keep = keep;
        in->tagged = c == 0 && tagged;
        in->pcm = std::move(pcm);
        encodes->Submit([config = config, in] {
            Mp3CodedChunk chunk = std::move(*in);
            EncodeMp3Chunk(config, chunk);
            return chunk;
        });
    }

    // Hands the chunks coded so far to a join, which takes every frame left when `final`.
    void StartJoin(bool final) {
        auto batch = std::make_shared<std::deque<Mp3CodedChunk>>(std::move(coded));
        coded.clear();
        finalJoin = final;
        joins->Submit([j = joiner.get(), batch, final] {
            Joined out;
            for (Mp3CodedChunk& chunk : *batch)
                if (!j->Join(std::move(chunk)))
                    return out;
            out.ok = j->Take(final, out.pieces);
            return out;
        });
    }

    HRESULT DeliverJoined() {
        Joined done = joins->TakeFront();
        if (!done.ok)
            return Fail(E_FAIL, joiner->Failure());
        return Deliver(done.pieces);
    }

    // Moves the chunks along: coded ones to the join, joined frames out. Returns once at most a
    // few chunks are held (all are through when `finishing`), waiting for the workers until then.
    HRESULT Advance(bool finishing) {
        const size_t mostHeld = encodes->Pool().Workers() + 1;
        for (;;) {
            while (encodes->Pending() > 0 && encodes->FrontDone())
                coded.push_back(encodes->TakeFront());
            if (joins->Pending() > 0 && joins->FrontDone())
                if (HRESULT hr = DeliverJoined(); hr != S_OK)
                    return hr;
            const bool lastIn = finishing && encodes->Pending() == 0;
            if (joins->Pending() == 0 && (!coded.empty() || (lastIn && !finalJoin)))
                StartJoin(lastIn);
            const size_t held = encodes->Pending() + coded.size() + joins->Pending();
            if (finishing ? held == 0 && finalJoin : held <= mostHeld)
                return S_OK;
            if (joins->Pending() > 0) {
                if (HRESULT hr = DeliverJoined(); hr != S_OK)
                    return hr;
            } else {
                coded.push_back(encodes->TakeFront());
            }
        }
    }
};

Mp3ChunkEncoder::Mp3ChunkEncoder(const Mp3EncoderConfig& config, size_t maxPieceBytes, Emit emit)
    : s_(std::make_unique<State>()) {
    s_->config = config;
    s_->maxPiece = maxPieceBytes;
    s_->emit = std::move(emit);
}

Mp3ChunkEncoder::~Mp3ChunkEncoder() = default;

const std::string& Mp3ChunkEncoder::FailureReason() const {
    return s_->failure;
}

std::vector<uint8_t> Mp3ChunkEncoder::InfoFrame() const {
    const State& s = *s_;
    if (!s.tagged)
        return {};
    if (!s.chunked)
        return LameTag(s.single.get());
    return s.joiner->InfoFrame(s.received);
}

bool Mp3ChunkEncoder::Open(const std::function<bool(lame_t)>& prepare, int64_t lengthFrames) {
    State& s = *s_;
    Mp3ChunkTuning t;
    {
        std::lock_guard l(tuningLock);
        t = tuning;
    }
    s.single = OpenLame(s.config, true, prepare, &s.tagged);
    if (!s.single) {
        s.Fail(E_FAIL, "LAME refused the settings");
        return false;
    }
    const int64_t frameSamples = lame_get_framesize(s.single.get());
    s.spf = frameSamples * s.config.inRate / s.config.outRate;
    // Resampling instances would not start on the same filter phase: one instance then.
    s.joining = s.config.inRate == s.config.outRate;
    if (!s.joining)
        return true;
    if (t.threads || t.noWorkers)
        s.ownPool =
            WorkerPool::ForBudget(t.noWorkers ? 2 : t.threads,
                                  t.noWorkers ? RefuseThreadStart : WorkerPool::ThreadStart());
    WorkerPool& pool = s.ownPool ? *s.ownPool : WorkerPool::Shared();
    s.plan = MakeMp3ChunkPlan(s.config, t, lengthFrames);
    s.joiner = std::make_unique<Mp3ChunkJoiner>(s.config, s.maxPiece, s.tagged);
    s.encodes = std::make_unique<OrderedJobs<Mp3CodedChunk>>(pool);
    s.joins = std::make_unique<OrderedJobs<Joined>>(pool);
    if (s.plan.fromStart) {
        s.singleLimit = 0; // fed only if the stream ends within its first chunk
        s.nextChunk = 0;
        s.pendingStart = 0;
    } else {
        s.singleLimit = s.TrailEnd(0);
        s.pendingStart = s.LeadStart(1);
    }
    return true;
}

HRESULT Mp3ChunkEncoder::Encode(std::span<const int16_t> pcm) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    if (!s.joining)
        return pcm.empty() ? S_OK : s.EncodeRaw(pcm);
    const int64_t ch = s.config.channels;
    const int64_t frames = int64_t(pcm.size()) / ch;
    if (!s.chunked) {
        const int64_t take = std::min(frames, s.singleLimit - s.singleFed);
        if (take > 0 && FAILED(s.FeedSingle(pcm.first(size_t(take * ch)))))
            return s.failed;
        s.singleFed += std::max<int64_t>(take, 0);
    }
    s.Fill(pcm.subspan(size_t(std::clamp<int64_t>(s.pendingStart - s.received, 0, frames) * ch)));
    s.received += frames;
    if (!s.chunked) {
        if (s.plan.fromStart) {
            if (s.received < s.TrailEnd(0))
                return S_OK; // the first chunk's input is not complete yet
            s.chunked = true;
            s.single.reset(); // the first chunk has the stream's start
        } else if (s.received <= s.singleLimit) {
            return s.DeliverSingle(false);
        } else if (HRESULT hr = s.StartChunks(); hr != S_OK) {
            return hr;
        }
    }
    return s.Advance(false);
}

HRESULT Mp3ChunkEncoder::Finish() {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    if (!s.joining)
        return s.EncodeRaw({});
    if (!s.chunked) {
        // Short enough for one instance: its whole stream.
        if (s.plan.fromStart && FAILED(s.FeedSingle(s.pending)))
            return s.failed;
        if (FAILED(s.FeedSingle({})))
            return s.failed;
        for (const Mp3Frame& f : s.singleTail)
            if (!s.joiner->PushAsCoded(f))
                return s.Fail(E_FAIL, s.joiner->Failure());
        s.singleTail.clear();
        return s.DeliverSingle(true);
    }
    s.Submit(s.nextChunk, std::move(s.pending), 0);
    s.pending.clear();
    return s.Advance(true);
}
