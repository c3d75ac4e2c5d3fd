// FLAC frames coded in chunks against one libavcodec encoder over the whole stream.
#include "platform/filters/encoders/flac_chunk_encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A chord over seeded noise, so frames differ and use every subframe kind.
std::vector<uint8_t> TestPcm(const FlacStreamFormat& f, size_t frames) {
    std::mt19937 noise(7);
    std::vector<uint8_t> pcm;
    const int bytes = f.bits / 8;
    const double full = f.bits == 16 ? 32767.0 : 8388607.0;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            const double t = double(i) / f.rate;
            const double v = 0.4 * std::sin(2 * M_PI * (440 + 110 * c) * t) +
                             0.1 * (double(noise() % 2001) / 1000.0 - 1.0);
            const int32_t s = int32_t(std::lround(v * full));
            for (int b = 0; b < bytes; ++b)
                pcm.push_back(uint8_t(uint32_t(s) >> (8 * b)));
        }
    return pcm;
}

// What one encoder makes of the whole stream, frame by frame.
std::vector<std::vector<uint8_t>> OneEncoder(const FlacStreamFormat& f,
                                             const std::vector<uint8_t>& pcm) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = int(f.rate);
    av_channel_layout_default(&c->ch_layout, f.channels);
    c->sample_fmt = f.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    c->bits_per_raw_sample = f.bits;
    c->compression_level = f.level;
    c->time_base = {1, int(f.rate)};
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    std::vector<std::vector<uint8_t>> frames;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const size_t frameBytes = size_t(f.bits / 8) * f.channels;
    const size_t total = pcm.size() / frameBytes;
    auto drain = [&] {
        while (avcodec_receive_packet(c, packet) == 0) {
            if (packet->size > 0)
                frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (size_t at = 0; at < total; at += size_t(c->frame_size)) {
        const size_t n = std::min(size_t(c->frame_size), total - at);
        av_frame_unref(frame);
        frame->format = c->sample_fmt;
        frame->nb_samples = int(n);
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        const uint8_t* in = pcm.data() + at * frameBytes;
        if (f.bits == 16) {
            std::memcpy(frame->data[0], in, n * frameBytes);
        } else {
            auto* s32 = reinterpret_cast<int32_t*>(frame->data[0]);
            for (size_t i = 0; i < n * f.channels; ++i, in += 3)
                s32[i] =
                    int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
        }
        frame->pts = int64_t(at);
        avcodec_send_frame(c, frame);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return frames;
}

struct Coded {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> firstSamples;
    FlacStreamSummary summary;
};

// The chunk encoder fed in pieces of uneven size that cut sample frames apart.
Coded Chunked(const FlacStreamFormat& f, const std::vector<uint8_t>& pcm) {
    Coded out;
    FlacChunkEncoder encoder(f, [&](std::span<const uint8_t> frame, uint64_t first, uint32_t) {
        out.frames.emplace_back(frame.begin(), frame.end());
        out.firstSamples.push_back(first);
        return S_OK;
    });
    EXPECT_TRUE(encoder.Open());
    const size_t pieces[] = {1, 4097, 333, 65536, 7};
    size_t at = 0;
    for (int i = 0; at < pcm.size(); ++i) {
        const size_t n = std::min(pieces[i % 5], pcm.size() - at);
        EXPECT_EQ(encoder.Encode({pcm.data() + at, n}), S_OK);
        at += n;
    }
    EXPECT_EQ(encoder.Finish(), S_OK);
    out.summary = encoder.Summary();
    return out;
}

TEST(FlacChunkEncoder, ChunksMakeTheFramesOfOneEncoderWithTheStreamsSummary) {
    struct Row {
        const char* guards;
        FlacStreamFormat format;
        size_t chunksAndAHalf; // whole chunks before the half one
    } rows[] = {
        {"16-bit stereo, frame numbers past one coded byte", {44100, 2, 16, 5}, 2},
        {"24-bit mono at the fastest level", {48000, 1, 24, 0}, 1},
        {"six channels at the smallest level", {96000, 6, 16, 8}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.guards);
        FlacChunkEncoder probe(r.format, {});
        ASSERT_TRUE(probe.Open());
        const size_t block = probe.BlockSize();
        const size_t samples = (r.chunksAndAHalf * 2 + 1) *
                                   FlacChunkEncoder::ChunkFrames(r.format, uint32_t(block)) / 2 *
                                   block +
                               123; // a short last frame
        const std::vector<uint8_t> pcm = TestPcm(r.format, samples);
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

TEST(FlacChunkEncoder, RenumberingWritesTheNumberAndBothCrcsAgain) {
    const FlacStreamFormat f{44100, 2, 16, 5};
    const auto frames = OneEncoder(f, TestPcm(f, 4608 * 3));
    ASSERT_EQ(frames.size(), 3u);
    std::vector<uint8_t> frame = frames[2];
    ASSERT_TRUE(RenumberFlacFrame(frame, 2)); // its own number: nothing changes
    EXPECT_EQ(frame, frames[2]);
    ASSERT_TRUE(RenumberFlacFrame(frame, 40000)); // three bytes of number
    EXPECT_EQ(frame.size(), frames[2].size() + 2);
    ASSERT_TRUE(RenumberFlacFrame(frame, 2));
    EXPECT_EQ(frame, frames[2]);
    std::vector<uint8_t> notAFrame(frames[2].begin() + 1, frames[2].end());
    EXPECT_FALSE(RenumberFlacFrame(notAFrame, 1));
}

TEST(FlacChunkEncoder, StreamInfoLaysOutTheFormatAndTotals) {
    FlacStreamSummary s;
    s.blockSize = 4608;
    s.minFrameBytes = 0x10203;
    s.maxFrameBytes = 0x40506;
    s.samples = 0x123456789;
    s.md5.fill(0xAB);
    const auto b = FlacStreamInfo({44100, 2, 24, 5}, s);
    const uint8_t head[18] = {0x12, 0x00, 0x12, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                              0x06, 0x0A, 0xC4, 0x43, 0x71, 0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(std::memcmp(b.data(), head, 18), 0);
    EXPECT_EQ(b[18], 0xAB);
    EXPECT_EQ(b[33], 0xAB);
}

} // namespace
