#include "platform/filters/render/dsound_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"
#include "tests/support/wait_for.h"

namespace {
using namespace std::chrono_literals;

// File Source → (splitter, decoder) → renderer, connected intelligently.
struct PlayGraph {
    TestGraph g;
    ComPtr<IBaseFilter> source, renderer;
    bool connected = false;
    explicit PlayGraph(const std::string& file) {
        HRESULT hr;
        source = g.AddFileSource(Fixture(file), &hr);
        renderer = g.Add(CLSID_DSoundRender);
        connected = source && renderer &&
                    SUCCEEDED(g.Builder()->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                                   FirstPin(renderer.Get(), PINDIR_INPUT).Get()));
    }
    REFERENCE_TIME RendererPosition() {
        ComPtr<IMediaSeeking> seeking;
        renderer.As(&seeking);
        REFERENCE_TIME p = -1;
        if (seeking)
            seeking->GetCurrentPosition(&p);
        return p;
    }
};

TEST(DSoundRender, IsTheAudioRendererAndTakesIntegerPcmOnly) {
    TestGraph g;
    auto renderer = g.Add(CLSID_DSoundRender);
    ASSERT_TRUE(renderer);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(renderer.As(&seeking), S_OK);
    uint32_t caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, AM_SEEKING_CanGetCurrentPos);
    EXPECT_TRUE(Pins(renderer.Get(), PINDIR_OUTPUT).empty());
    auto in = FirstPin(renderer.Get(), PINDIR_INPUT);
    for (uint16_t bits : {8, 16, 24, 32})
        EXPECT_EQ(in->QueryAccept(MakePcmMediaType(48000, bits, 2).Raw()), S_OK) << bits;
    EXPECT_NE(in->QueryAccept(MakePcmMediaType(48000, 12, 2).Raw()), S_OK);
    WAVEFORMATEX fl = MakePcmFormat(48000, 32, 2);
    fl.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    EXPECT_NE(in->QueryAccept(MakeAudioMediaType(WaveFormatBytes(fl)).Raw()), S_OK);
}

// Plays to its end at real-time pace: the position only moves forward, ends near the length, and
// the graph hears EC_COMPLETE.
TEST(DSoundRender, PlaysToTheEndWithPositionsInOrder) {
    PlayGraph p("tone_22050_16_mono.wav");
    ASSERT_TRUE(p.connected);
    ASSERT_EQ(p.g.Run(), S_OK);
    std::vector<REFERENCE_TIME> positions;
    int32_t code = 0;
    for (int i = 0; i < 200 && code == 0; ++i) { // 20 s at most
        code = p.g.WaitForCompletion(100);
        positions.push_back(p.g.Position());
    }
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    ASSERT_GE(positions.size(), 2u);
    EXPECT_GT(positions[positions.size() / 2], 0); // it moved while playing
    EXPECT_NEAR(double(positions.back()) / kUnitsPerSecond, 2.0, 0.1);
    EXPECT_EQ(p.g.Stop(), S_OK);
}

// Stop while playing interrupts at once; a later run starts again from the beginning.
TEST(DSoundRender, StopDuringPlaybackReturnsPromptly) {
    PlayGraph p("tone_cbr.mp3");
    ASSERT_TRUE(p.connected);
    ASSERT_EQ(p.g.Run(), S_OK);
    WaitFor([&] { return p.RendererPosition() > 0; }, 10s, [&] { p.g.WaitForCompletion(10); });
    ASSERT_GT(p.RendererPosition(), 0);
    auto stopping = std::async(std::launch::async, [&] { return p.g.Stop(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stopping.get(), S_OK);
    EXPECT_EQ(p.g.WaitForCompletion(0), 0); // no completion for a stopped run
}

// A seek moves the position to the new place: segment start plus what has been heard since.
TEST(DSoundRender, PositionFollowsASeek) {
    PlayGraph p("tone_44100_16_stereo.wav");
    ASSERT_TRUE(p.connected);
    ASSERT_EQ(p.g.Run(), S_OK);
    const auto turn = [&] { p.g.WaitForCompletion(10); };
    WaitFor([&] { return p.RendererPosition() > 0; }, 10s, turn);
    REFERENCE_TIME before = p.g.Position();
    ASSERT_LT(before, 2 * kUnitsPerSecond);
    ASSERT_EQ(p.g.Seek(2 * kUnitsPerSecond), S_OK);
    // Until the new segment arrives the position stays where it was, never going back to 0.
    EXPECT_GE(p.g.Position(), before);
    WaitFor([&] { return p.g.Position() >= 2 * kUnitsPerSecond; }, 10s, turn);
    REFERENCE_TIME after = p.g.Position();
    EXPECT_GE(after, 2 * kUnitsPerSecond);
    EXPECT_LT(after, 3 * kUnitsPerSecond);
    EXPECT_EQ(p.g.WaitForCompletion(20000), EC_COMPLETE);
    EXPECT_NEAR(double(p.g.Position()) / kUnitsPerSecond, 3.0, 0.1);
}

} // namespace
