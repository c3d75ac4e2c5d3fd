#include "platform/filters/decoding/audio_decoder.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/decoding/chunk_decoding.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"
#include "tests/platform/filters/pcm_compare.h"

namespace {

struct Row {
    const char* file;
    bool exact = false; // lossless: sample for sample; lossy: aligned within a small error
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string n = info.param.file;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// What ffprobe says the first audio stream's rate and channel count are.
std::pair<uint32_t, uint16_t> ProbeRateChannels(const std::string& path) {
    std::string out = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=sample_rate,channels -of csv=p=0 '" +
                                 path + "'");
    unsigned rate = 0, channels = 0;
    std::sscanf(out.c_str(), "%u,%u", &rate, &channels);
    return {rate, uint16_t(channels)};
}

// File Source → splitter (inserted by the graph) → decoder → Dump into `out`; the decoder's
// output pin in `decoded`.
void BuildDecodeToDump(TestGraph& g, const std::string& path, const std::string& out,
                       ComPtr<IPin>* decoded = nullptr) {
    HRESULT hr;
    auto source = g.AddFileSource(path, &hr);
    ASSERT_EQ(hr, S_OK);
    auto decoder = g.Add(CLSID_AudioDecoder);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(g.Builder()->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(decoder.Get(), PINDIR_INPUT).Get()),
              S_OK);
    auto dump = g.AddDump(out);
    ASSERT_EQ(g.Builder()->ConnectDirect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(),
                                         FirstPin(dump.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    if (decoded)
        *decoded = FirstPin(decoder.Get(), PINDIR_OUTPUT);
}

class DecoderGraph : public testing::TestWithParam<Row> {};

// File Source → splitter (inserted by the graph) → decoder → Dump: the PCM that reaches the sink
// is what the command line decodes.
TEST_P(DecoderGraph, DeliversTheCommandLineDecode) {
    const Row& row = GetParam();
    std::string path = Fixture(row.file);
    TempDir dir;
    std::string out = dir.File("out.pcm");
    {
        TestGraph g;
        ComPtr<IPin> decoded;
        ASSERT_NO_FATAL_FAILURE(BuildDecodeToDump(g, path, out, &decoded));
        ASSERT_TRUE(decoded);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(decoded->ConnectionMediaType(&mt), S_OK);
        auto wfx = WaveFormatOf(mt);
        FreeMediaType(mt);
        ASSERT_TRUE(wfx);
        auto [rate, channels] = ProbeRateChannels(path);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nSamplesPerSec, rate);
        EXPECT_EQ(wfx->nChannels, channels);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        ASSERT_EQ(g.Run(), S_OK);
        EXPECT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        g.Stop();
    }
    int ch = 2;
    std::vector<int16_t> ref = testpcm::AsS16(testpcm::FfmpegDecode(path));
    std::vector<int16_t> ours = testpcm::AsS16(ReadWholeFile(out));
    ASSERT_FALSE(ref.empty());
    ASSERT_FALSE(ours.empty());
    if (row.exact) {
        EXPECT_EQ(ours.size(), ref.size());
        EXPECT_TRUE(ours == ref);
        return;
    }
    long frameDiff = long(ours.size() / ch) - long(ref.size() / ch);
    EXPECT_LE(std::labs(frameDiff), 4096) << "length differs by " << frameDiff << " frames";
    long shift = testpcm::BestShift(ref, ours, ch, 3000);
    EXPECT_LT(testpcm::RmsDifference(ref, ours, ch, shift), 0.02 * testpcm::Rms(ref));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderGraph,
                         testing::Values(Row{"tone_cbr.mp3", false}, Row{"tone_vbr.mp3", false},
                                         Row{"mpeg1_mp2.mpg", false}, Row{"dvd_ac3.vob", false},
                                         Row{"aac.m4a", false}, Row{"vorbis.ogg", false},
                                         Row{"wma2.wma", false}, Row{"tone.flac", true},
                                         Row{"avi_ima.avi", true}),
                         RowName);

// A stream whose chunks cannot be decoded (every chunk decoder fails to open) ends with an error,
// never as complete with a gap: on the streaming thread or at its end.
TEST(AudioDecoder, AStreamThatCannotBeDecodedEndsWithAnError) {
    for (const char* file : {"tone.flac", "tone_cbr.mp3"}) {
        SCOPED_TRACE(file);
        SetChunkDecodingTuning({.failingOpens = 1 << 20});
        TempDir dir;
        TestGraph g;
        ASSERT_NO_FATAL_FAILURE(BuildDecodeToDump(g, Fixture(file), dir.File("out.pcm")));
        ASSERT_EQ(g.Run(), S_OK);
        EXPECT_EQ(g.WaitForCompletion(), EC_ERRORABORT);
        g.Stop();
        SetChunkDecodingTuning({});
    }
}

class RendererConnection : public testing::TestWithParam<Row> {};

// An intelligent connection from the source to the renderer ends in PCM at the source's own rate
// and channel count (what the file-information probe shows).
TEST_P(RendererConnection, EndsInPcmOfTheSourcesRateAndChannels) {
    std::string path = Fixture(GetParam().file);
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(path, &hr);
    ASSERT_EQ(hr, S_OK);
    auto renderer = g.Add(CLSID_DSoundRender);
    ASSERT_TRUE(renderer);
    auto in = FirstPin(renderer.Get(), PINDIR_INPUT);
    ASSERT_EQ(g.Builder()->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), in.Get()), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    auto wfx = WaveFormatOf(mt);
    FreeMediaType(mt);
    ASSERT_TRUE(wfx);
    auto [rate, channels] = ProbeRateChannels(path);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx->nSamplesPerSec, rate);
    EXPECT_EQ(wfx->nChannels, channels);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RendererConnection,
                         testing::Values(Row{"tone_cbr.mp3"}, Row{"mpeg1_mp2.mpg"},
                                         Row{"dvd_ac3.vob"}, Row{"aac.m4a"}, Row{"vorbis.ogg"},
                                         Row{"wma2.asf"}, Row{"tone.flac"}, Row{"avi_ima.avi"},
                                         Row{"avi_mp3.avi"}, Row{"tone_8000_8_mono.wav"},
                                         Row{"tone_48000_24_stereo.wav"}),
                         RowName);

// "MPEG Layer-3 Decoder" is listed by that name in the legacy category, and takes MPEG audio
// only.
TEST(Mp3Decoder, IsListedByNameAndTakesOnlyMpegAudio) {
    TestGraph g;
    ComPtr<IBaseFilter> decoder =
        CreateByFriendlyName(CLSID_LegacyAmFilterCategory, "MPEG Layer-3 Decoder");
    ASSERT_TRUE(decoder);
    CLSID clsid{};
    decoder->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_Mp3DecoderLegacy);
    ASSERT_EQ(g.Builder()->AddFilter(decoder.Get(), "MPEG Layer-3 Decoder"), S_OK);

    HRESULT hr;
    auto aacSource = g.AddFileSource(Fixture("aac.m4a"), &hr);
    auto splitter = g.Add(CLSID_MediaSplitter);
    ASSERT_EQ(ConnectFirst(g.Builder(), aacSource.Get(), splitter.Get()), S_OK);
    auto in = FirstPin(decoder.Get(), PINDIR_INPUT);
    EXPECT_TRUE(FAILED(
        g.Builder()->ConnectDirect(FirstAudioOutput(splitter.Get()).Get(), in.Get(), nullptr)));

    auto mp3Source = g.AddFileSource(Fixture("tone_cbr.mp3"), &hr);
    auto mp3Splitter = g.Add(CLSID_MediaSplitter);
    ASSERT_EQ(ConnectFirst(g.Builder(), mp3Source.Get(), mp3Splitter.Get()), S_OK);
    EXPECT_EQ(
        g.Builder()->ConnectDirect(FirstAudioOutput(mp3Splitter.Get()).Get(), in.Get(), nullptr),
        S_OK);
    MediaType out = FirstOffered(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get());
    auto wfx = WaveFormatOf(out.Raw());
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
}

// The MP3 preview: PCM through the wrapper into the encoder, the encoder's 128 kbit/s type into
// "MPEG Layer-3 Decoder", and the decoder on to the renderer, which plays it to the end.
TEST(Mp3Decoder, DecodesTheEncodersOutputForTheRenderer) {
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(Fixture("tone_22050_16_mono.wav"), &hr);
    auto renderer = g.Add(CLSID_DSoundRender);
    auto rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    ComPtr<IPin> up = DecodedAudioPin(g, source.Get(), rendererIn.Get());
    ASSERT_TRUE(up);
    auto acm = g.Add(CLSID_ACMWrapper);
    ASSERT_EQ(
        g.Builder()->ConnectDirect(up.Get(), FirstPin(acm.Get(), PINDIR_INPUT).Get(), nullptr),
        S_OK);
    // The first offer matching 44100 Hz, 16 bits, stereo.
    auto acmOut = FirstPin(acm.Get(), PINDIR_OUTPUT);
    const std::optional<MediaType> pcm = FirstOfferedWave(acmOut.Get(), [](const WAVEFORMATEX& w) {
        return w.nSamplesPerSec == 44100 && w.nAvgBytesPerSec == 176400 && w.wBitsPerSample == 16 &&
               w.nChannels == 2;
    });
    ASSERT_TRUE(pcm);
    auto encoder = g.Add(CLSID_Mp3Encoder);
    ASSERT_TRUE(encoder);
    ASSERT_EQ(g.Builder()->ConnectDirect(acmOut.Get(), FirstPin(encoder.Get(), PINDIR_INPUT).Get(),
                                         &pcm->Raw()),
              S_OK);
    auto encoderOut = FirstPin(encoder.Get(), PINDIR_OUTPUT);
    const std::optional<MediaType> mp3 =
        FirstOfferedWave(encoderOut.Get(), [](const WAVEFORMATEX& w) {
            return w.nAvgBytesPerSec == 16000 && w.nSamplesPerSec == 44100 && w.nChannels == 2;
        });
    ASSERT_TRUE(mp3);
    auto decoder = g.Add(CLSID_Mp3DecoderLegacy);
    ASSERT_EQ(g.Builder()->ConnectDirect(encoderOut.Get(),
                                         FirstPin(decoder.Get(), PINDIR_INPUT).Get(), &mp3->Raw()),
              S_OK);
    ASSERT_EQ(g.Builder()->Connect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(), rendererIn.Get()),
              S_OK);
    AM_MEDIA_TYPE played{};
    ASSERT_EQ(rendererIn->ConnectionMediaType(&played), S_OK);
    auto w = WaveFormatOf(played);
    FreeMediaType(played);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->nSamplesPerSec, 44100u);
    EXPECT_EQ(w->nChannels, 2);
    ASSERT_EQ(g.Run(), S_OK);
    EXPECT_EQ(g.WaitForCompletion(20000), EC_COMPLETE);
    EXPECT_NEAR(double(g.Position()) / kUnitsPerSecond, 2.0, 0.15);
}

// Connected with a PCM type other than its own, the decoder converts: the 3-second 440 Hz tone
// arrives at 8000 Hz, 8 bits, mono with its frequency and length.
TEST(AudioDecoder, ConvertsToTheConnectedPcmType) {
    TempDir dir;
    std::string out = dir.File("out.pcm");
    {
        TestGraph g;
        HRESULT hr;
        auto source = g.AddFileSource(Fixture("vorbis.ogg"), &hr);
        auto decoder = g.Add(CLSID_AudioDecoder);
        ASSERT_EQ(g.Builder()->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                       FirstPin(decoder.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        auto dump = g.AddDump(out);
        MediaType narrow = MakePcmMediaType(8000, 8, 1);
        ASSERT_EQ(g.Builder()->ConnectDirect(FirstPin(decoder.Get(), PINDIR_OUTPUT).Get(),
                                             FirstPin(dump.Get(), PINDIR_INPUT).Get(),
                                             &narrow.Raw()),
                  S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        g.Stop();
    }
    std::vector<uint8_t> pcm = ReadWholeFile(out);
    EXPECT_NEAR(double(pcm.size()), 3.0 * 8000, 8000 * 0.05);
    std::vector<int16_t> s;
    for (uint8_t b : pcm)
        s.push_back(int16_t((int(b) - 128) << 8));
    EXPECT_NEAR(testpcm::ToneFrequency(s, 1, 8000), 440, 5);
}

// Plain PCM needs no decoder: the decoder refuses it, so intelligent connection never puts one
// between a WAV file and the renderer.
TEST(AudioDecoder, RefusesPlainPcm) {
    TestGraph g;
    auto decoder = g.Add(CLSID_AudioDecoder);
    ASSERT_TRUE(decoder);
    MediaType pcm = MakePcmMediaType(44100, 16, 2);
    EXPECT_NE(FirstPin(decoder.Get(), PINDIR_INPUT)->QueryAccept(pcm.Raw()), S_OK);
}

} // namespace
