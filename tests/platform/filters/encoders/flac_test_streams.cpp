/*
 * Builds repeatable PCM and codes it into FLAC frames with a single libavcodec encoder. The two
 * generators write interleaved little-endian samples, with fixed or caller-given seeds, so equal
 * arguments give equal bytes. OneEncoder reads that packed layout back, feeds it in blocks of the
 * encoder's own frame size and collects each non-empty packet as one vector.
 */
#include "tests/platform/filters/encoders/flac_test_streams.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Appends the low `bytes` bytes, least significant first; higher bits are dropped. With 3 bytes,
// -2 becomes FE FF FF.
void PutSample(std::vector<uint8_t>& pcm, int32_t s, int bytes) {
    for (int b = 0; b < bytes; ++b)
        pcm.push_back(uint8_t(uint32_t(s) >> (8 * b)));
}

} // namespace

std::vector<uint8_t> ChordOverNoise(const FlacStreamFormat& f, size_t frames) {
    std::mt19937 noise(7);
    std::vector<uint8_t> pcm;
    const double full = f.bits == 16 ? 32767.0 : 8388607.0;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            const double t = double(i) / f.rate;
            // The sine peaks at 0.4 and the noise at 0.1, so |v| stays within 0.5 and scaling by
            // `full` cannot overflow the sample width.
            const double v = 0.4 * std::sin(2 * M_PI * (440 + 110 * c) * t) +
                             0.1 * (double(noise() % 2001) / 1000.0 - 1.0);
            PutSample(pcm, int32_t(std::lround(v * full)), f.bits / 8);
        }
    return pcm;
}

std::vector<uint8_t> FullScaleNoise(const FlacStreamFormat& f, size_t frames, unsigned seed) {
    std::mt19937 noise(seed);
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < frames * f.channels; ++i)
        PutSample(pcm, int32_t(noise()), f.bits / 8);
    return pcm;
}

std::vector<std::vector<uint8_t>> OneEncoder(const FlacStreamFormat& f,
                                             const std::vector<uint8_t>& pcm, const char* chMode) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = int(f.rate);
    av_channel_layout_default(&c->ch_layout, f.channels);
    c->sample_fmt = f.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    // 24-bit samples travel in 32-bit slots, so the encoder has to be told how many bits are
    // significant.
    c->bits_per_raw_sample = f.bits;
    c->compression_level = f.level;
    c->time_base = {1, int(f.rate)};
    if (chMode) {
        // Set before avcodec_open2, which is where the encoder reads its options.
        EXPECT_GE(av_opt_set(c->priv_data, "ch_mode", chMode, 0), 0);
    }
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
    // frame_size is known only once the encoder is open. The last block may be short: 10000
    // samples at 4096 a frame go in as 4096, 4096 and 1808.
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
            // S32 holds a 24-bit sample in its top bits, which also puts the sign in place: bytes
            // 01 02 03 become 0x03020100.
            for (size_t i = 0; i < n * f.channels; ++i, in += 3)
                s32[i] =
                    int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
        }
        // Counted in samples, matching the time base of 1/rate.
        frame->pts = int64_t(at);
        avcodec_send_frame(c, frame);
        drain();
    }
    // A null frame starts the flush; the drain after it collects packets the encoder still held.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return frames;
}
