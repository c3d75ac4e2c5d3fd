#include "platform/filters/encoders/flac_chunk_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/bswap.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/filters/common/background_job.h"
#include "platform/filters/common/worker_pool.h"

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct Md5Free {
    void operator()(AVMD5* m) const { av_free(m); }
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

// One chunk's frames, numbered in the whole stream, back to back.
struct CodedChunk {
    HRESULT hr = S_OK;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frameBytes, frameSamples;
};

// Codes `pcm` (whole sample frames) as the frames from number `firstFrame` on.
CodedChunk EncodeChunk(const FlacStreamFormat& f, uint32_t blockSize,
                       const std::vector<uint8_t>& pcm, uint32_t firstFrame) {
    CodedChunk out;
    CodecContext c = OpenEncoder(f);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const size_t sampleBytes = f.bits / 8u;
    const size_t frameBytes = sampleBytes * f.channels;
    const size_t total = pcm.size() / frameBytes;
    std::vector<uint8_t> renumbered;
    std::vector<uint32_t> sent; // samples of each frame given, in order: one packet each
    uint32_t number = firstFrame;
    auto take = [&]() -> bool {
        for (;;) {
            const int err = avcodec_receive_packet(c.get(), packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return true;
            if (err < 0)
                return false;
            if (packet->size > 0) {
                if (out.frameSamples.size() >= sent.size())
                    return false;
                renumbered.assign(packet->data, packet->data + packet->size);
                // The first chunk's encoder counts as the stream does.
                if (firstFrame != 0 && !RenumberFlacFrame(renumbered, number))
                    return false;
                ++number;
                out.bytes.insert(out.bytes.end(), renumbered.begin(), renumbered.end());
                out.frameBytes.push_back(uint32_t(renumbered.size()));
                out.frameSamples.push_back(sent[out.frameSamples.size()]);
            }
            av_packet_unref(packet);
        }
    };
    bool ok = c && frame && packet;
    for (size_t at = 0; ok && at < total; at += blockSize) {
        const size_t n = std::min<size_t>(blockSize, total - at);
        av_frame_unref(frame);
        frame->format = c->sample_fmt;
        frame->nb_samples = int(n);
        frame->sample_rate = c->sample_rate;
        ok = av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) >= 0 &&
             av_frame_get_buffer(frame, 0) >= 0;
        if (!ok)
            break;
        const uint8_t* in = pcm.data() + at * frameBytes;
        if (f.bits == 16) {
            std::memcpy(frame->data[0], in, n * frameBytes);
        } else {
            // 24-bit samples travel in the top bits of 32, as the encoder takes them.
            auto* s32 = reinterpret_cast<int32_t*>(frame->data[0]);
            for (size_t i = 0; i < n * f.channels; ++i, in += 3)
                s32[i] =
                    int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
        }
        frame->pts = int64_t(at);
        sent.push_back(uint32_t(n));
        ok = avcodec_send_frame(c.get(), frame) >= 0 && take();
    }
    if (ok)
        ok = avcodec_send_frame(c.get(), nullptr) >= 0 && take();
    if (!ok)
        out.hr = c ? E_FAIL : E_OUTOFMEMORY;
    av_packet_free(&packet);
    av_frame_free(&frame);
    return out;
}

// The coded number's length from its first byte, as UTF-8 lays out lengths (up to 7 bytes).
int CodedNumberBytes(uint8_t first) {
    if (first < 0x80)
        return 1;
    for (int n = 2; n <= 7; ++n)
        if ((first & (0xFF00 >> (n + 1)) & 0xFF) == ((0xFF00 >> n) & 0xFF))
            return n;
    return 0;
}

void PutCodedNumber(std::vector<uint8_t>& out, uint32_t v) {
    if (v < 0x80) {
        out.push_back(uint8_t(v));
        return;
    }
    int bytes = 2;
    while (bytes < 6 && v >= (1u << (5 * bytes + 1)))
        ++bytes;
    out.push_back(uint8_t((0xFF00 >> bytes) | (v >> (6 * (bytes - 1)))));
    for (int i = bytes - 2; i >= 0; --i)
        out.push_back(uint8_t(0x80 | ((v >> (6 * i)) & 0x3F)));
}

} // namespace

uint32_t FlacChunkEncoder::ChunkFrames(const FlacStreamFormat& format, uint32_t blockSize) {
    const size_t frameBytes = size_t(blockSize) * (format.bits / 8u) * format.channels;
    return uint32_t(std::clamp<size_t>(kChunkBytes / std::max<size_t>(frameBytes, 1), 1, 64));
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

// A frame header, from its first byte:
//   0  sync 0xFFF8 (14 bits of sync, a reserved 0, fixed block size)
//   2  block size code (4 bits), sample rate code (4)
//   3  channel assignment (4), sample size code (3), reserved 0 (1)
//   4  the frame number, coded in 1 to 6 bytes as UTF-8 codes a character
//      then 1 or 2 bytes of block size for codes 6 and 7, 1 or 2 of rate for codes 12 to 14,
//      then the CRC-8 of the header; the frame's last 2 bytes are the CRC-16 of all before them.
bool RenumberFlacFrame(std::vector<uint8_t>& frame, uint32_t number) {
    if (frame.size() < 8 || frame[0] != 0xFF || frame[1] != 0xF8)
        return false;
    const int coded = CodedNumberBytes(frame[4]);
    if (coded == 0 || coded > 6)
        return false;
    const int sizeCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
    const size_t extra = (sizeCode == 6   ? 1
                          : sizeCode == 7 ? 2
                                          : 0) +
                         (rateCode == 12                     ? 1
                          : rateCode == 13 || rateCode == 14 ? 2
                                                             : 0);
    const size_t headEnd = 4 + size_t(coded) + extra; // the CRC-8's place
    if (frame.size() < headEnd + 3)
        return false;
    std::vector<uint8_t> out;
    out.reserve(frame.size() + 6);
    out.insert(out.end(), frame.begin(), frame.begin() + 4);
    PutCodedNumber(out, number);
    out.insert(out.end(), frame.begin() + 4 + coded, frame.begin() + long(headEnd));
    out.push_back(uint8_t(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, out.data(), out.size())));
    out.insert(out.end(), frame.begin() + long(headEnd) + 1, frame.end() - 2);
    const uint16_t crc =
        av_bswap16(uint16_t(av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, out.data(), out.size())));
    out.push_back(uint8_t(crc >> 8));
    out.push_back(uint8_t(crc));
    frame.swap(out);
    return true;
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
    std::unique_ptr<AVMD5, Md5Free> md5;
    FlacStreamSummary summary;
    HRESULT failed = S_OK;
    // The chunks in flight on the pool, and the stream's MD5 summed in order on a thread of its
    // own, both over the chunk's PCM (shared, read only).
    std::unique_ptr<OrderedJobs<CodedChunk>> jobs;
    BackgroundJob md5Job;

    // Hands the chunk to the pool (or codes it here when no worker runs).
    void Submit(std::vector<uint8_t> pcm) {
        const size_t whole = pcm.size() / sampleFrameBytes * sampleFrameBytes;
        pcm.resize(whole);
        if (whole == 0)
            return;
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(pcm));
        md5Job.Start([this, shared] { av_md5_update(md5.get(), shared->data(), shared->size()); });
        const uint32_t frames = uint32_t((whole / sampleFrameBytes + blockSize - 1) / blockSize);
        jobs->Submit([f = format, b = blockSize, shared, first = nextFrame] {
            return EncodeChunk(f, b, *shared, first);
        });
        nextFrame += frames;
    }

    // Emits the oldest chunk's frames, waiting for it.
    HRESULT EmitOldest() {
        const CodedChunk frames = jobs->TakeFront();
        if (FAILED(frames.hr))
            return frames.hr;
        size_t at = 0;
        for (size_t i = 0; i < frames.frameBytes.size(); ++i) {
            const uint32_t bytes = frames.frameBytes[i], samples = frames.frameSamples[i];
            summary.minFrameBytes =
                summary.minFrameBytes ? std::min(summary.minFrameBytes, bytes) : bytes;
            summary.maxFrameBytes = std::max(summary.maxFrameBytes, bytes);
            if (HRESULT hr = emit({frames.bytes.data() + at, bytes}, nextSample, samples);
                FAILED(hr))
                return hr;
            at += bytes;
            nextSample += samples;
        }
        return S_OK;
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
    CodecContext probe = OpenEncoder(s.format);
    s.md5.reset(av_md5_alloc());
    if (!probe || probe->frame_size <= 0 || !s.md5)
        return false;
    av_md5_init(s.md5.get());
    s.blockSize = uint32_t(probe->frame_size);
    s.sampleFrameBytes = size_t(s.format.bits / 8) * s.format.channels;
    s.chunkBytes = size_t(ChunkFrames(s.format, s.blockSize)) * s.blockSize * s.sampleFrameBytes;
    s.chunk.clear();
    s.chunk.reserve(s.chunkBytes);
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
            std::vector<uint8_t> next;
            next.reserve(s.chunkBytes);
            s.Submit(std::exchange(s.chunk, std::move(next)));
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
    s.chunk.clear();
    s.md5Job.Wait();
    if (FAILED(s.failed))
        return s.failed;
    s.summary.samples = s.nextSample;
    av_md5_final(s.md5.get(), s.summary.md5.data());
    return S_OK;
}

const FlacStreamSummary& FlacChunkEncoder::Summary() const {
    return s_->summary;
}
