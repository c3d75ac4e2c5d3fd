#pragma once

// WMA v2 frames coded on every core, to the bytes one encoder gives.
//
// The encoder's packet for a frame depends only on that frame's samples and the frame's before
// it (the transform's window spans both); it keeps nothing else from one frame to the next (no
// bit reservoir, no block switching). So a fresh encoder that takes a frame first, whose own
// packet is then dropped, codes every frame after it to the packets one encoder running from the
// stream's start gives: FFmpeg's wmav2, at every rate, channel count and bit rate of the system
// profiles, does. Nor does it hold frames back (a packet a frame, at once), so a chunk needs no
// end of its own; only the stream's last is given the encoder's end. A stream's frames go out in
// chunks of a fixed number of frames to the worker
// pool (worker_pool.h), each led by the frame before it (the first chunk by none), and their
// packets come back in the stream's order. The plan follows from the frame count alone, so the
// bytes are the same on any number of threads, none included.
//
// Threads: Add and Finish run on the caller's (streaming) thread, which also takes the packets
// through `emit`; the workers code the chunks. At most a few chunks are held at once, so Add
// waits for the workers when they fall behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/hresult.h"

struct AVCodecContext;
class WorkerPool;

class WmaChunkEncoding {
public:
    struct Packet {
        std::vector<uint8_t> data;
        int64_t pts = 0, duration = 0; // in the encoder's time base (1 / rate)
        int flags = 0;
    };
    using Emit = std::function<HRESULT(const Packet&)>;

    // Frames a chunk holds: ~3 s at 44100 Hz, so that a chunk's extra frame costs little.
    static constexpr int kChunkFrames = 64;

    // Each chunk's encoder is opened as `settings` was (codec, rate, layout, sample format, bit
    // rate, time base, flags), which the caller keeps for the stream's header. `firstPts` is the
    // stream's first frame's, and the frames' follow on by the frame size. `chunkFrames` other
    // than the default is for tests (a very large number: one encoder for the stream).
    WmaChunkEncoding(const AVCodecContext& settings, WorkerPool& pool, int64_t firstPts,
                     int chunkFrames = kChunkFrames);
    ~WmaChunkEncoding();
    WmaChunkEncoding(const WmaChunkEncoding&) = delete;
    WmaChunkEncoding& operator=(const WmaChunkEncoding&) = delete;

    // Room for `samples` more samples at the stream's end: one plane a channel, planar float,
    // for the caller to write (a resampler straight into it) before Commit. Valid until Commit.
    float* const* Reserve(int samples);
    // `samples` (no more than reserved) were written: the stream goes on by them, and every chunk
    // that is now whole goes to the workers. The first failure of a chunk (an encoder that does
    // not open, a packet it refuses) or of `emit` is the answer of every call after it.
    HRESULT Commit(int samples, const Emit& emit);
    // The stream's end: its last frame padded with silence to a whole one (the codec takes whole
    // frames only), the last chunk with the encoder's end, every packet out.
    HRESULT Finish(const Emit& emit);

private:
    struct State;
    std::unique_ptr<State> s_;
};
