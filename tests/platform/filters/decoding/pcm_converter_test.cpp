/*
 * Checks PcmConverter on generated tones and a few hand-written bytes. A tone is built as 16-bit
 * stereo and passed through Configure, Convert and, where samples may be held back, Flush, in that
 * order. The output bytes are then turned back into 16-bit samples, so that one set of
 * measurements fits both output sizes. Resampled output is judged by length, frequency and level
 * within tolerances, while conversions at an unchanged rate between 16 and 24 bits are compared
 * byte for byte.
 */
#include "platform/filters/decoding/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/error_reason.h"
#include "tests/platform/filters/pcm_compare.h"

namespace {
using namespace testpcm;

// A 440 Hz tone, 16-bit stereo, at `rate`.
std::vector<uint8_t> Tone(uint32_t rate, double seconds, double freq = 440) {
    size_t frames = size_t(rate * seconds);
    std::vector<uint8_t> out(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * freq * i / rate)));
        for (int c = 0; c < 2; ++c) {
            out[i * 4 + c * 2] = uint8_t(v);
            // The cast to unsigned keeps the two's complement pattern: -2 is 0xFFFE and is stored
            // as FE FF.
            out[i * 4 + c * 2 + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return out;
}

// Any output as 16-bit signed samples for measuring.
std::vector<int16_t> ToS16(const std::vector<uint8_t>& bytes, uint16_t bits) {
    std::vector<int16_t> s;
    size_t width = bits / 8;
    for (size_t i = 0; i + width <= bytes.size(); i += width) {
        // Eight-bit PCM is unsigned around 128, so byte 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        if (bits == 8)
            s.push_back(int16_t((int(bytes[i]) - 128) << 8));
        else // the two most significant bytes
            s.push_back(
                int16_t(uint16_t(bytes[i + width - 2]) | uint16_t(bytes[i + width - 1]) << 8));
    }
    return s;
}

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Every rate the wrapper offers, in both sizes and both channel counts, from a 44.1 kHz tone:
// the tone keeps its frequency and its length.
TEST(PcmConverter, ConvertedToneKeepsFrequencyAndLength) {
    const PcmFormat in{44100, 16, 2};
    const double seconds = 1.0;
    std::vector<uint8_t> tone = Tone(in.rate, seconds);
    for (uint32_t rate : kRates)
        for (uint16_t bits : {uint16_t(8), uint16_t(16)})
            for (uint16_t channels : {uint16_t(1), uint16_t(2)}) {
                PcmFormat out{rate, bits, channels};
                SCOPED_TRACE(testing::Message() << rate << " Hz " << bits << " bits " << channels);
                PcmConverter conv;
                ASSERT_TRUE(conv.Configure(in, out));
                // Convert appends, so this vector gathers the whole output. The 176400 input bytes
                // go in as 44 pieces of 4004 bytes and a last one of 224, each a whole number of
                // frames.
                std::vector<uint8_t> pcm;
                // In uneven pieces, as samples arrive.
                for (size_t at = 0; at < tone.size(); at += 4 * 1001)
                    ASSERT_TRUE(conv.Convert(
                        std::span(tone).subspan(at, std::min<size_t>(4 * 1001, tone.size() - at)),
                        pcm));
                ASSERT_TRUE(conv.Flush(pcm));
                ASSERT_EQ(pcm.size() % out.BytesPerFrame(), 0u);
                double frames = double(pcm.size() / out.BytesPerFrame());
                // The slack is 2 ms plus two frames: 18 frames at 8000 Hz, 98 at 48000 Hz.
                EXPECT_NEAR(frames, rate * seconds, rate * 0.002 + 2);
                std::vector<int16_t> s = ToS16(pcm, bits);
                EXPECT_NEAR(ToneFrequency(s, channels, rate), 440, 4);
                // Level kept (mono is the average of two equal channels).
                EXPECT_NEAR(Rms(s), 12000 / std::sqrt(2.0), 12000 * 0.05);
            }
}

// 24-bit in and out: packing into three bytes keeps the samples.
TEST(PcmConverter, CarriesTwentyFourBitSamples) {
    std::vector<uint8_t> tone16 = Tone(48000, 0.25);
    PcmConverter up;
    ASSERT_TRUE(up.Configure({48000, 16, 2}, {48000, 24, 2}));
    std::vector<uint8_t> s24;
    ASSERT_TRUE(up.Convert(tone16, s24));
    ASSERT_TRUE(up.Flush(s24));
    ASSERT_EQ(s24.size(), tone16.size() / 2 * 3);
    for (size_t i = 0; i < tone16.size() / 2; ++i) {
        // The 16-bit sample fills the upper two bytes over a zero low byte: 0x1234 becomes 00 34
        // 12.
        ASSERT_EQ(s24[i * 3], 0);
        ASSERT_EQ(s24[i * 3 + 1], tone16[i * 2]);
        ASSERT_EQ(s24[i * 3 + 2], tone16[i * 2 + 1]);
    }
    PcmConverter down;
    ASSERT_TRUE(down.Configure({48000, 24, 2}, {48000, 16, 2}));
    std::vector<uint8_t> back;
    ASSERT_TRUE(down.Convert(s24, back));
    // Flush is not called here, so with equal rates Convert alone has to deliver every sample.
    EXPECT_TRUE(back == tone16);
}

TEST(PcmConverter, EqualFormatsCopyAndPartialFramesAreLeft) {
    PcmConverter conv;
    ASSERT_TRUE(conv.Configure({22050, 16, 1}, {22050, 16, 1}));
    // A frame is two bytes here, so the fifth byte is half a frame: Convert succeeds but leaves it
    // out.
    std::vector<uint8_t> in = {1, 2, 3, 4, 5}, out;
    ASSERT_TRUE(conv.Convert(in, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(PcmConverter, RefusesFormatsItCannotCarry) {
    PcmConverter conv;
    EXPECT_FALSE(conv.Configure({44100, 12, 2}, {44100, 16, 2}));
    EXPECT_EQ(TakeErrorReason(), "no conversion from 44100 Hz 12-bit 2 ch to 44100 Hz 16-bit 2 ch");
    EXPECT_FALSE(conv.Configure({44100, 16, 0}, {44100, 16, 2}));
    EXPECT_FALSE(conv.Configure({44100, 16, 2}, {0, 16, 2}));
}
} // namespace
