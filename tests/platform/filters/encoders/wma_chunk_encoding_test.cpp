#include "platform/filters/encoders/wma_chunk_encoding.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "platform/filters/common/worker_pool.h"

namespace {

struct Profile {
    int rate, channels;
    int64_t bitRate;
};

// The packets of `frames` frames of a varied signal (two tones under a slow swell, and a burst
// of noise now and then), coded in chunks of `chunkFrames` on a pool of `workers`.
std::vector<WmaChunkEncoding::Packet> Code(const Profile& profile, int frames, int chunkFrames,
                                           unsigned workers) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    AVCodecContext* settings = avcodec_alloc_context3(codec);
    settings->sample_rate = profile.rate;
    av_channel_layout_default(&settings->ch_layout, profile.channels);
    settings->sample_fmt = AV_SAMPLE_FMT_FLTP;
    settings->bit_rate = profile.bitRate;
    settings->time_base = AVRational{1, profile.rate};
    EXPECT_GE(avcodec_open2(settings, codec, nullptr), 0);
    const int size = settings->frame_size;
    WorkerPool pool(workers);
    std::vector<WmaChunkEncoding::Packet> packets;
    {
        WmaChunkEncoding chunks(*settings, pool, -size, chunkFrames);
        const auto keep = [&](const WmaChunkEncoding::Packet& p) {
            packets.push_back(p);
            return S_OK;
        };
        // The samples come in pieces of any length, as a resampler gives them.
        uint32_t noise = 1;
        const int64_t total = int64_t(frames) * size;
        for (int64_t at = 0, piece = 1; at < total; at += piece, piece = piece * 7 % 4999 + 1) {
            piece = std::min(piece, total - at);
            float* const* planes = chunks.Reserve(int(piece));
            for (int c = 0; c < profile.channels; ++c)
                for (int64_t i = 0; i < piece; ++i) {
                    const int64_t n = at + i;
                    const double t = double(n) / profile.rate;
                    noise = noise * 1664525u + 1013904223u;
                    const bool burst = n / size % 23 == 5;
                    planes[c][i] = float(burst ? (int32_t(noise) / 2147483648.0) * 0.8
                                               : 0.3 * std::sin(2 * M_PI * (440 + 220 * c) * t) *
                                                     (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t)));
                }
            EXPECT_EQ(chunks.Commit(int(piece), keep), S_OK);
        }
        EXPECT_EQ(chunks.Finish(keep), S_OK);
    }
    avcodec_free_context(&settings);
    return packets;
}

} // namespace

// Chunks coded side by side, each after the frame before it, give the packets one encoder gives
// over the whole stream, byte for byte, at every kind of profile and for any number of threads.
TEST(WmaChunkEncoding, ChunksGiveOneEncodersPackets) {
    const Profile profiles[] = {
        {44100, 2, 128000}, {32000, 2, 56000}, {22050, 1, 28800}, {8000, 1, 24000}};
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(std::to_string(profile.rate) + " Hz, " + std::to_string(profile.channels) +
                     " ch, " + std::to_string(profile.bitRate));
        constexpr int kFrames = 150;
        const auto one = Code(profile, kFrames, INT_MAX, 0);
        ASSERT_EQ(one.size(), size_t(kFrames)) << "one packet a frame";
        for (auto [chunk, workers] : {std::pair{64, 0u}, {64, 4u}, {7, 7u}, {1, 3u}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk) + " on " + std::to_string(workers) +
                         " workers");
            const auto chunked = Code(profile, kFrames, chunk, workers);
            ASSERT_EQ(chunked.size(), one.size());
            for (size_t i = 0; i < one.size(); ++i) {
                ASSERT_TRUE(chunked[i].data == one[i].data) << "packet " << i << " differs";
                ASSERT_EQ(chunked[i].pts, one[i].pts) << i;
                ASSERT_EQ(chunked[i].duration, one[i].duration) << i;
            }
        }
    }
}
