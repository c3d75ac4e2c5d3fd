#pragma once

// A coded audio stream decoded on several threads, frame for frame as one decoder decodes it.
//
// The packets are cut into chunks that worker threads decode, each on a decoder of its own that
// first decodes, without output, a lead of the packets before its chunk. That is exact for the
// codecs whose decoder state after the lead is the state one decoder has there:
// - FLAC: every frame stands alone (no lead);
// - MPEG Layer III on the floating-point decoder: the state is the bit reservoir (at most 511
//   bytes back), one granule's MDCT overlap and the synthesis window's 512 samples, all refilled
//   by a lead of at least 4 frames and 2048 bytes.
// The fixed-point decoders (Layers I and II) carry a rounding dither through the whole stream,
// and the other codecs too much state, so they stay on one decoder.
//
// The chunks follow from the stream alone (their length in packets and coded bytes), never from
// the threads: with no worker at all (one thread, or none could start) the caller decodes the
// same chunks itself, so the samples are the same however many threads there are.
//
// A chunk that a worker cannot decode (its decoder does not open, memory runs out) is decoded
// once more on the caller's thread; when that fails too, the stream has failed: Failure() says
// why, and nothing more comes out until Reset.
//
// Threads: Add, Finish and Reset run on the caller's thread, which also receives the frames
// through `take`; the pool's workers only decode. At most a few chunks are held (the caller's
// thread keeps up with about four decoders), so Add waits for the workers when they fall behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/filters/common/audio_trim.h"

class WorkerPool;

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

// Marks a packet with what of its decode libavcodec is to drop (skip-samples side data, the
// discard flag); false when out of memory.
bool MarkPacketTrim(AVPacket* pkt, const AudioTrim& trim);

// Hands every frame the decoder has ready to `take` (in `frame`, which `take` may unref or move
// from); a frame that fails to decode is skipped, since the next may be sound. Frame threads
// report a packet's failure here with later packets' frames still to come; the bound only guards
// against a decoder that repeats its failure. False when the decoder ran out of memory: that
// loses audio, and is the stream's failure, not the packet's.
bool ReceiveDecodedFrames(AVCodecContext* ctx, AVFrame* frame,
                          const std::function<void(AVFrame* frame)>& take);

// What tests may change: the chunk length in packets alone (zero keeps the default, about
// 74,000 samples or 128 KiB of coded bytes), a pool whose every thread the system refuses in
// place of the one given to Create, and decoders that fail.
struct ChunkDecodingTuning {
    size_t chunkPackets = 0;
    bool noWorkers = false;
    // The next this many chunk decoders fail to open, as when memory runs out.
    int failingOpens = 0;
};
// Applies to streams opened afterwards.
void SetChunkDecodingTuning(const ChunkDecodingTuning& tuning);

class ChunkDecoding {
public:
    using Take = std::function<void(const AVFrame* frame)>;

    // Null unless the stream's codec decodes exactly in chunks (above). The chunks are decoded on
    // `pool`, which outlives this object.
    static std::unique_ptr<ChunkDecoding> Create(const AVCodecParameters& par, WorkerPool& pool);
    ~ChunkDecoding(); // stops the workers; what they had not finished is dropped
    ChunkDecoding(const ChunkDecoding&) = delete;
    ChunkDecoding& operator=(const ChunkDecoding&) = delete;

    // Queues one packet (a whole frame) with its trim; frames of finished chunks go to `take`,
    // in stream order.
    void Add(std::span<const uint8_t> packet, const AudioTrim& trim, const Take& take);
    // End of stream: every frame still to come goes to `take`; ready for a new stream then.
    void Finish(const Take& take);
    // Drops the stream so far (a seek): nothing queued comes out; a failure is forgotten.
    void Reset();
    // Why a chunk could not be decoded, on a worker or on the caller's thread; empty while every
    // chunk was.
    const std::string& Failure() const;

private:
    struct State;
    explicit ChunkDecoding(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};
