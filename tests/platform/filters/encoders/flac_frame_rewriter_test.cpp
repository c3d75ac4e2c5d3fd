// Frames coded under one number, rewritten as another's, against libavcodec's encoder and
// decoder.
#include "platform/filters/encoders/flac_frame_rewriter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include <cstring>
#include <vector>

#include "tests/platform/filters/encoders/flac_test_streams.h"

namespace {

using Frame = std::vector<uint8_t>;

uint16_t StoredCrc16(const Frame& f) {
    return uint16_t(f[f.size() - 2] << 8 | f[f.size() - 1]);
}

uint16_t Crc16Over(const Frame& f) {
    return av_bswap16(
        uint16_t(av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, f.data(), f.size() - 2)));
}

// The samples `frame` decodes to, interleaved in the format's layout; empty when it does not.
std::vector<uint8_t> Decode(const FlacStreamFormat& f, const Frame& frame) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* out = av_frame_alloc();
    std::vector<uint8_t> pcm;
    if (avcodec_open2(c, codec, nullptr) == 0 && av_new_packet(packet, int(frame.size())) == 0) {
        std::memcpy(packet->data, frame.data(), frame.size());
        if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, out) == 0) {
            const bool planar = av_sample_fmt_is_planar(AVSampleFormat(out->format));
            const int bytes = av_get_bytes_per_sample(AVSampleFormat(out->format));
            for (int i = 0; i < out->nb_samples; ++i)
                for (int ch = 0; ch < f.channels; ++ch) {
                    const uint8_t* p = planar
                                           ? out->extended_data[ch] + size_t(i) * bytes
                                           : out->data[0] + (size_t(i) * f.channels + ch) * bytes;
                    int32_t v = 0;
                    std::memcpy(&v, p, size_t(bytes));
                    if (bytes == 2)
                        v = int16_t(v);
                    else
                        v >>= 8; // 24 bits in the top of 32
                    for (int b = 0; b < f.bits / 8; ++b)
                        pcm.push_back(uint8_t(uint32_t(v) >> (8 * b)));
                }
        }
    }
    av_frame_free(&out);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return pcm;
}

// The header's length, CRC-8 included.
size_t HeaderBytes(const Frame& f) {
    size_t number = 1;
    while (number < 7 && (f[4] << number) & 0x80)
        ++number;
    const int sizeCode = f[2] >> 4, rateCode = f[2] & 0x0F;
    return 4 + number +
           (sizeCode == 6   ? 1
            : sizeCode == 7 ? 2
                            : 0) +
           (rateCode == 12                     ? 1
            : rateCode == 13 || rateCode == 14 ? 2
                                               : 0) +
           1;
}

// The first subframe's type: 0 constant, 1 verbatim, 8-12 fixed, 32-63 LPC.
int SubframeType(const Frame& frame) {
    return (frame[HeaderBytes(frame)] >> 1) & 0x3F;
}

TEST(FlacFrameRewriter, RenumberingWritesTheNumberAndBothCrcsAgain) {
    const FlacStreamFormat f{44100, 2, 16, 5};
    const auto frames = OneEncoder(f, ChordOverNoise(f, 4608 * 3));
    ASSERT_EQ(frames.size(), 3u);
    Frame frame = frames[2];
    ASSERT_TRUE(RenumberFlacFrame(frame, 2)); // its own number: nothing changes
    EXPECT_EQ(frame, frames[2]);
    ASSERT_TRUE(RenumberFlacFrame(frame, 40000)); // three bytes of number
    EXPECT_EQ(frame.size(), frames[2].size() + 2);
    EXPECT_EQ(StoredCrc16(frame), Crc16Over(frame));
    ASSERT_TRUE(RenumberFlacFrame(frame, 2));
    EXPECT_EQ(frame, frames[2]);
    Frame notAFrame(frames[2].begin() + 1, frames[2].end());
    EXPECT_FALSE(RenumberFlacFrame(notAFrame, 1));
}

// Placing a frame updates its CRC-16 for the changed header only; the result must be the CRC
// over the whole frame, for every length of number and body.
TEST(FlacFrameRewriter, PlacingGivesTheCrcsOfAWholeRecount) {
    const FlacStreamFormat f{44100, 2, 16, 5};
    const size_t block = 4608;
    const auto pcm = ChordOverNoise(f, block * 3 + 7); // three frames and a short one
    const auto frames = OneEncoder(f, pcm);
    ASSERT_EQ(frames.size(), 4u);
    const uint32_t numbers[] = {0,     1,     0x7F,     0x80,     2047,      2048,
                                65535, 65536, 1u << 21, 1u << 26, 0x7FFFFFFF};
    for (size_t i = 0; i < frames.size(); ++i)
        for (uint32_t number : numbers) {
            SCOPED_TRACE(testing::Message() << "frame " << i << " as " << number);
            const size_t first = i * block * 4;
            const std::span<const uint8_t> samples(pcm.data() + first,
                                                   std::min(block * 4, pcm.size() - first));
            // Coded under number i, whose code is no longer than any of these but 0 and 1.
            if (number < i)
                continue;
            Frame placed = {0xAA};
            ASSERT_TRUE(PlaceFlacFrame(frames[i], number, f, samples, placed));
            Frame expected = frames[i];
            ASSERT_TRUE(RenumberFlacFrame(expected, number));
            EXPECT_EQ(Frame(placed.begin() + 1, placed.end()), expected);
        }
    Frame out;
    EXPECT_FALSE(PlaceFlacFrame(Frame(frames[0].begin() + 2, frames[0].end()), 9, f,
                                {pcm.data(), block * 4}, out));
    EXPECT_TRUE(out.empty());
}

// Full-scale noise codes to about its verbatim size, so some frames coded under the number 0 are
// within the bound there and over it under their own, longer number: one encoder writes those
// verbatim, and so must the placing.
TEST(FlacFrameRewriter, AFrameTheLongerNumberPutsOverTheBoundIsWrittenVerbatim) {
    const FlacStreamFormat f{44100, 2, 16, 5};
    const size_t block = 4608, silent = 128, frameCount = silent + 300;
    // Silence up to frame 128, whose number is two bytes long, and noise after it.
    std::vector<uint8_t> pcm(silent * block * 4, 0);
    const auto noise = FullScaleNoise(f, (frameCount - silent) * block, 11);
    pcm.insert(pcm.end(), noise.begin(), noise.end());
    const auto whole = OneEncoder(f, pcm);
    ASSERT_EQ(whole.size(), frameCount);
    int verbatim = 0;
    for (size_t i = silent; i < frameCount; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const std::vector<uint8_t> samples(pcm.begin() + long(i * block * 4),
                                           pcm.begin() + long((i + 1) * block * 4));
        const auto alone = OneEncoder(f, samples); // under the number 0
        ASSERT_EQ(alone.size(), 1u);
        Frame placed;
        ASSERT_TRUE(PlaceFlacFrame(alone[0], uint32_t(i), f, samples, placed));
        ASSERT_EQ(placed, whole[i]);
        verbatim += SubframeType(alone[0]) != 1 && SubframeType(whole[i]) == 1;
    }
    EXPECT_GT(verbatim, 0) << "no frame met the bound: the case is not tested";
}

TEST(FlacFrameRewriter, VerbatimFramesDecodeToTheirSamples) {
    struct Row {
        const char* guards;
        FlacStreamFormat format;
        const char* chMode;
        int scale = 1;     // samples made multiples of this: its low zero bits are wasted
        bool silentSecond; // the second channel all zeros: a constant subframe
    } rows[] = {
        {"independent stereo", {44100, 2, 16, 5}, "indep", 1, false},
        {"left and side", {44100, 2, 16, 5}, "left_side", 1, false},
        {"side and right", {44100, 2, 16, 5}, "right_side", 1, false},
        {"mid and side, 24 bits", {48000, 2, 24, 5}, "mid_side", 1, false},
        {"mono, 24 bits", {48000, 1, 24, 8}, nullptr, 1, false},
        {"six channels", {48000, 6, 16, 5}, nullptr, 1, false},
        {"wasted low bits in every channel", {44100, 2, 16, 5}, "left_side", 8, false},
        {"a constant channel", {44100, 2, 16, 5}, "indep", 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.guards);
        const FlacStreamFormat& f = r.format;
        const size_t step = f.bits / 8u, frameBytes = step * f.channels;
        std::vector<uint8_t> pcm = ChordOverNoise(f, 1000);
        for (size_t at = 0; at < pcm.size(); at += step) {
            int32_t v = 0;
            std::memcpy(&v, &pcm[at], step);
            v = int32_t(uint32_t(v) << (32 - 8 * step)) >> (32 - 8 * step);
            const bool silent = r.silentSecond && (at % frameBytes) / step == 1;
            const int32_t w = silent ? 0 : v / r.scale * r.scale;
            for (size_t b = 0; b < step; ++b)
                pcm[at + b] = uint8_t(uint32_t(w) >> (8 * b));
        }
        const auto coded = OneEncoder(f, pcm, r.chMode);
        ASSERT_EQ(coded.size(), 1u);
        Frame frame = coded[0];
        ASSERT_TRUE(VerbatimFlacFrame(frame, f, pcm));
        EXPECT_EQ(frame[3], coded[0][3]); // the same channel assignment
        EXPECT_EQ(SubframeType(frame), 1);
        EXPECT_EQ(StoredCrc16(frame), Crc16Over(frame));
        EXPECT_LE(frame.size(), MaxFlacFrameBytes(1000, f.channels, f.bits));
        EXPECT_EQ(Decode(f, frame), pcm);
    }
}

// Where the encoder itself fell back to verbatim, the verbatim form is its frame to the byte.
TEST(FlacFrameRewriter, TheVerbatimFormIsTheEncodersOwn) {
    for (const FlacStreamFormat f :
         {FlacStreamFormat{44100, 2, 16, 5}, FlacStreamFormat{96000, 1, 24, 8},
          FlacStreamFormat{48000, 6, 16, 2}}) {
        SCOPED_TRACE(testing::Message() << f.channels << " channels, " << f.bits << " bits");
        FlacChunkEncoder probe(f, {});
        ASSERT_TRUE(probe.Open());
        const size_t block = probe.BlockSize(), frameBytes = size_t(f.bits / 8) * f.channels;
        const auto pcm = FullScaleNoise(f, block * 20 + 100, 5);
        const auto frames = OneEncoder(f, pcm);
        ASSERT_EQ(frames.size(), 21u);
        size_t verbatim = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (SubframeType(frames[i]) != 1)
                continue;
            ++verbatim;
            const size_t first = i * block * frameBytes;
            Frame frame = frames[i];
            ASSERT_TRUE(VerbatimFlacFrame(
                frame, f, {pcm.data() + first, std::min(block * frameBytes, pcm.size() - first)}));
            EXPECT_EQ(frame, frames[i]) << "frame " << i;
        }
        EXPECT_GT(verbatim, 0u);
    }
}

} // namespace
