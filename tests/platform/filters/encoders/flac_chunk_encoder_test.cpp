// FLAC frames coded in chunks against one libavcodec encoder over the whole stream.
#include "platform/filters/encoders/flac_chunk_encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <cstring>
#include <vector>

#include "tests/platform/filters/encoders/flac_test_streams.h"

namespace {

struct Coded {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> firstSamples;
    FlacStreamSummary summary;
};

// The chunk encoder fed in pieces of uneven size that cut sample frames apart.
Coded Chunked(const FlacStreamFormat& f, const std::vector<uint8_t>& pcm) {
    Coded out;
    // The encoder hands over several frames as one run of bytes, with each frame's length and
    // sample count beside it. Lengths of 100 and 80 bytes, for example, cut off the first 100
    // bytes, then the next 80, while the first sample number moves on by each frame's samples.
    FlacChunkEncoder encoder(f, [&](const FlacChunkEncoder::Frames& frames) {
        auto bytes = frames.bytes;
        uint64_t first = frames.firstSample;
        for (size_t i = 0; i < frames.frameBytes.size(); ++i) {
            out.frames.emplace_back(bytes.begin(), bytes.begin() + frames.frameBytes[i]);
            out.firstSamples.push_back(first);
            bytes = bytes.subspan(frames.frameBytes[i]);
            first += frames.frameSamples[i];
        }
        EXPECT_TRUE(bytes.empty());
        return S_OK;
    });
    EXPECT_TRUE(encoder.Open());
    // One round is 69974 bytes and the first piece is a single byte, so the encoder has to keep
    // partial sample frames from one call to the next.
    const size_t pieces[] = {1, 4097, 333, 65536, 7};
    size_t at = 0;
    for (int i = 0; at < pcm.size(); ++i) {
        const size_t n = std::min(pieces[i % 5], pcm.size() - at);
        EXPECT_EQ(encoder.Encode({pcm.data() + at, n}), S_OK);
        at += n;
    }
    EXPECT_EQ(encoder.Finish(), S_OK);
    // Read after Finish, so that the totals cover the end of the stream as well.
    out.summary = encoder.Summary();
    return out;
}

TEST(FlacChunkEncoder, ChunksMakeTheFramesOfOneEncoderWithTheStreamsSummary) {
    struct Row {
        const char* guards;
        FlacStreamFormat format;
        size_t chunksAndAHalf; // whole chunks before the half one
        bool noise = false;    // full-scale noise instead of a chord
    } rows[] = {
        {"16-bit stereo, frame numbers past one coded byte", {44100, 2, 16, 5}, 2},
        {"24-bit mono at the fastest level", {48000, 1, 24, 0}, 1},
        {"six channels at the smallest level", {96000, 6, 16, 8}, 1},
        {"full-scale noise, whose frames meet the verbatim bound", {44100, 2, 16, 5}, 5, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.guards);
        FlacChunkEncoder probe(r.format, {});
        ASSERT_TRUE(probe.Open());
        const size_t block = probe.BlockSize();
        // Twice the chunks plus one, halved after the multiplication, stays in integers: with 2
        // chunks of 10 frames this is 5 * 10 / 2 = 25 blocks, or two and a half chunks, before the
        // 123 extra samples.
        const size_t samples = (r.chunksAndAHalf * 2 + 1) *
                                   FlacChunkEncoder::ChunkFrames(r.format, uint32_t(block)) / 2 *
                                   block +
                               123; // a short last frame
        const std::vector<uint8_t> pcm =
            r.noise ? FullScaleNoise(r.format, samples, 3) : ChordOverNoise(r.format, samples);
        const Coded chunked = Chunked(r.format, pcm);
        const auto whole = OneEncoder(r.format, pcm);
        ASSERT_EQ(chunked.frames.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_EQ(chunked.frames[i], whole[i]) << "frame " << i;
            EXPECT_EQ(chunked.firstSamples[i], i * block);
        }
        EXPECT_EQ(chunked.summary.samples, samples);
        EXPECT_EQ(chunked.summary.blockSize, block);
        uint8_t md5[16];
        av_md5_sum(md5, pcm.data(), pcm.size());
        EXPECT_EQ(std::memcmp(md5, chunked.summary.md5.data(), 16), 0);
        size_t smallest = SIZE_MAX, largest = 0;
        for (const auto& f : whole) {
            smallest = std::min(smallest, f.size());
            largest = std::max(largest, f.size());
        }
        EXPECT_EQ(chunked.summary.minFrameBytes, smallest);
        EXPECT_EQ(chunked.summary.maxFrameBytes, largest);
    }
}

TEST(FlacChunkEncoder, StreamInfoLaysOutTheFormatAndTotals) {
    FlacStreamSummary s;
    s.blockSize = 4608;
    s.minFrameBytes = 0x10203;
    s.maxFrameBytes = 0x40506;
    s.samples = 0x123456789;
    s.md5.fill(0xAB);
    const auto b = FlacStreamInfo({44100, 2, 24, 5}, s);
    // The block size 0x1200 appears twice, as minimum and maximum, then the frame sizes in three
    // bytes each. The next 64 bits hold the rate in 20, channels less one in 3, bits less one in 5
    // and the samples in 36. So 44100 is 0x0AC44, followed by 001 and 10111, which gives 0A C4 43
    // 7, and the sample count starts in the low half of that last byte.
    const uint8_t head[18] = {0x12, 0x00, 0x12, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                              0x06, 0x0A, 0xC4, 0x43, 0x71, 0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(std::memcmp(b.data(), head, 18), 0);
    EXPECT_EQ(b[18], 0xAB);
    // The digest fills bytes 18 to 33, so its two ends are checked.
    EXPECT_EQ(b[33], 0xAB);
}

} // namespace
