#include "platform/audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/dshow/wave_format.h"
#include "tests/support/wait_for.h"

namespace {
using namespace std::chrono_literals;

// The null output plays at real-time pace: its played count rises in order and reaches what was
// written, and Drain waits for that.
TEST(NullAudioOutput, PlaysEverythingInOrder) {
    auto out = CreateNullAudioOutput();
    const PcmFormat f{8000, 16, 1};
    ASSERT_TRUE(out->Open(f));
    std::vector<uint8_t> chunk(800 * 2); // 100 ms
    std::vector<uint64_t> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(out->Write(chunk));
        seen.push_back(out->PlayedFrames());
    }
    ASSERT_TRUE(out->Drain());
    seen.push_back(out->PlayedFrames());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen[2], 0u);
    EXPECT_EQ(seen.back(), 3200u);
    out->Flush();
    EXPECT_EQ(out->PlayedFrames(), 0u);
}

// An interrupt wakes a writer blocked on a long buffer; writes fail until Resume.
TEST(NullAudioOutput, InterruptWakesABlockedWrite) {
    auto out = CreateNullAudioOutput();
    ASSERT_TRUE(out->Open({8000, 8, 1}));
    std::vector<uint8_t> minute(8000 * 60, 128);
    auto writing = std::async(std::launch::async, [&] { return out->Write(minute); });
    WaitFor([&] { return out->PlayedFrames() > 0; }, 10s, [] { std::this_thread::yield(); });
    out->Interrupt();
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(writing.get());
    EXPECT_LT(out->PlayedFrames(), 8000u * 30);
    EXPECT_FALSE(out->Write(std::vector<uint8_t>(8, 128)));
    out->Resume();
    EXPECT_TRUE(out->Write(std::vector<uint8_t>(8, 128)));
}

TEST(AudioOutput, OpensOnlyPlayableFormats) {
    EXPECT_EQ(OpenAudioOutput({44100, 12, 2}), nullptr);
    EXPECT_EQ(OpenAudioOutput({44100, 16, 0}), nullptr);
    EXPECT_NE(OpenAudioOutput({44100, 16, 2}), nullptr);
}

TEST(PlayPcmBlocking, PlaysAWholeBufferOrRefusesItsFormat) {
    WAVEFORMATEX w = MakePcmFormat(8000, 16, 1);
    EXPECT_EQ(PlayPcmBlocking(w, std::vector<uint8_t>(1600)), S_OK); // 100 ms, then returns
    w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    EXPECT_EQ(PlayPcmBlocking(w, std::vector<uint8_t>(1600)), E_INVALIDARG);
}
} // namespace

// With no sound server to answer, the output falls back to the null one and still plays.
TEST(AudioOutput, FallsBackToTheNullOutputWhenNoServerAnswers) {
    const char* server = std::getenv("PULSE_SERVER");
    std::string saved = server ? server : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/minitolumi-no-server", 1);
    ::unsetenv("MINITOLUMI_AUDIO");
    EXPECT_FALSE(CreatePulseAudioOutput()->Open({8000, 16, 1}));
    auto out = OpenAudioOutput({8000, 16, 1});
    ::setenv("MINITOLUMI_AUDIO", "null", 1);
    if (server)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->Write(std::vector<uint8_t>(1600)));
    EXPECT_TRUE(out->Drain());
    EXPECT_EQ(out->PlayedFrames(), 800u);
}

// Against a real sound server when one answers (skipped otherwise): playback is heard in order,
// Drain returns once all of it has been, and an interrupt ends a long write within a chunk.
TEST(PulseAudioOutput, PlaysAndInterruptsWhenAServerAnswers) {
    auto out = CreatePulseAudioOutput();
    if (!out->Open({8000, 16, 1}))
        GTEST_SKIP() << "no sound server";
    std::vector<uint8_t> tenth(1600);
    std::vector<uint64_t> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(out->Write(tenth));
        seen.push_back(out->PlayedFrames());
    }
    ASSERT_TRUE(out->Drain());
    seen.push_back(out->PlayedFrames());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 4000u);

    std::vector<uint8_t> minute(8000 * 2 * 60);
    auto writing = std::async(std::launch::async, [&] { return out->Write(minute); });
    WaitFor([&] { return out->PlayedFrames() > 4000; }, 10s, [] { std::this_thread::yield(); });
    out->Interrupt();
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(writing.get());
    out->Close();
}
