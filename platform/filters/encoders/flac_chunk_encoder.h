#pragma once

// Integer PCM to FLAC frames with libavcodec's encoder, in chunks that are coded independently.
//
// FLAC frames stand alone: a frame's bytes depend on its own samples, the stream's format and the
// compression level, and on nothing before it but its number in the frame header. So the stream
// is cut into chunks of ChunkFrames() frames of the encoder's block size, counted from the first
// sample (the plan follows from the stream alone); each chunk is coded on the process's worker
// pool (worker_pool.h; in line when no worker runs) by one of a few encoders that go from chunk
// to chunk, and its frames are given their numbers in the whole stream (flac_frame_rewriter.h).
// An encoder that has counted more frames than a chunk's first number is not given that chunk,
// so no frame was coded under a longer number than its own, which the rewriting needs. The frames
// come out in order and are the same bytes however many chunks are coded at once and whichever
// encoder codes them, and the same as one encoder coding the whole stream.
//
// Memory: an encoder holds about 7 MB whatever the format (libavcodec sizes its buffers for the
// largest block and eight channels), one for each chunk coded at once (the workers, or one); a
// few more chunks of PCM than workers, ChunkFrames() frames each, are in flight, their buffers
// and those of their coded frames used again. When the stream ends, the encoders and buffers are
// freed on the workers, beside the stream's last steps.
//
// The MD5 of the stream's samples (STREAMINFO's) is taken over the PCM as it arrives, which is
// the byte layout FLAC sums (little-endian samples of 2 or 3 bytes, interleaved), chunk after
// chunk on a thread of its own beside the coding.
//
// Threads: Open, Encode and Finish on the caller's (streaming) thread, which also receives the
// frames through `emit`; workers only code.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/hresult.h"

struct FlacStreamFormat {
    uint32_t rate = 44100;
    uint16_t channels = 2;
    uint16_t bits = 16; // 16 or 24 (packed in 3 bytes)
    int level = 5;      // compression level, 0 to 8
};

// What STREAMINFO says of a finished stream.
struct FlacStreamSummary {
    uint32_t blockSize = 0;
    uint32_t minFrameBytes = 0, maxFrameBytes = 0; // 0: not known
    uint64_t samples = 0;                          // per channel
    std::array<uint8_t, 16> md5{};
};

// The 34-byte STREAMINFO block body:
//   0  minimum block size (16 bits)   2  maximum block size (16)
//   4  minimum frame size (24 bits)   7  maximum frame size (24)
//   10 sample rate (20 bits), channels - 1 (3), bits per sample - 1 (5), total samples (36)
//   18 MD5 of the samples (16 bytes)
std::array<uint8_t, 34> FlacStreamInfo(const FlacStreamFormat& format,
                                       const FlacStreamSummary& summary);

class FlacChunkEncoder {
public:
    // A run of frames in stream order (a chunk's): their bytes back to back, each frame's length
    // in bytes and in samples (per channel), and the first one's first sample.
    struct Frames {
        std::span<const uint8_t> bytes;
        std::span<const uint32_t> frameBytes, frameSamples;
        uint64_t firstSample = 0;
    };
    using Emit = std::function<HRESULT(const Frames& frames)>;

    // Frames a chunk holds: 32 (3.3 s of 44.1 kHz at level 5), fewer where 32 frames would
    // hold more than kChunkBytes of PCM. It follows from the format alone. Short, so that the
    // last chunks, coded when the stream has ended, leave few cores idle, and fewer megabytes
    // are in flight.
    static constexpr size_t kChunkBytes = 1 << 20;
    static uint32_t ChunkFrames(const FlacStreamFormat& format, uint32_t blockSize);

    FlacChunkEncoder(const FlacStreamFormat& format, Emit emit);
    ~FlacChunkEncoder();
    FlacChunkEncoder(const FlacChunkEncoder&) = delete;
    FlacChunkEncoder& operator=(const FlacChunkEncoder&) = delete;

    // False when the encoder refuses the format or the level.
    bool Open();
    // Samples per frame (the last frame of a stream may hold fewer); known once open.
    uint32_t BlockSize() const;
    // Interleaved PCM in the format's layout; a partial sample frame waits for the next call.
    HRESULT Encode(std::span<const uint8_t> pcm);
    // Codes what is held and emits the last frames.
    HRESULT Finish();
    // After Finish: what STREAMINFO says.
    const FlacStreamSummary& Summary() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
