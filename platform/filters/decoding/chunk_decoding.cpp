#include "platform/filters/decoding/chunk_decoding.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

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

void ReceiveDecodedFrames(AVCodecContext* ctx, AVFrame* frame,
                          const std::function<void(AVFrame* frame)>& take) {
    for (int failures = 0; failures < 64;) {
        int rc = avcodec_receive_frame(ctx, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0) {
            ++failures;
            continue;
        }
        take(frame);
        av_frame_unref(frame);
    }
}

namespace {
ChunkDecodingTuning g_tuning;

// About three seconds of audio a chunk: long against the lead and a decoder's set-up, short
// enough that the held chunks stay a few megabytes. Large frames (high rates, many channels)
// end a chunk by its coded size.
constexpr size_t kChunkSamples = 128 * 1152;
constexpr size_t kChunkCodedBytes = 128 * 1024;
// The caller's thread (demuxing, converting and writing what is decoded) keeps up with about
// this many decoders; more only hold more chunks in memory.
constexpr unsigned kMostWorkers = 4;

struct Piece {
    size_t offset, size;
    AudioTrim trim;
    bool lead; // decoded for the state it leaves, its frames dropped
};

struct Job {
    enum Stage { kQueued, kRunning, kDone };
    std::vector<uint8_t> bytes;
    std::vector<Piece> pieces;
    std::vector<AVFrame*> frames; // the worker's until kDone, then the caller's
    Stage stage = kQueued;        // under State::lock

    ~Job() {
        for (AVFrame*& f : frames)
            av_frame_free(&f);
    }
    void Append(std::span<const uint8_t> packet, const AudioTrim& trim, bool lead) {
        pieces.push_back({bytes.size(), packet.size(), trim, lead});
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
};

// Decodes a job's packets on a new decoder; frames of lead packets are dropped by libavcodec.
void DecodeJob(const AVCodec* codec, const AVCodecParameters& par, Job& job) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    bool ok = ctx && avcodec_parameters_to_context(ctx, &par) >= 0;
    if (ok) {
        ctx->thread_count = 1;
        ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ok = ok && pkt && frame;
    auto receive = [&] {
        ReceiveDecodedFrames(ctx, frame, [&](AVFrame* decoded) {
            if (AVFrame* kept = av_frame_alloc()) {
                av_frame_move_ref(kept, decoded);
                job.frames.push_back(kept);
            }
        });
    };
    for (const Piece& p : job.pieces) {
        if (!ok || av_new_packet(pkt, int(p.size)) < 0)
            break;
        std::memcpy(pkt->data, job.bytes.data() + p.offset, p.size);
        if (p.lead ? (pkt->flags |= AV_PKT_FLAG_DISCARD, true) : MarkPacketTrim(pkt, p.trim)) {
            if (avcodec_send_packet(ctx, pkt) == AVERROR(EAGAIN)) {
                receive();
                avcodec_send_packet(ctx, pkt);
            }
            receive();
        }
        av_packet_unref(pkt);
    }
    if (ok && avcodec_send_packet(ctx, nullptr) >= 0)
        receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}
} // namespace

void SetChunkDecodingTuning(const ChunkDecodingTuning& tuning) {
    g_tuning = tuning;
}

struct ChunkDecoding::State {
    AVCodecParameters* par = nullptr;
    const AVCodec* codec = nullptr;
    unsigned threads = 2;
    size_t chunkPackets = 1;
    size_t leadFrames = 0, leadBytes = 0; // the lead covers at least both

    std::mutex lock;
    std::condition_variable wake, finished;
    bool stopping = false;  // under lock
    std::deque<Job*> queue; // under lock: submitted, not started
    std::vector<std::thread> workers;

    // The caller's: submitted jobs in stream order, the one being filled, and the packets the
    // next job's lead is made of.
    std::deque<std::unique_ptr<Job>> jobs;
    std::unique_ptr<Job> building;
    size_t buildingPackets = 0;
    std::deque<std::vector<uint8_t>> history;
    size_t historyBytes = 0;
    bool inlineOnly = false; // no worker could be started: the caller decodes

    ~State() { avcodec_parameters_free(&par); }

    void Work() {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = queue.front();
                queue.pop_front();
                job->stage = Job::kRunning;
            }
            DecodeJob(codec, *par, *job);
            {
                std::lock_guard<std::mutex> guard(lock);
                job->stage = Job::kDone;
            }
            finished.notify_all();
        }
    }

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
        if (workers.empty() && !inlineOnly) {
            try {
                for (unsigned i = 0; i < threads; ++i)
                    workers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // Out of threads (a process limit): as many as started, or the caller alone.
            }
            inlineOnly = workers.empty();
        }
        if (inlineOnly) {
            DecodeJob(codec, *par, *building);
            building->stage = Job::kDone;
        } else {
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(building.get());
            }
            wake.notify_one();
        }
        jobs.push_back(std::move(building));
        buildingPackets = 0;
    }

    // Hands over the frames of finished jobs at the front; `until` jobs at most stay held.
    void Collect(const Take& take, size_t until) {
        while (!jobs.empty()) {
            Job& front = *jobs.front();
            {
                std::unique_lock<std::mutex> guard(lock);
                if (front.stage != Job::kDone) {
                    if (jobs.size() <= until)
                        return;
                    finished.wait(guard, [&] { return front.stage == Job::kDone; });
                }
            }
            for (const AVFrame* f : front.frames)
                take(f);
            jobs.pop_front();
        }
    }

    void Drop() {
        building.reset();
        buildingPackets = 0;
        history.clear();
        historyBytes = 0;
        std::unique_lock<std::mutex> guard(lock);
        queue.clear();
        finished.wait(guard, [&] {
            for (const auto& j : jobs)
                if (j->stage == Job::kRunning)
                    return false;
            return true;
        });
        guard.unlock();
        jobs.clear();
    }
};

std::unique_ptr<ChunkDecoding> ChunkDecoding::Create(const AVCodecParameters& par,
                                                     unsigned threads) {
    if (threads < 2)
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec)
        return nullptr;
    auto s = std::make_unique<State>();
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
    s->threads = g_tuning.noWorkers ? 0 : std::min(threads, kMostWorkers);
    s->chunkPackets =
        g_tuning.chunkPackets ? g_tuning.chunkPackets : kChunkSamples / samplesPerPacket;
    return std::unique_ptr<ChunkDecoding>(new ChunkDecoding(std::move(s)));
}

ChunkDecoding::ChunkDecoding(std::unique_ptr<State> state) : s_(std::move(state)) {}

ChunkDecoding::~ChunkDecoding() {
    s_->Drop();
    {
        std::lock_guard<std::mutex> guard(s_->lock);
        s_->stopping = true;
    }
    s_->wake.notify_all();
    for (std::thread& t : s_->workers)
        t.join();
}

void ChunkDecoding::Add(std::span<const uint8_t> packet, const AudioTrim& trim, const Take& take) {
    State& s = *s_;
    if (!s.building) {
        s.building = std::make_unique<Job>();
        for (const std::vector<uint8_t>& p : s.history)
            s.building->Append(p, {}, /*lead=*/true);
    }
    s.building->Append(packet, trim, /*lead=*/false);
    s.Remember(packet);
    // A start's skip may reach into the next packets' decode: they stay on its decoder.
    const bool full =
        ++s.buildingPackets >= s.chunkPackets || s.building->bytes.size() >= kChunkCodedBytes;
    if (full && trim.skip == 0)
        s.Submit();
    s.Collect(take, s.threads + 2);
}

void ChunkDecoding::Finish(const Take& take) {
    if (s_->building)
        s_->Submit();
    s_->Collect(take, 0);
    s_->Drop();
}

void ChunkDecoding::Reset() {
    s_->Drop();
}
