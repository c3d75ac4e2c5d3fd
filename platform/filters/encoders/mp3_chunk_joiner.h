#pragma once

// Chunks of one MPEG Layer III stream, each coded by a LAME instance of its own, joined into one
// stream of the one-instance frame count (mp3_chunk_encoder.h says where the seams fall).
//
// A chunk's instance is fed from `lead` frames before its seam (its lead-in, so that the
// psychoacoustic model and the MDCT overlap start warm) to a few frames past its chunk (its
// trail). At a seam the joint is made at the first frame, among the nominal seam and the previous
// chunk's trail, where the free reservoir of what is joined so far covers what the next chunk's
// frames need; when none does, the next chunk is coded once more without a reservoir and its
// frames bridge the seam until the joint fits. Every frame's main data is laid out again
// (Mp3FramePacker), so the joined stream is valid CBR.
//
// Used by one thread at a time; the chunks come in stream order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/filters/encoders/mp3_frame_packer.h"
#include "platform/filters/encoders/mp3_lame.h"

// Frames of audio an instance encodes before its chunk. LAME's state (the psychoacoustic model,
// the MDCT overlap, the reservoir while it is full or nearly) settles to the one-instance state
// within this many frames, so frames after a seam come out as a single instance makes them.
inline constexpr int64_t kChunkLeadFrames = 32;
inline constexpr int64_t kChunkTrailFrames = 6; // frames past a chunk, where the joint may be made
inline constexpr int64_t kChunkLookFrames = 2;  // input past the trail: LAME looks ahead

// One chunk: the instance's input and what it gave.
struct Mp3CodedChunk {
    int64_t lead = 0;         // frames of `pcm` before the seam; 0 for the stream's first chunk
    int64_t keep = 0;         // frames kept from the seam on: the chunk's and its trail's; 0: all
    bool tagged = false;      // the first chunk of a stream whose information frame LAME reserves
    std::vector<int16_t> pcm; // interleaved, from the lead on

    bool ok = false;
    std::string failure;          // what failed, when not ok
    std::vector<Mp3Frame> frames; // from the seam on
    std::vector<uint32_t> needs;  // Mp3ReservoirNeeds(frames)
    Mp3Frame tagFrame;            // with `tagged`: the frame LAME reserved,
    std::vector<uint8_t> lameTag; // and the information frame it made at the end
};

// Codes `chunk` with a fresh instance (without a reservoir: no frame borrows): sets what it gave.
void EncodeMp3Chunk(const Mp3EncoderConfig& config, Mp3CodedChunk& chunk, bool reservoir = true);

// Bytes of whole frames to deliver, with the audio frames they hold.
struct Mp3Piece {
    std::vector<uint8_t> bytes;
    int64_t frames = 0;
};

class Mp3ChunkJoiner {
public:
    // `tagged`: the stream's first frame is the information frame LAME reserved.
    Mp3ChunkJoiner(const Mp3EncoderConfig& config, size_t maxPieceBytes, bool tagged);

    // A frame of the first instance, before the first seam: it goes in as it was coded.
    bool PushAsCoded(const Mp3Frame& frame);
    // The first instance's frames from the first seam on, which the first joint may use, and
    // its final information frame.
    void SetTail(std::vector<Mp3Frame> tail, std::vector<uint8_t> lameTag) {
        tail_ = std::move(tail);
        lameTag_ = std::move(lameTag);
    }
    // Joins the next chunk (the stream's first when its lead is 0).
    bool Join(Mp3CodedChunk chunk);
    // Appends the frames no later frame can write into (all when `all`) as pieces of at most
    // `maxPieceBytes`.
    bool Take(bool all, std::vector<Mp3Piece>& pieces);

    // The first instance's information frame with the totals of what was taken; `samples`: the
    // PCM frames encoded. Empty when there is none.
    std::vector<uint8_t> InfoFrame(int64_t samples) const;
    // Why a join or a take failed; empty while none did.
    const std::string& Failure() const { return failure_; }

private:
    bool Push(const Mp3Frame& frame, bool asCoded);
    bool Fail(std::string why);

    const Mp3EncoderConfig config_;
    const int64_t spf_;
    const size_t maxPiece_;
    const bool tagged_;
    Mp3FramePacker packer_;
    std::vector<Mp3Frame> tail_; // frames from the next seam on that the joint may still use
    bool tailAsCoded_ = true;    // the tail is the first instance's, following its frames as coded
    std::vector<uint8_t> lameTag_; // the first instance's final information frame
    uint64_t takenBytes_ = 0;
    uint16_t musicCrc_ = 0; // of the audio frames taken (when tagged)
    // Where each audio frame starts in the bytes taken (when tagged: the tag's 32-bit fields).
    std::vector<uint32_t> framePositions_;
    std::string failure_;
};
