#pragma once

// 16-bit PCM to constant bit rate MPEG Layer III with LAME, on every core for a long stream.
//
// A stream known to be longer than ~30 s (its length given to Open) is cut into chunks of ~6 s
// of MP3 frames from its first frame on. Without a known length, the first ~30 s are encoded by
// one LAME instance as they arrive, and only a stream that goes on past them is cut into chunks
// from there; a stream that ends sooner is that one instance's. Each chunk is encoded by an
// instance of its own, which starts a few frames before its chunk (none for the stream's first);
// frame k of every instance's output stands for the same input samples as frame k of the
// one-instance stream, since each instance starts on a frame boundary of the input and LAME's
// delay is the same in all of them; chunk starts also fall on the period of LAME's padding, so
// frame sizes agree as well. The chunks are joined as mp3_chunk_joiner.h says, so the joined
// stream is valid CBR with the one-instance frame count, no frame at a seam much worse than one
// instance's.
//
// The plan (seams, chunks, bridges) follows from the stream and the settings alone: the chunks
// go to a worker pool (worker_pool.h) that only schedules them, and with no worker (one thread,
// or none could start) the streaming thread codes the same chunks itself. So the bytes are the
// same on any number of threads.
//
// Threads: Encode and Finish run on the caller's (streaming) thread, which also delivers through
// `emit`. The pool's workers encode the chunks and, one join after another, lay the coded
// frames out into the stream; the streaming thread only hands them input and delivers what is
// laid out. At most a few chunks are held at once, so Encode waits for the workers when they
// fall behind.

#include <lame/lame.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/filters/encoders/mp3_lame.h"

// What tests may shorten or change; zero keeps the default.
struct Mp3ChunkTuning {
    unsigned threads = 0;     // the chunks' own pool of this budget; default: the process's pool
    int64_t chunkFrames = 0;  // MP3 frames a chunk holds (rounded up to LAME's padding period)
    int64_t singleFrames = 0; // a stream of up to this many MP3 frames uses one instance
    bool noWorkers = false;   // a pool whose every thread the system refuses
};
// Applies to encoders opened afterwards.
void SetMp3ChunkTuning(const Mp3ChunkTuning& tuning);

// Where a long stream's seams fall, in MP3 frames: chunk c (from 1) starts at Seam(c), its
// instance a lead-in earlier, on the period of LAME's padding. Before the first seam is the first
// instance's share; `fromStart`, that is a chunk too (chunk 0).
struct Mp3ChunkPlan {
    int64_t firstSeam = 0;
    int64_t chunkFrames = 0;
    bool fromStart = false;
    int64_t Seam(int64_t c) const { return firstSeam + (c - 1) * chunkFrames; }
};
// `lengthFrames`: the stream's known length in PCM frames; 0 when unknown.
Mp3ChunkPlan MakeMp3ChunkPlan(const Mp3EncoderConfig& config, const Mp3ChunkTuning& tuning,
                              int64_t lengthFrames = 0);

class Mp3ChunkEncoder {
public:
    // Receives coded bytes in order, in pieces of at most `maxPieceBytes`, with the number of
    // frames they complete; a failure stops the encoding and is returned by Encode or Finish.
    using Emit = std::function<HRESULT(std::span<const uint8_t> bytes, int64_t frames)>;

    Mp3ChunkEncoder(const Mp3EncoderConfig& config, size_t maxPieceBytes, Emit emit);
    ~Mp3ChunkEncoder(); // stops the workers; what they had not finished is dropped
    Mp3ChunkEncoder(const Mp3ChunkEncoder&) = delete;
    Mp3ChunkEncoder& operator=(const Mp3ChunkEncoder&) = delete;

    // False when LAME refuses the configuration. `prepare` sees the first instance before LAME
    // takes its settings, and returns true when it made LAME reserve its information frame
    // (Xing/Info with the LAME extension) as the stream's first frame. `lengthFrames`: the
    // stream's length in PCM frames when it is known up front (0: unknown), which only chooses
    // the plan: the stream may still end sooner or go on longer.
    bool Open(const std::function<bool(lame_t)>& prepare = {}, int64_t lengthFrames = 0);
    // After Finish, the final information frame, with the totals of the stream as emitted
    // (however many instances coded it); empty when none was reserved, or when LAME left it out
    // (a frame of a low bit rate is too small to hold it).
    std::vector<uint8_t> InfoFrame() const;
    // Interleaved PCM, whole sample frames.
    HRESULT Encode(std::span<const int16_t> pcm);
    // Encodes what is held back and emits the end of the stream.
    HRESULT Finish();
    // After Encode, Finish or Open failed: what failed in the encoder, for the file's message
    // (empty when the failure was the one `emit` returned, or none).
    const std::string& FailureReason() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
