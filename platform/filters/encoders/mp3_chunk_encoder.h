#pragma once

// 16-bit PCM to constant bit rate MPEG Layer III with LAME, on every core for a long stream.
//
// A stream that ends within its first ~30 s is encoded by one LAME instance as it arrives. Past
// that, the first seam is fixed and the rest of the stream is cut into chunks of ~8 s of MP3
// frames, each encoded by an instance of its own fed from a few frames before its chunk (its
// lead-in, so the psychoacoustic model and the MDCT overlap start warm) to a few frames after it
// (its trail). Frame k of every instance's output stands for the same input samples as frame k
// of the one-instance stream, since each instance starts on a frame boundary of the input and
// LAME's delay is the same in all of them; chunk starts also fall on the period of LAME's
// padding, so frame sizes agree as well.
//
// At a seam the joint is made at the first frame, among the nominal seam and the previous chunk's
// trail, where the free reservoir of what is joined so far covers what the next chunk's frames
// need; when none does, the next chunk is encoded once more without a reservoir and its frames
// bridge the seam until the joint fits. Every frame's main data is then laid out again
// (Mp3FramePacker), so the joined stream is valid CBR with the one-instance frame count.
//
// The plan (seams, chunks, bridges) follows from the stream and the settings alone: the chunks
// go to a worker pool (worker_pool.h) that only schedules them, and with no worker (one thread,
// or none could start) the streaming thread encodes the same chunks itself. So the bytes are the
// same on any number of threads.
//
// Threads: Encode and Finish run on the caller's (streaming) thread, which also delivers through
// `emit`; the pool's workers only encode. At most a few chunks are held at once, so Encode waits
// for the workers when they fall behind.

#include <lame/lame.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

struct Mp3EncoderConfig {
    uint32_t inRate = 44100; // PCM rate; twice outRate for 16000 and 24000 Hz is resampled
    uint32_t outRate = 44100;
    uint16_t channels = 2;
    uint32_t kbps = 128;
};

// What tests may shorten or change; zero keeps the default.
struct Mp3ChunkTuning {
    unsigned threads = 0;     // the chunks' own pool of this budget; default: the process's pool
    int64_t chunkFrames = 0;  // MP3 frames a chunk holds (rounded up to LAME's padding period)
    int64_t singleFrames = 0; // a stream of up to this many MP3 frames uses one instance
    bool noWorkers = false;   // a pool whose every thread the system refuses
};
// Applies to encoders opened afterwards.
void SetMp3ChunkTuning(const Mp3ChunkTuning& tuning);

// Where a long stream's seams fall, in MP3 frames: chunk c (from 1) starts at Seam(c); before
// the first seam is the first instance's share.
struct Mp3ChunkPlan {
    int64_t firstSeam = 0;
    int64_t chunkFrames = 0;
    int64_t Seam(int64_t c) const { return firstSeam + (c - 1) * chunkFrames; }
};
Mp3ChunkPlan MakeMp3ChunkPlan(const Mp3EncoderConfig& config, const Mp3ChunkTuning& tuning);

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
    // (Xing/Info with the LAME extension) as the stream's first frame.
    bool Open(const std::function<bool(lame_t)>& prepare = {});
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
