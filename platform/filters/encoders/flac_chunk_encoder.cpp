#include "platform/filters/encoders/flac_chunk_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/filters/common/background_job.h"
#include "platform/filters/common/worker_pool.h"
#include "platform/filters/encoders/flac_frame_rewriter.h"

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct Md5Free {
    void operator()(AVMD5* m) const { av_free(m); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

CodecContext OpenEncoder(const FlacStreamFormat& f) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!codec || f.channels < 1 || f.channels > 8 || (f.bits != 16 && f.bits != 24) ||
        f.level < 0 || f.level > 8)
        return nullptr;
    CodecContext c(avcodec_alloc_context3(codec));
    if (!c)
        return nullptr;
    c->sample_rate = int(f.rate);
    av_channel_layout_default(&c->ch_layout, f.channels);
    c->sample_fmt = f.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    c->bits_per_raw_sample = f.bits;
    c->compression_level = f.level;
    c->time_base = AVRational{1, int(f.rate)};
    // One frame at a time, on the thread that codes the chunk.
    c->thread_count = 1;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return nullptr;
    return c;
}

// An open encoder and the frames it was given: its next frame's header carries that count.
struct Coder {
    CodecContext context;
    uint64_t framesSent = 0;
};

// The encoders that code no chunk now, shared by the jobs: no more of them than chunks that
// were coded at once.
class CoderPool {
public:
    explicit CoderPool(const FlacStreamFormat& format) : format_(format) {}

    // An encoder that has counted no more frames than `firstFrame` (the nearest, whose numbers
    // then are as long as the chunk's own), or a new one; null when none opens.
    std::unique_ptr<Coder> Take(uint64_t firstFrame) {
        {
            std::lock_guard guard(lock_);
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if ((*it)->framesSent <= firstFrame &&
                    (best == idle_.end() || (*it)->framesSent > (*best)->framesSent))
                    best = it;
            if (best != idle_.end()) {
                std::unique_ptr<Coder> coder = std::move(*best);
                idle_.erase(best);
                return coder;
            }
        }
        auto coder = std::make_unique<Coder>();
        coder->context = OpenEncoder(format_);
        return coder->context ? std::move(coder) : nullptr;
    }
    void Give(std::unique_ptr<Coder> coder) {
        std::lock_guard guard(lock_);
        idle_.push_back(std::move(coder));
    }
    std::vector<std::unique_ptr<Coder>> TakeAll() {
        std::lock_guard guard(lock_);
        return std::exchange(idle_, {});
    }

private:
    const FlacStreamFormat format_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Coder>> idle_;
};

// Byte buffers used again: a chunk's PCM and its coded frames keep their pages instead of
// going back to the system and being faulted in anew for the next chunk.
class BufferPool {
public:
    std::vector<uint8_t> Take() {
        std::lock_guard guard(lock_);
        if (idle_.empty())
            return {};
        std::vector<uint8_t> buffer = std::move(idle_.back());
        idle_.pop_back();
        return buffer;
    }
    void Give(std::vector<uint8_t> buffer) {
        buffer.clear();
        std::lock_guard guard(lock_);
        idle_.push_back(std::move(buffer));
    }
    std::vector<std::vector<uint8_t>> TakeAll() {
        std::lock_guard guard(lock_);
        return std::exchange(idle_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> idle_;
};

// A chunk's PCM, read by its coding and by the stream's MD5; the last to let go of it hands the
// buffer back.
struct PcmChunk {
    std::shared_ptr<BufferPool> home;
    std::vector<uint8_t> bytes;
    ~PcmChunk() {
        if (home && bytes.capacity() > 0)
            home->Give(std::move(bytes));
    }
};

// The MD5 of the stream's PCM, summed chunk after chunk in order on a thread of its own. The
// streaming thread only queues a chunk, and waits only while `backlog` chunks wait already, so a
// chunk that takes longer to sum than the next takes to fill does not hold the stream up.
class StreamMd5 {
public:
    bool Open(size_t backlog) {
        job_.Wait();
        md5_.reset(av_md5_alloc());
        if (!md5_)
            return false;
        av_md5_init(md5_.get());
        backlog_ = std::max<size_t>(backlog, 1);
        return true;
    }
    void Add(std::shared_ptr<const PcmChunk> chunk) {
        bool start = false;
        {
            std::unique_lock guard(lock_);
            room_.wait(guard, [&] { return queue_.size() < backlog_; });
            queue_.push_back(std::move(chunk));
            start = !draining_;
            draining_ = true;
        }
        if (start)
            job_.Start([this] { Drain(); });
    }
    // After the last Add: the sum.
    void Final(std::array<uint8_t, 16>& out) {
        job_.Wait();
        av_md5_final(md5_.get(), out.data());
    }
    // Waits for what is queued to be summed.
    void Wait() { job_.Wait(); }

private:
    void Drain() {
        for (;;) {
            std::shared_ptr<const PcmChunk> chunk;
            {
                std::lock_guard guard(lock_);
                if (queue_.empty()) {
                    draining_ = false;
                    return;
                }
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            room_.notify_one();
            av_md5_update(md5_.get(), chunk->bytes.data(), chunk->bytes.size());
        }
    }

    std::unique_ptr<AVMD5, Md5Free> md5_;
    size_t backlog_ = 1;
    std::mutex lock_;
    std::condition_variable room_;
    std::deque<std::shared_ptr<const PcmChunk>> queue_; // under lock_
    bool draining_ = false;                             // under lock_: a Drain job runs
    BackgroundJob job_; // last: its thread ends before what it uses goes
};

// One chunk's frames, numbered in the whole stream, back to back.
struct CodedChunk {
    HRESULT hr = S_OK;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frameBytes, frameSamples;
};

void KeepBuffer(void*, uint8_t*) {}

// Gives `coder` one frame's samples, without a copy where the encoder takes the PCM's own
// layout (16 bits); 24-bit samples go into the top bits of 32, in `wide`. The encoder has coded
// the frame once its packet is received, and holds no reference to the samples then.
bool SendFrame(Coder& coder, AVFrame* frame, const FlacStreamFormat& f,
               std::span<const uint8_t> samples, std::vector<int32_t>& wide) {
    AVCodecContext* c = coder.context.get();
    const size_t n = samples.size() / (size_t(f.bits / 8u) * f.channels);
    av_frame_unref(frame);
    frame->format = c->sample_fmt;
    frame->nb_samples = int(n);
    frame->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0)
        return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (f.bits == 16) {
        data = const_cast<uint8_t*>(samples.data()); // the buffer says it is read only
        size = samples.size();
    } else {
        wide.resize(n * f.channels);
        const uint8_t* in = samples.data();
        for (size_t i = 0; i < wide.size(); ++i, in += 3)
            wide[i] = int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
        data = reinterpret_cast<uint8_t*>(wide.data());
        size = wide.size() * sizeof(int32_t);
    }
    frame->buf[0] = av_buffer_create(data, size, KeepBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0])
        return false;
    frame->data[0] = data;
    frame->extended_data = frame->data;
    frame->linesize[0] = int(size);
    frame->pts = int64_t(coder.framesSent) * c->frame_size;
    const bool sent = avcodec_send_frame(c, frame) >= 0;
    av_frame_unref(frame);
    coder.framesSent += sent;
    return sent;
}

// Codes `pcm` (whole sample frames) as the frames from number `firstFrame` on, into a buffer of
// `buffers`, on an encoder of `coders` that goes back to them unless the stream ended in it.
CodedChunk EncodeChunk(CoderPool& coders, BufferPool& buffers, const FlacStreamFormat& f,
                       uint32_t blockSize, std::span<const uint8_t> pcm, uint32_t firstFrame) {
    CodedChunk out;
    out.bytes = buffers.Take();
    std::unique_ptr<Coder> coder = coders.Take(firstFrame);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const size_t frameBytes = size_t(f.bits / 8u) * f.channels;
    const size_t total = pcm.size() / frameBytes;
    std::vector<int32_t> wide;
    bool ok = coder && frame && packet;
    bool ended = false; // a short frame: the encoder takes no more
    for (size_t at = 0; ok && at < total; at += blockSize) {
        const size_t n = std::min<size_t>(blockSize, total - at);
        const auto samples = pcm.subspan(at * frameBytes, n * frameBytes);
        ended = n < blockSize;
        ok = SendFrame(*coder, frame.get(), f, samples, wide);
        // Exactly one packet: the frame's.
        int packets = 0;
        while (ok) {
            const int err = avcodec_receive_packet(coder->context.get(), packet.get());
            if (err == AVERROR(EAGAIN))
                break;
            const size_t before = out.bytes.size();
            ok =
                err >= 0 && ++packets == 1 &&
                PlaceFlacFrame({packet->data, size_t(packet->size)},
                               firstFrame + uint32_t(out.frameBytes.size()), f, samples, out.bytes);
            av_packet_unref(packet.get());
            if (ok) {
                out.frameBytes.push_back(uint32_t(out.bytes.size() - before));
                out.frameSamples.push_back(uint32_t(n));
            }
        }
        ok = ok && packets == 1;
    }
    if (!ok)
        out.hr = coder && frame && packet ? E_FAIL : E_OUTOFMEMORY;
    else if (!ended)
        coders.Give(std::move(coder));
    return out;
}

} // namespace

uint32_t FlacChunkEncoder::ChunkFrames(const FlacStreamFormat& format, uint32_t blockSize) {
    const size_t frameBytes = size_t(blockSize) * (format.bits / 8u) * format.channels;
    return uint32_t(std::clamp<size_t>(kChunkBytes / std::max<size_t>(frameBytes, 1), 1, 32));
}

std::array<uint8_t, 34> FlacStreamInfo(const FlacStreamFormat& format,
                                       const FlacStreamSummary& summary) {
    std::array<uint8_t, 34> b{};
    b[0] = uint8_t(summary.blockSize >> 8);
    b[1] = uint8_t(summary.blockSize);
    b[2] = b[0];
    b[3] = b[1];
    for (int i = 0; i < 3; ++i) {
        b[4 + i] = uint8_t(summary.minFrameBytes >> (16 - 8 * i));
        b[7 + i] = uint8_t(summary.maxFrameBytes >> (16 - 8 * i));
    }
    const uint64_t packed = uint64_t(format.rate) << 44 | uint64_t(format.channels - 1) << 41 |
                            uint64_t(format.bits - 1) << 36 | (summary.samples & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i)
        b[10 + i] = uint8_t(packed >> (56 - 8 * i));
    std::memcpy(b.data() + 18, summary.md5.data(), 16);
    return b;
}

struct FlacChunkEncoder::State {
    FlacStreamFormat format;
    Emit emit;
    uint32_t blockSize = 0;
    size_t sampleFrameBytes = 0;
    size_t chunkBytes = 0;
    std::vector<uint8_t> chunk; // the chunk being filled
    uint32_t nextFrame = 0;     // number of the next chunk's first frame
    uint64_t nextSample = 0;    // of the next frame emitted
    FlacStreamSummary summary;
    HRESULT failed = S_OK;
    // Shared with the jobs, which may end after this object lets go of them.
    std::shared_ptr<CoderPool> coders;
    std::shared_ptr<BufferPool> pcmBuffers, codedBuffers;
    // The chunks in flight on the pool, and the stream's MD5, both over the chunk's PCM (shared,
    // read only).
    std::unique_ptr<OrderedJobs<CodedChunk>> jobs;
    StreamMd5 md5;
    // Encoders and buffers that a finished stream let go of, being freed on the workers.
    std::unique_ptr<OrderedJobs<bool>> frees;

    std::vector<uint8_t> NewChunk() {
        std::vector<uint8_t> next = pcmBuffers->Take();
        next.reserve(chunkBytes);
        return next;
    }

    // Hands the chunk to the pool (or codes it here when no worker runs).
    void Submit(std::vector<uint8_t> pcm) {
        const size_t whole = pcm.size() / sampleFrameBytes * sampleFrameBytes;
        pcm.resize(whole);
        auto chunk = std::make_shared<PcmChunk>();
        chunk->home = pcmBuffers;
        chunk->bytes = std::move(pcm);
        if (whole == 0)
            return;
        std::shared_ptr<const PcmChunk> shared = std::move(chunk);
        md5.Add(shared);
        const uint32_t frames = uint32_t((whole / sampleFrameBytes + blockSize - 1) / blockSize);
        jobs->Submit([f = format, b = blockSize, shared, first = nextFrame, coders = coders,
                      buffers = codedBuffers] {
            return EncodeChunk(*coders, *buffers, f, b, shared->bytes, first);
        });
        nextFrame += frames;
    }

    // Emits the oldest chunk's frames, waiting for it.
    HRESULT EmitOldest() {
        CodedChunk coded = jobs->TakeFront();
        if (FAILED(coded.hr))
            return coded.hr;
        uint64_t samples = 0;
        for (size_t i = 0; i < coded.frameBytes.size(); ++i) {
            const uint32_t bytes = coded.frameBytes[i];
            summary.minFrameBytes =
                summary.minFrameBytes ? std::min(summary.minFrameBytes, bytes) : bytes;
            summary.maxFrameBytes = std::max(summary.maxFrameBytes, bytes);
            samples += coded.frameSamples[i];
        }
        const HRESULT hr = emit({coded.bytes, coded.frameBytes, coded.frameSamples, nextSample});
        nextSample += samples;
        codedBuffers->Give(std::move(coded.bytes));
        return hr;
    }

    // Frees the encoders (7 MB each) and the buffers on the workers, side by side and beside
    // what the streaming thread does next (the stream's header, its commit): after the last
    // chunk, the pages of a hundred megabytes take ten milliseconds to give back.
    void FreeAside() {
        frees = std::make_unique<OrderedJobs<bool>>(jobs->Pool());
        for (std::unique_ptr<Coder>& coder : coders->TakeAll())
            frees->Submit([c = std::shared_ptr<Coder>(std::move(coder))]() mutable {
                c.reset();
                return true;
            });
        for (BufferPool* pool : {pcmBuffers.get(), codedBuffers.get()})
            frees->Submit([buffers = std::make_shared<std::vector<std::vector<uint8_t>>>(
                               pool->TakeAll())]() mutable {
                buffers.reset();
                return true;
            });
    }

    // Emits what is done; waits while more than a few chunks are in flight, which bounds the
    // memory held whatever the stream's length.
    HRESULT EmitReady(bool all) {
        const size_t limit = all ? 0 : jobs->Pool().Workers() + 2;
        while (jobs->Pending() > 0 && (jobs->Pending() > limit || jobs->FrontDone()))
            if (HRESULT hr = EmitOldest(); FAILED(hr))
                return hr;
        return S_OK;
    }
};

FlacChunkEncoder::FlacChunkEncoder(const FlacStreamFormat& format, Emit emit)
    : s_(std::make_unique<State>()) {
    s_->format = format;
    s_->emit = std::move(emit);
}

FlacChunkEncoder::~FlacChunkEncoder() = default;

bool FlacChunkEncoder::Open() {
    State& s = *s_;
    // What a stream before this one left running goes first.
    s.md5.Wait();
    s.frees.reset();
    s.jobs.reset();
    auto probe = std::make_unique<Coder>();
    probe->context = OpenEncoder(s.format);
    if (!probe->context || probe->context->frame_size <= 0 ||
        !s.md5.Open(WorkerPool::Shared().Workers() + 2))
        return false;
    s.blockSize = uint32_t(probe->context->frame_size);
    s.sampleFrameBytes = size_t(s.format.bits / 8) * s.format.channels;
    s.chunkBytes = size_t(ChunkFrames(s.format, s.blockSize)) * s.blockSize * s.sampleFrameBytes;
    s.coders = std::make_shared<CoderPool>(s.format);
    s.coders->Give(std::move(probe)); // it codes the first chunk
    s.pcmBuffers = std::make_shared<BufferPool>();
    s.codedBuffers = std::make_shared<BufferPool>();
    s.chunk = s.NewChunk();
    s.nextFrame = 0;
    s.nextSample = 0;
    s.summary = FlacStreamSummary{};
    s.summary.blockSize = s.blockSize;
    s.failed = S_OK;
    s.jobs = std::make_unique<OrderedJobs<CodedChunk>>(WorkerPool::Shared());
    return true;
}

uint32_t FlacChunkEncoder::BlockSize() const {
    return s_->blockSize;
}

HRESULT FlacChunkEncoder::Encode(std::span<const uint8_t> pcm) {
    State& s = *s_;
    if (FAILED(s.failed))
        return s.failed;
    while (!pcm.empty()) {
        const size_t n = std::min(pcm.size(), s.chunkBytes - s.chunk.size());
        s.chunk.insert(s.chunk.end(), pcm.begin(), pcm.begin() + long(n));
        pcm = pcm.subspan(n);
        if (s.chunk.size() == s.chunkBytes) {
            s.Submit(std::exchange(s.chunk, s.NewChunk()));
            if (FAILED(s.failed = s.EmitReady(false)))
                return s.failed;
        }
    }
    return S_OK;
}

HRESULT FlacChunkEncoder::Finish() {
    State& s = *s_;
    if (SUCCEEDED(s.failed)) {
        s.Submit(std::move(s.chunk));
        s.failed = s.EmitReady(true);
    }
    s.chunk = {};
    if (s.jobs && s.jobs->Pending() == 0)
        s.FreeAside();
    s.md5.Wait();
    if (FAILED(s.failed))
        return s.failed;
    s.summary.samples = s.nextSample;
    s.md5.Final(s.summary.md5);
    return S_OK;
}

const FlacStreamSummary& FlacChunkEncoder::Summary() const {
    return s_->summary;
}
