#include "platform/filters/encoders/mp3_chunk_encoder.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "platform/filters/common/worker_pool.h"
#include "platform/filters/encoders/mp3_frame_packer.h"

namespace {

// Frames of audio an instance encodes before its chunk. LAME's state (the psychoacoustic model,
// the MDCT overlap, the reservoir while it is full or nearly) settles to the one-instance state
// within this many frames, so frames after a seam come out as a single instance makes them.
constexpr int64_t kLeadFrames = 32;
// Where the reservoir of hard content drifts for minutes, a fresh instance reaches its seam with
// more banked than the joined stream has free; frames without a reservoir then bridge the seam
// until the joined stream has banked enough. They are encoded this many frames at a time.
constexpr int64_t kBridgeFrames = 48;
constexpr int64_t kTrailFrames = 6; // frames past its chunk, where the joint may be made
constexpr int64_t kLookFrames = 2;  // input past the trail: LAME looks ahead before a frame
constexpr int kFeedFrames = 8192;   // PCM frames per LAME call
constexpr int kFeedOutBytes = kFeedFrames * 5 / 4 + 7200;

std::mutex tuningLock;
Mp3ChunkTuning tuning;

struct LameClose {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};
using Lame = std::unique_ptr<lame_global_flags, LameClose>;

// Whether LAME keeps the information frame it was asked for: it leaves it out where a frame
// (at a low bit rate) cannot hold the header, the side information and the 156 bytes of the tag.
bool LameTagFits(const Mp3EncoderConfig& c) {
    const bool mpeg1 = c.outRate >= 32000;
    const uint32_t frameBytes = (mpeg1 ? 144000 : 72000) * c.kbps / c.outRate;
    const uint32_t side = mpeg1 ? (c.channels == 1 ? 17 : 32) : (c.channels == 1 ? 9 : 17);
    return frameBytes >= 4 + side + 156;
}

Lame OpenLame(const Mp3EncoderConfig& c, bool reservoir,
              const std::function<bool(lame_t)>& prepare = {}, bool* single = nullptr) {
    Lame l(lame_init());
    if (!l)
        return nullptr;
    lame_set_in_samplerate(l.get(), int(c.inRate));
    lame_set_out_samplerate(l.get(), int(c.outRate));
    lame_set_num_channels(l.get(), c.channels);
    lame_set_mode(l.get(), c.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(l.get(), vbr_off);
    lame_set_brate(l.get(), int(c.kbps));
    // A plain CBR stream: no Xing/LAME information frame ahead of the audio.
    lame_set_bWriteVbrTag(l.get(), 0);
    if (!reservoir)
        lame_set_disable_reservoir(l.get(), 1);
    if (prepare && prepare(l.get()) && single)
        *single = LameTagFits(c);
    if (lame_init_params(l.get()) < 0)
        return nullptr;
    return l;
}

// Encodes `pcm` in calls of kFeedFrames; `coded` receives each call's bytes. False on a LAME
// error or when `coded` fails.
template <typename Coded>
bool Feed(lame_t l, uint16_t channels, std::span<const int16_t> pcm, Coded&& coded) {
    std::vector<unsigned char> out(kFeedOutBytes);
    std::vector<short> in;
    const size_t frames = pcm.size() / channels;
    for (size_t done = 0; done < frames;) {
        const int n = int(std::min<size_t>(frames - done, kFeedFrames));
        in.assign(pcm.begin() + ptrdiff_t(done * channels),
                  pcm.begin() + ptrdiff_t((done + size_t(n)) * channels));
        const int bytes =
            channels == 2
                ? lame_encode_buffer_interleaved(l, in.data(), n, out.data(), int(out.size()))
                : lame_encode_buffer(l, in.data(), in.data(), n, out.data(), int(out.size()));
        if (bytes < 0 || !coded(std::span<const uint8_t>(out.data(), size_t(bytes))))
            return false;
        done += size_t(n);
    }
    return true;
}

template <typename Coded> bool Flush(lame_t l, Coded&& coded) {
    std::vector<unsigned char> out(kFeedOutBytes);
    const int bytes = lame_encode_flush(l, out.data(), int(out.size()));
    return bytes >= 0 && coded(std::span<const uint8_t>(out.data(), size_t(bytes)));
}

// The CRC-16 the information frame uses (polynomial 0x8005 reflected, starting at 0).
uint16_t TagCrc(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// LAME pads a frame whenever the fraction of a byte it owes wraps; the pattern repeats after
// this many frames, so instances that start at a multiple of it pad as one instance does.
int64_t PaddingPeriod(const Mp3EncoderConfig& c) {
    const uint64_t slots = (c.outRate >= 32000 ? 144000ull : 72000ull) * c.kbps;
    const uint64_t fraction = slots % c.outRate;
    return fraction ? int64_t(c.outRate / std::gcd(fraction, uint64_t(c.outRate))) : 1;
}

std::vector<uint8_t> LameTag(lame_t lame) {
    std::vector<uint8_t> frame(2880); // the largest MPEG audio frame
    const size_t bytes = lame ? lame_get_lametag_frame(lame, frame.data(), frame.size()) : 0;
    frame.resize(bytes <= frame.size() ? bytes : 0);
    return frame;
}

// LAME's information frame for a stream other than the one its instance coded: the totals it
// holds are set to the stream's. After the frame's side information:
//   0 "Info" or "Xing"  4 flags  8 frames (audio, big-endian)  12 bytes (the whole stream)
//   16 seek table (100 bytes: byte position / stream size * 256 at each percent)
//   120 LAME extension: 141 delay (12 bits) and padding (12 bits), 148 music length (bytes),
//   152 CRC-16 of the audio frames, 154 CRC-16 of every byte of the frame before it (from the
//   frame's header on: 190 bytes for MPEG-1 stereo, fewer for the shorter side information)
std::vector<uint8_t> PatchInfoFrame(std::vector<uint8_t> frame,
                                    const std::vector<uint64_t>& positions, uint64_t bytes,
                                    uint16_t musicCrc, int64_t samples, int64_t spf) {
    auto h = ParseMp3Header(frame);
    if (!h || frame.size() < h->headBytes + 156u)
        return {};
    uint8_t* t = frame.data() + h->headBytes;
    if (std::memcmp(t, "Info", 4) != 0 && std::memcmp(t, "Xing", 4) != 0)
        return {};
    auto put32 = [](uint8_t* at, uint64_t v) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(v >> (24 - 8 * i));
    };
    const uint64_t frames = positions.size();
    put32(t + 8, frames);
    put32(t + 12, bytes);
    for (int i = 0; i < 100; ++i) {
        const uint64_t at = frames ? positions[size_t(uint64_t(i) * frames / 100)] : 0;
        t[16 + i] = uint8_t(std::min<uint64_t>(255, bytes ? at * 256 / bytes : 0));
    }
    const int64_t delay = (t[141] << 4) | (t[142] >> 4);
    const int64_t padding = std::clamp<int64_t>(int64_t(frames) * spf - delay - samples, 0, 4095);
    t[142] = uint8_t((t[142] & 0xF0) | (padding >> 8));
    t[143] = uint8_t(padding);
    put32(t + 148, bytes);
    t[152] = uint8_t(musicCrc >> 8);
    t[153] = uint8_t(musicCrc);
    const uint16_t tagCrc = TagCrc(std::span<const uint8_t>(frame).first(h->headBytes + 154u), 0);
    t[154] = uint8_t(tagCrc >> 8);
    t[155] = uint8_t(tagCrc);
    return frame;
}

int64_t RoundUp(int64_t v, int64_t step) {
    return (v + step - 1) / step * step;
}

// One chunk as a worker coded it: its input from its lead-in on (kept for a bridge), and the
// frames it gave from its seam on.
struct CodedChunk {
    int64_t keep = 0; // frames kept from the seam on (the chunk and its trail); 0: all (the last)
    std::vector<int16_t> pcm;
    bool ok = false;
    std::string failure; // what failed, when not ok
    std::vector<Mp3Frame> frames;
    std::vector<uint32_t> needs;
};

// Encodes a chunk's input (from its lead-in on) with a fresh instance; the frames from its seam
// on, `keep` of them (all when 0). On failure, `why` says what failed.
bool EncodeChunk(const Mp3EncoderConfig& config, std::span<const int16_t> pcm, bool reservoir,
                 int64_t keep, std::vector<Mp3Frame>& frames, std::string& why) {
    Lame lame = OpenLame(config, reservoir);
    if (!lame) {
        why = "LAME refused the settings of a chunk's encoder";
        return false;
    }
    Mp3FrameSplitter splitter;
    bool split = true;
    auto take = [&](std::span<const uint8_t> bytes) {
        return split = splitter.Append(bytes, frames);
    };
    if (!Feed(lame.get(), config.channels, pcm, take) || !Flush(lame.get(), take) ||
        splitter.HasRemainder()) {
        why =
            split ? "LAME failed to encode a chunk" : "a chunk's encoder made no Layer III stream";
        return false;
    }
    if (int64_t(frames.size()) < kLeadFrames + std::max<int64_t>(keep, 1)) {
        why = "a chunk's encoder gave fewer frames than its input holds";
        return false;
    }
    frames.erase(frames.begin(), frames.begin() + kLeadFrames);
    if (keep)
        frames.resize(size_t(keep));
    return true;
}

} // namespace

Mp3ChunkPlan MakeMp3ChunkPlan(const Mp3EncoderConfig& config, const Mp3ChunkTuning& t) {
    const int64_t period = PaddingPeriod(config);
    const int64_t perSecond = config.outRate / (config.outRate >= 32000 ? 1152 : 576);
    Mp3ChunkPlan plan;
    plan.chunkFrames = RoundUp(
        std::max(t.chunkFrames ? t.chunkFrames : 8 * perSecond, 2 * kTrailFrames + 1), period);
    // Instances start on the padding period.
    const int64_t lead = kLeadFrames;
    const int64_t single = std::max(t.singleFrames ? t.singleFrames : 30 * perSecond, lead + 1);
    plan.firstSeam = lead + RoundUp(single - lead, period);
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
    int64_t chunkFrames = 0;
    int64_t firstSeam = 0; // the first chunk's first frame

    // The first instance, fed as input arrives: the whole stream, or up to the first seam's trail.
    Lame single;
    int64_t singleFed = 0, singleLimit = INT64_MAX;
    int64_t rawFrames = 0; // frames LAME reported, when its bytes go out as they are
    Mp3FrameSplitter splitter;
    int64_t singleFrames = 0; // frames split from the first instance

    Mp3FramePacker packer;
    std::vector<Mp3Frame> tail; // frames from the next seam on that the joint may still use
    bool chunked = false;
    // The information frame (when `tagged`): LAME's for the first instance, which the joined
    // stream's totals then correct.
    bool tagged = false, tagSplit = false;
    std::vector<uint8_t> singleTag;
    uint32_t tagFrameBytes = 0;
    uint64_t emittedBytes = 0;
    uint16_t musicCrc = 0;
    std::vector<uint64_t> framePositions; // of each audio frame, in the emitted bytes
    bool firstJoin = true;                // the tail is the first instance's
    std::vector<int16_t> pending;         // input from the next chunk's lead-in on
    int64_t pendingStart = 0, received = 0;
    int64_t nextChunk = 1;

    // The chunks' pool when the tuning asks for one of its own (it outlives `jobs`), and the
    // chunks submitted and not yet joined, in stream order.
    std::unique_ptr<WorkerPool> ownPool;
    std::unique_ptr<OrderedJobs<CodedChunk>> jobs;

    int64_t Seam(int64_t c) const { return firstSeam + (c - 1) * chunkFrames; }
    int64_t LeadStart(int64_t c) const { return (Seam(c) - kLeadFrames) * spf; }
    int64_t TrailEnd(int64_t c) const { return (Seam(c + 1) + kTrailFrames + kLookFrames) * spf; }

    HRESULT Fail(HRESULT hr, std::string why = {}) {
        if (SUCCEEDED(failed)) {
            failed = hr;
            failure = std::move(why);
        }
        return failed;
    }

    // Emits the frames that no later frame can still write into.
    HRESULT EmitReady(bool all) {
        std::vector<uint8_t> bytes;
        packer.Take(bytes, all);
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = at;
            int64_t frames = 0, audio = 0;
            while (end < bytes.size()) {
                auto h = ParseMp3Header(std::span<const uint8_t>(bytes).subspan(end));
                if (!h || (frames > 0 && end + h->frameBytes - at > maxPiece))
                    break;
                const auto frame = std::span<const uint8_t>(bytes).subspan(end, h->frameBytes);
                if (tagged && emittedBytes == 0) {
                    tagFrameBytes = h->frameBytes; // the information frame: no audio
                } else {
                    framePositions.push_back(emittedBytes);
                    musicCrc = TagCrc(frame, musicCrc);
                    ++audio;
                }
                emittedBytes += h->frameBytes;
                end += h->frameBytes;
                ++frames;
            }
            if (frames == 0)
                return Fail(E_FAIL, "a joined frame has no valid header");
            HRESULT hr = emit(std::span<const uint8_t>(bytes).subspan(at, end - at), audio);
            if (hr != S_OK)
                return FAILED(hr) ? Fail(hr) : hr;
            at = end;
        }
        return S_OK;
    }

    bool Push(const Mp3Frame& f, bool asCoded = false) {
        if (packer.Push(f, asCoded))
            return true;
        Fail(E_FAIL, "a frame's main data does not fit where the joined stream puts it");
        return false;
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
            if (tagged && !tagSplit) {
                tagSplit = true; // the information frame LAME reserves goes first, as it is
                if (!Push(f, true))
                    return false;
                continue;
            }
            if (singleFrames++ < firstSeam) {
                if (!Push(f, true))
                    return false;
            } else {
                tail.push_back(std::move(f));
            }
        }
        return true;
    }

    // Feeds the first instance, its frames split as they come.
    HRESULT FeedSingle(std::span<const int16_t> pcm) {
        auto split = [&](auto bytes) { return SplitSingle(bytes); };
        const bool ok = pcm.empty() ? Flush(single.get(), split)
                                    : Feed(single.get(), config.channels, pcm, split);
        if (!ok || (pcm.empty() && splitter.HasRemainder()))
            return Fail(E_FAIL, "LAME failed to encode");
        return S_OK;
    }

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
        if (pcm.empty() ? Flush(single.get(), deliver)
                        : Feed(single.get(), config.channels, pcm, deliver))
            return S_OK;
        if (hr != S_OK)
            return FAILED(hr) ? Fail(hr) : hr;
        return Fail(E_FAIL, "LAME failed to encode");
    }

    // The stream is longer than one instance's share: close the first instance at its trail;
    // chunks follow.
    HRESULT StartChunks() {
        if (HRESULT hr = FeedSingle({}); FAILED(hr))
            return hr;
        if (tagged)
            singleTag = LameTag(single.get());
        single.reset();
        if (int64_t(tail.size()) < kTrailFrames)
            return Fail(E_FAIL, "the first encoder gave fewer frames than its input holds");
        tail.resize(kTrailFrames);
        chunked = true;
        return EmitReady(false);
    }

    void Submit(std::vector<int16_t> pcm, int64_t keep) {
        auto in = std::make_shared<CodedChunk>();
        in->pcm = std::move(pcm);
        in->keep = keep;
        jobs->Submit([config = config, in] {
            CodedChunk c = std::move(*in);
            c.ok = EncodeChunk(config, c.pcm, true, c.keep, c.frames, c.failure);
            c.needs = Mp3ReservoirNeeds(c.frames);
            return c;
        });
    }

    // Joins the oldest chunk to the stream, waiting for it when `wait`; false when it is not done.
    bool JoinOldest(bool wait) {
        if (!wait && !jobs->FrontDone())
            return false;
        const CodedChunk job = jobs->TakeFront();
        if (!job.ok) {
            Fail(E_FAIL, job.failure);
            return true;
        }
        const std::vector<Mp3Frame>& next = job.frames;
        const size_t limit = job.keep ? size_t(chunkFrames) : next.size();
        auto fits = [&](size_t j) { return j < next.size() && packer.FreeBytes() >= job.needs[j]; };
        // The previous chunk goes on through its trail until the joint fits.
        const bool firstTail = firstJoin;
        firstJoin = false;
        size_t j = 0;
        for (size_t t = 0; j < limit && !fits(j) && t < tail.size(); ++t, ++j)
            if (!Push(tail[t], firstTail))
                return true;
        const std::vector<Mp3Frame>* rest = &next;
        std::vector<Mp3Frame> bridge;
        // The first `frames` frames from the seam without a reservoir; 0: the whole chunk.
        auto encodeBridge = [&](size_t frames) {
            std::span<const int16_t> in = job.pcm;
            int64_t keep = job.keep;
            const size_t samples =
                size_t((kLeadFrames + int64_t(frames) + kLookFrames) * spf) * config.channels;
            if (frames && samples < in.size()) {
                in = in.first(samples);
                keep = int64_t(frames);
            }
            bridge.clear();
            std::string why;
            if (!EncodeChunk(config, in, false, keep, bridge, why)) {
                Fail(E_FAIL, why);
                return false;
            }
            if (bridge.size() > next.size()) {
                Fail(E_FAIL, "a bridge over a seam is longer than its chunk");
                return false;
            }
            return true;
        };
        if (j < limit && !fits(j)) {
            if (!encodeBridge(j + kBridgeFrames))
                return true;
            for (; j < limit && !fits(j); ++j) {
                if (j >= bridge.size() && !encodeBridge(0))
                    return true;
                if (!Push(bridge[j]))
                    return true;
            }
            if (!fits(j)) {
                if (bridge.size() < next.size() && !encodeBridge(0))
                    return true;
                rest = &bridge;
            }
        }
        for (; j < limit; ++j)
            if (!Push((*rest)[j]))
                return true;
        tail.assign(rest->begin() + ptrdiff_t(limit), rest->end());
        return true;
    }

    HRESULT JoinDone() {
        while (jobs->Pending() > 0 && SUCCEEDED(failed) && JoinOldest(false)) {
        }
        return SUCCEEDED(failed) ? EmitReady(false) : failed;
    }
};

Mp3ChunkEncoder::Mp3ChunkEncoder(const Mp3EncoderConfig& config, size_t maxPieceBytes, Emit emit)
    : s_(std::make_unique<State>()) {
    s_->config = config;
    s_->maxPiece = maxPieceBytes;
    s_->emit = std::move(emit);
}

Mp3ChunkEncoder::~Mp3ChunkEncoder() {
    s_->jobs.reset(); // waits for the chunks being coded, before their pool goes
}

const std::string& Mp3ChunkEncoder::FailureReason() const {
    return s_->failure;
}

std::vector<uint8_t> Mp3ChunkEncoder::InfoFrame() const {
    const State& s = *s_;
    if (!s.tagged)
        return {};
    if (!s.chunked)
        return LameTag(s.single.get());
    return PatchInfoFrame(s.singleTag, s.framePositions, s.emittedBytes, s.musicCrc, s.received,
                          s.spf);
}

bool Mp3ChunkEncoder::Open(const std::function<bool(lame_t)>& prepare) {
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
    s.jobs =
        std::make_unique<OrderedJobs<CodedChunk>>(s.ownPool ? *s.ownPool : WorkerPool::Shared());
    const Mp3ChunkPlan plan = MakeMp3ChunkPlan(s.config, t);
    s.firstSeam = plan.firstSeam;
    s.chunkFrames = plan.chunkFrames;
    s.singleLimit = s.TrailEnd(0);
    s.pendingStart = s.LeadStart(1);
    return true;
}

HRESULT Mp3ChunkEncoder::Encode(std::span<const int16_t> pcm) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    if (!s.joining)
        return pcm.empty() ? S_OK : s.EncodeRaw(pcm);
    const int64_t frames = int64_t(pcm.size() / s.config.channels);
    if (!s.chunked) {
        const int64_t take = std::min(frames, s.singleLimit - s.singleFed);
        if (take > 0 && FAILED(s.FeedSingle(pcm.first(size_t(take) * s.config.channels))))
            return s.failed;
        s.singleFed += std::max<int64_t>(take, 0);
    }
    const int64_t from = std::max<int64_t>(0, s.pendingStart - s.received);
    if (from < frames)
        s.pending.insert(s.pending.end(), pcm.begin() + ptrdiff_t(from * s.config.channels),
                         pcm.end());
    s.received += frames;
    if (!s.chunked) {
        if (s.received <= s.singleLimit)
            return s.EmitReady(false);
        if (HRESULT hr = s.StartChunks(); hr != S_OK)
            return hr;
    }
    // Hand every chunk whose input is complete to the workers; keep a few in flight.
    const int64_t ch = s.config.channels;
    while (s.pendingStart + int64_t(s.pending.size()) / ch >= s.TrailEnd(s.nextChunk)) {
        const int64_t c = s.nextChunk++;
        const int64_t end = (s.TrailEnd(c) - s.pendingStart) * ch;
        s.Submit(std::vector<int16_t>(s.pending.begin(), s.pending.begin() + ptrdiff_t(end)),
                 s.chunkFrames + kTrailFrames);
        const int64_t next = s.LeadStart(c + 1);
        s.pending.erase(s.pending.begin(),
                        s.pending.begin() + ptrdiff_t((next - s.pendingStart) * ch));
        s.pendingStart = next;
        while (s.jobs->Pending() > s.jobs->Pool().Workers() + 2 && SUCCEEDED(s.failed)) {
            s.JoinOldest(true);
            if (HRESULT hr = s.EmitReady(false); hr != S_OK)
                return hr;
        }
    }
    return s.JoinDone();
}

HRESULT Mp3ChunkEncoder::Finish() {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    if (!s.joining)
        return s.EncodeRaw({});
    if (!s.chunked) {
        // Short enough for one instance: its whole stream.
        if (FAILED(s.FeedSingle({})))
            return s.failed;
        for (const Mp3Frame& f : s.tail)
            if (!s.Push(f, true))
                return s.failed;
        s.tail.clear();
        return s.EmitReady(true);
    }
    s.Submit(std::move(s.pending), 0);
    s.pending.clear();
    while (s.jobs->Pending() > 0 && SUCCEEDED(s.failed))
        s.JoinOldest(true);
    if (FAILED(s.failed))
        return s.failed;
    return s.EmitReady(true);
}
