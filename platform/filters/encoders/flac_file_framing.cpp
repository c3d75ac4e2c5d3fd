/*
 * Builds the metadata that precedes the frames and later overwrites the parts that depend on the
 * whole stream. Head comes first: it fixes the table's capacity and the spacing NoteFrame divides
 * by. NoteFrame then takes the frames in stream order and thins the points when they outgrow the
 * table, so Finish can write a table of the same byte length in place.
 */
#include "platform/filters/encoders/flac_file_framing.h"

extern "C" {
#include <libavcodec/version.h>
}

#include <algorithm>

#include "platform/dshow/media_type.h"
#include "platform/filters/tags/vorbis_comment.h"

namespace {

constexpr uint32_t kSecondsPerPoint = 10;
constexpr uint32_t kPointsWhenUnknown = 540;
constexpr uint32_t kMaxPoints = 65536; // 91 hours at one point every 10 s
constexpr uint32_t kPaddingBytes = 8192;
constexpr uint64_t kPlaceholder = ~uint64_t{0};

void PutBe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The body must be shorter than 2^24 bytes, since only three length bytes are written. The 8192
// bytes of final padding get the header 81 00 20 00.
void PutBlock(std::vector<uint8_t>& out, int type, bool last, std::span<const uint8_t> body) {
    out.push_back(uint8_t((last ? 0x80 : 0) | type));
    PutBe(out, body.size(), 3);
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

uint32_t FlacFileFraming::SeekPointsFor(int64_t expectedDuration) {
    if (expectedDuration <= 0)
        return kPointsWhenUnknown;
    const int64_t seconds = expectedDuration / kUnitsPerSecond;
    // One more for the point at sample 0: 95 s gives 9 + 1 = 10 points, at 0 to 90 s.
    return uint32_t(std::clamp<int64_t>(seconds / kSecondsPerPoint + 1, 1, kMaxPoints));
}

std::vector<uint8_t> FlacFileFraming::Head(const FlacStreamFormat& format, uint32_t blockSize,
                                           const MediaTags& tags, uint32_t seekPoints) {
    capacity_ = std::clamp<uint32_t>(seekPoints, 1, kMaxPoints);
    spacing_ = uint64_t(format.rate) * kSecondsPerPoint;
    points_.clear();

    std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
    FlacStreamSummary known;
    known.blockSize = blockSize;
    const auto info = FlacStreamInfo(format, known);
    PutBlock(out, 0, false, info);

    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < capacity_; ++i) {
        PutBe(table, kPlaceholder, 8);
        PutBe(table, 0, 8);
        PutBe(table, 0, 2);
    }
    // The 4 skips the block's own header: 42 bytes precede the block, so the table's body starts
    // at 46.
    seekTableAt_ = out.size() + 4;
    PutBlock(out, 3, false, table);

    PutBlock(out, 4, false, VorbisCommentBody(tags, LIBAVCODEC_IDENT));
    if (const std::vector<uint8_t> picture = FlacPictureBody(tags);
        !picture.empty() && picture.size() < (1u << 24))
        PutBlock(out, 6, false, picture);
    PutBlock(out, 1, true, std::vector<uint8_t>(kPaddingBytes));
    return out;
}

// At 44100 Hz a stretch is first 441000 samples; with frames of 4608 the second point is frame 96,
// at sample 442368.
void FlacFileFraming::NoteFrame(uint64_t firstSample, uint64_t offset, uint32_t samples) {
    // A point for the first frame of each stretch of `spacing_` samples.
    if (!points_.empty() && firstSample / spacing_ == points_.back().sample / spacing_)
        return;
    points_.push_back({firstSample, offset, samples});
    if (points_.size() <= capacity_)
        return;
    // Longer than the table was made for: every second point goes.
    spacing_ *= 2;
    // Keeps the first point of each doubled stretch. Points from stretches 0, 1 and 2 now fall in
    // 0, 0 and 1, so the middle one goes and the first stays.
    std::vector<SeekPoint> kept;
    for (const SeekPoint& p : points_)
        if (kept.empty() || p.sample / spacing_ != kept.back().sample / spacing_)
            kept.push_back(p);
    points_ = std::move(kept);
}

std::vector<FlacFileFraming::SeekPoint> FlacFileFraming::SeekPoints() const {
    return points_;
}

HRESULT FlacFileFraming::Finish(IStream* file, const std::array<uint8_t, 34>& streamInfo) {
    if (!file)
        return S_OK;
    std::vector<uint8_t> table;
    // Writes capacity_ entries whatever the number of points, so the table covers exactly the
    // placeholders from Head.
    for (uint32_t i = 0; i < capacity_; ++i) {
        const bool used = i < points_.size();
        PutBe(table, used ? points_[i].sample : kPlaceholder, 8);
        PutBe(table, used ? points_[i].offset : 0, 8);
        PutBe(table, used ? points_[i].samples : 0, 2);
    }
    // The frames reach the disk before the blocks that describe them.
    HRESULT hr = file->Commit(STGC_DEFAULT);
    // Byte 8 is where STREAMINFO's body starts, after the 4-byte marker and the 4-byte block
    // header, which both stay as they are.
    if (SUCCEEDED(hr))
        hr = file->Seek(8, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = file->Write(streamInfo.data(), uint32_t(streamInfo.size()), nullptr);
    if (SUCCEEDED(hr))
        hr = file->Seek(int64_t(seekTableAt_), STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = file->Write(table.data(), uint32_t(table.size()), nullptr);
    return hr;
}
