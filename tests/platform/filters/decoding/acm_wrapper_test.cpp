/*
 * Tests the PCM converter filter inside real filter graphs: which types its output pin offers,
 * which its input accepts, and what the converted audio sounds like. PanelFormats supplies the
 * target formats and FindWaveFormat looks each one up among the types offered by a connected
 * wrapper, so the input has to be connected before the lookup. The type found is then passed to
 * ConnectDirect, which fixes the conversion. Results are judged either from the raw PCM written by
 * a dump sink or from the graph's position while a renderer plays.
 */
#include "platform/filters/decoding/acm_wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"
#include "tests/platform/filters/pcm_compare.h"
#include "tests/support/wait_for.h"

namespace {

struct Entry {
    uint32_t rate;
    uint16_t bits, channels;
    uint32_t bytesPerSec;
};

// The 24 formats of the conversion panel: six rates, each as 8-bit mono, 8-bit stereo, 16-bit
// mono and 16-bit stereo.
std::vector<Entry> PanelFormats() {
    std::vector<Entry> list;
    for (int i = 0; i < 24; ++i) {
        // The index packs all three choices: i / 4 picks the rate, bit 1 the depth and bit 0 the
        // channels. For i = 13 that is 32000 Hz, 8-bit stereo, at 32000 * 8 / 8 * 2 = 64000 bytes
        // per second.
        const uint32_t rates[] = {8000, 11025, 22050, 32000, 44100, 48000};
        uint32_t rate = rates[i / 4];
        uint16_t bits = (i & 2) ? 16 : 8;
        uint16_t channels = (i & 1) ? 2 : 1;
        list.push_back({rate, bits, channels, rate * bits / 8 * channels});
    }
    return list;
}

// The first offered type carrying all four values, whatever its tag (as the pipeline matches).
std::optional<MediaType> FindWaveFormat(IPin* pin, const Entry& e) {
    return FirstOfferedWave(pin, [&](const WAVEFORMATEX& w) {
        return w.nSamplesPerSec == e.rate && w.nAvgBytesPerSec == e.bytesPerSec &&
               w.wBitsPerSample == e.bits && w.nChannels == e.channels;
    });
}

// A graph of File Source → splitter → ACM Wrapper for a WAV file, the wrapper's output free.
struct WrapperGraph {
    TestGraph g;
    ComPtr<IBaseFilter> source, acm;
    ComPtr<IPin> out;
    explicit WrapperGraph(const std::string& file) {
        HRESULT hr;
        source = g.AddFileSource(Fixture(file), &hr);
        acm = g.Add(CLSID_ACMWrapper);
        // A filter that is missing or a connection that fails leaves out null, so tests assert
        // w.out before using it.
        if (source && acm &&
            SUCCEEDED(g.Builder()->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                           FirstPin(acm.Get(), PINDIR_INPUT).Get())))
            out = FirstPin(acm.Get(), PINDIR_OUTPUT);
    }
};

TEST(AcmWrapper, OffersItsInputFirstAndEveryPanelFormat) {
    WrapperGraph w("tone_22050_16_mono.wav");
    ASSERT_TRUE(w.out);
    auto first = WaveFormatOf(FirstOffered(w.out.Get()).Raw());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->nSamplesPerSec, 22050u);
    EXPECT_EQ(first->wBitsPerSample, 16);
    EXPECT_EQ(first->nChannels, 1);
    for (const Entry& e : PanelFormats()) {
        SCOPED_TRACE(testing::Message() << e.rate << " " << e.bits << " " << e.channels);
        auto mt = FindWaveFormat(w.out.Get(), e);
        ASSERT_TRUE(mt);
        auto wfx = WaveFormatOf(mt->Raw());
        // The lookup ignores the tag, so it is checked here.
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nBlockAlign, e.bits / 8 * e.channels);
    }
    // Nothing is offered before the input is connected.
    TestGraph g;
    auto lone = g.Add(CLSID_ACMWrapper);
    EXPECT_TRUE(FirstOffered(FirstPin(lone.Get(), PINDIR_OUTPUT).Get()).IsEmpty());
}

TEST(AcmWrapper, TakesOnlyIntegerPcm) {
    TestGraph g;
    auto acm = g.Add(CLSID_ACMWrapper);
    auto in = FirstPin(acm.Get(), PINDIR_INPUT);
    // 24-bit input is accepted although the panel formats stop at 16 bits.
    EXPECT_EQ(in->QueryAccept(MakePcmMediaType(44100, 24, 2).Raw()), S_OK);
    WAVEFORMATEX mp3{};
    mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.nChannels = 2;
    mp3.nSamplesPerSec = 44100;
    mp3.nAvgBytesPerSec = 16000;
    mp3.nBlockAlign = 1;
    EXPECT_NE(in->QueryAccept(MakeAudioMediaType(WaveFormatBytes(mp3)).Raw()), S_OK);
}

// Each panel format, through a whole run into a sink: the 2-second 440 Hz tone keeps its
// frequency and its length.
TEST(AcmWrapper, ConvertedToneKeepsFrequencyAndLength) {
    for (const Entry& e : PanelFormats()) {
        SCOPED_TRACE(testing::Message() << e.rate << " " << e.bits << " " << e.channels);
        TempDir dir;
        std::string file = dir.File("out.pcm");
        {
            WrapperGraph w("tone_22050_16_mono.wav");
            ASSERT_TRUE(w.out);
            auto mt = FindWaveFormat(w.out.Get(), e);
            ASSERT_TRUE(mt);
            auto dump = w.g.AddDump(file);
            ASSERT_EQ(w.g.Builder()->ConnectDirect(
                          w.out.Get(), FirstPin(dump.Get(), PINDIR_INPUT).Get(), &mt->Raw()),
                      S_OK);
            ASSERT_EQ(w.g.Run(), S_OK);
            ASSERT_EQ(w.g.WaitForCompletion(), EC_COMPLETE);
            w.g.Stop();
        }
        // The graph has gone out of scope by now, so the sink is finished with the file before it
        // is read.
        std::vector<uint8_t> pcm = ReadWholeFile(file);
        size_t frameBytes = e.bits / 8 * e.channels;
        ASSERT_EQ(pcm.size() % frameBytes, 0u);
        // The tolerance is 1% of a second: at 8000 Hz, 16000 frames give or take 80.
        EXPECT_NEAR(double(pcm.size() / frameBytes), 2.0 * e.rate, e.rate * 0.01);
        std::vector<int16_t> s;
        // 8-bit PCM is unsigned around 128, so it is centred and scaled up: 0 becomes -32768 and
        // 255 becomes 32512. 16-bit samples are little-endian pairs; the whole-frame check above
        // keeps pcm[i + 1] in range.
        for (size_t i = 0; i < pcm.size(); i += e.bits / 8)
            s.push_back(e.bits == 8 ? int16_t((int(pcm[i]) - 128) << 8)
                                    : int16_t(uint16_t(pcm[i]) | uint16_t(pcm[i + 1]) << 8));
        EXPECT_NEAR(testpcm::ToneFrequency(s, e.channels, e.rate), 440, 5);
        // Silence or a very faint signal fails here.
        EXPECT_GT(testpcm::Rms(s), 3000);
    }
}

// The preview's splice: the wrapper goes between the decoded audio and the renderer, converts
// to the chosen format, and a seek on the graph reaches the source through it.
TEST(AcmWrapper, SplicedBeforeTheRendererPlaysAndFollowsASeek) {
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(Fixture("tone_44100_16_stereo.wav"), &hr);
    auto renderer = g.Add(CLSID_DSoundRender);
    auto rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    // Both up and rendererIn must be unconnected after this, since the wrapper is joined directly
    // to each.
    ComPtr<IPin> up = DecodedAudioPin(g, source.Get(), rendererIn.Get());
    ASSERT_TRUE(up);
    auto acm = g.Add(CLSID_ACMWrapper);
    ASSERT_EQ(
        g.Builder()->ConnectDirect(up.Get(), FirstPin(acm.Get(), PINDIR_INPUT).Get(), nullptr),
        S_OK);
    auto acmOut = FirstPin(acm.Get(), PINDIR_OUTPUT);
    auto type = FindWaveFormat(acmOut.Get(), {11025, 8, 1, 11025});
    ASSERT_TRUE(type);
    ASSERT_EQ(g.Builder()->ConnectDirect(acmOut.Get(), rendererIn.Get(), &type->Raw()), S_OK);

    ASSERT_EQ(g.Run(), S_OK);
    // The result is dropped because running out of time is normal while the graph still plays.
    const auto turn = [&] { g.WaitForCompletion(10); };
    WaitFor([&] { return g.Position() > 0; }, std::chrono::seconds(10), turn);
    // Playback must have begun, so that the seek meets a running stream.
    ASSERT_GT(g.Position(), 0);
    ASSERT_EQ(g.Seek(2 * kUnitsPerSecond), S_OK);
    WaitFor([&] { return g.Position() >= 2 * kUnitsPerSecond; }, std::chrono::seconds(10), turn);
    EXPECT_GE(g.Position(), 2 * kUnitsPerSecond);
    EXPECT_EQ(g.WaitForCompletion(20000), EC_COMPLETE);
    // The position counts from the start of the source, not from the seek: playing on from 2 s
    // ends near 3 s, not 1 s.
    EXPECT_NEAR(double(g.Position()) / kUnitsPerSecond, 3.0, 0.1);
}

} // namespace
