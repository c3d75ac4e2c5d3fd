#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/filters/encoders/flac_chunk_encoder.h"
#include "platform/filters/tags/media_tags.h"

// What a FLAC file holds ahead of its frames, and the blocks written back once the stream is
// whole (STREAMINFO's totals and MD5, the seek table's points):
//   0  "fLaC"
//   4  metadata blocks, each a 4-byte header (bit 7: the last block; bits 0-6: its type; then
//      its body's length, 24 bits big-endian) and its body, in this order:
//      STREAMINFO (type 0, 34 bytes, flac_chunk_encoder.h), SEEKTABLE (3, 18 bytes a point),
//      VORBIS_COMMENT (4, vorbis_comment.h), PICTURE (6, only with a cover), PADDING (1, the
//      last, zeros that a tag editor may grow into)
//   then the frames.
// A seek point is the first sample of a frame (64 bits), the frame's byte offset from the first
// frame (64) and its samples (16), all big-endian; points rise, and unused ones (placeholders,
// sample number all ones) stand at the end.
class FlacFileFraming {
public:
    // Seek points a table of this stream holds: one for each 10 s of the length the source
    // states (0: unknown, which gets a table for an hour and a half).
    static uint32_t SeekPointsFor(int64_t expectedDuration);

    // The bytes ahead of the first frame; STREAMINFO holds what is known before the stream
    // (its block size and format) and the seek table placeholders only.
    std::vector<uint8_t> Head(const FlacStreamFormat& format, uint32_t blockSize,
                              const MediaTags& tags, uint32_t seekPoints);
    // A frame as it goes out, in order; `offset` from the first frame's first byte.
    void NoteFrame(uint64_t firstSample, uint64_t offset, uint32_t samples);
    // After the last frame: writes the final STREAMINFO and the seek table over the ones in
    // the head, through `file` (the downstream writer's IStream).
    HRESULT Finish(IStream* file, const std::array<uint8_t, 34>& streamInfo);

    // The seek table's points as Finish writes them (sample, offset, samples per point).
    struct SeekPoint {
        uint64_t sample = 0, offset = 0;
        uint32_t samples = 0;
    };
    std::vector<SeekPoint> SeekPoints() const;

private:
    uint32_t capacity_ = 0;
    uint64_t spacing_ = 0; // samples between points; doubled when the table would overflow
    std::vector<SeekPoint> points_;
    size_t seekTableAt_ = 0; // offset of the seek table's body in the file
};
