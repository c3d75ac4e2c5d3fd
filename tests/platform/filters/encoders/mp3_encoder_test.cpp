#include "platform/filters/encoders/mp3_encoder.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/filters/encoder_test_graph.h"
#include "tests/platform/filters/graph_test_util.h"

using namespace encoder_test;

namespace {

std::vector<MediaType> OfferedTypes(IBaseFilter* encoder) {
    std::vector<MediaType> types;
    ComPtr<IPin> out = PinOf(encoder, PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> e;
    if (!out || FAILED(out->EnumMediaTypes(e.Put())) || !e)
        return types;
    e->Reset();
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t got = 0;
    while (e->Next(1, &mt, &got) == S_OK && got == 1) {
        types.emplace_back(*mt);
        DeleteMediaType(mt);
    }
    return types;
}

// The settings panel's entry text for a format.
std::string EntryText(const WAVEFORMATEX& w) {
    char text[64];
    std::snprintf(text, sizeof text, "%3uKbps %5uHz %s", w.nAvgBytesPerSec * 8 / 1000,
                  w.nSamplesPerSec, w.nChannels == 1 ? "モノラル" : "ステレオ");
    return text;
}

struct EncodeResult {
    HRESULT connectIn = E_FAIL, connectOut = E_FAIL;
    int32_t completion = 0;
    std::vector<uint8_t> data;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    int eos = 0;
};

// tone source (inRate, offer's channels unless given) -> encoder -> byte sink, with the offer's
// output type. The sink fails every sample after `failAfter` (-1: none).
EncodeResult Encode(uint32_t inRate, uint16_t inChannels, int64_t frames, const Mp3Offer& offer,
                    int failAfter = -1) {
    EncodeResult r;
    auto graph = MakeGraph();
    auto* source = new ToneSource(inRate, inChannels, frames);
    auto* sink = new ByteSink();
    sink->failAfter = failAfter;
    auto sourceRef = Hold(source), sinkRef = Hold(sink);
    auto encoder = Create(CLSID_Mp3Encoder);
    if (!graph || !encoder)
        return r;
    graph->AddFilter(sourceRef.Get(), "source");
    graph->AddFilter(encoder.Get(), "encoder");
    graph->AddFilter(sinkRef.Get(), "sink");
    r.connectIn = graph->ConnectDirect(source->pin, PinOf(encoder.Get(), PINDIR_INPUT).Get(),
                                       &source->type.Raw());
    MediaType mp3 = MakeAudioMediaType(Mp3WaveFormatBytes(Mp3OfferFormat(offer)));
    r.connectOut =
        graph->ConnectDirect(PinOf(encoder.Get(), PINDIR_OUTPUT).Get(), sink->pin, &mp3.Raw());
    if (r.connectIn == S_OK && r.connectOut == S_OK)
        r.completion = RunToCompletion(graph.Get());
    {
        std::lock_guard l(sink->m);
        r.data = sink->data;
        r.times = sink->times;
    }
    r.eos = sink->eos;
    graph->RemoveFilter(sourceRef.Get());
    graph->RemoveFilter(encoder.Get());
    graph->RemoveFilter(sinkRef.Get());
    return r;
}

uint32_t SamplesPerFrame(uint32_t rate) {
    return rate >= 32000 ? 1152 : 576;
}

} // namespace

TEST(Mp3EncoderTest, ListedByNameAndOffersEveryFormatUnconnected) {
    InstallSystemFilters();
    ComPtr<IBaseFilter> encoder =
        CreateByFriendlyName(CLSID_AudioCompressorCategory, "MPEG Layer-3");
    ASSERT_TRUE(encoder);

    auto types = OfferedTypes(encoder.Get());
    ASSERT_EQ(types.size(), Mp3Offers().size());
    std::set<std::string> texts;
    bool has44100 = false;
    for (const MediaType& t : types) {
        EXPECT_EQ(t->majortype, MEDIATYPE_Audio);
        EXPECT_EQ(t->subtype, MEDIASUBTYPE_MP3);
        auto mp3 = ParseMp3WaveFormat(t.Format());
        ASSERT_TRUE(mp3);
        EXPECT_EQ(t->cbFormat, kMpegLayer3WaveFormatBytes);
        EXPECT_EQ(mp3->wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(mp3->wfx.nBlockAlign, 1);
        EXPECT_EQ(mp3->wfx.wBitsPerSample, 0);
        EXPECT_EQ(mp3->wID, 1);
        EXPECT_EQ(mp3->nFramesPerBlock, 1);
        EXPECT_EQ(mp3->nCodecDelay, 1393);
        EXPECT_EQ(mp3->wfx.nAvgBytesPerSec * 8 % 8000, 0u) << "whole kbit/s only";
        has44100 |= mp3->wfx.nSamplesPerSec == 44100;
        if (mp3->wfx.nSamplesPerSec != 12000) {
            EXPECT_TRUE(texts.insert(EntryText(mp3->wfx)).second) << "duplicate entry";
        }
    }
    EXPECT_TRUE(has44100);
    // The panel's list: 12000 Hz is left out, every other offer gives one distinct entry.
    EXPECT_EQ(texts.size(), Mp3Offers().size() - 16);
    for (const char* want :
         {"128Kbps 44100Hz ステレオ", "  8Kbps  8000Hz モノラル", " 56Kbps 22050Hz モノラル",
          "320Kbps 48000Hz ステレオ", "160Kbps 24000Hz ステレオ", " 64Kbps 11025Hz ステレオ"})
        EXPECT_TRUE(texts.count(want)) << want;
    for (const char* absent :
         {"320Kbps 22050Hz ステレオ", " 80Kbps  8000Hz モノラル", "  8Kbps 44100Hz ステレオ"})
        EXPECT_FALSE(texts.count(absent)) << absent;

    // The frame size for 128 kbit/s at 44100 Hz: 144 * 128000 / 44100.
    for (const MediaType& t : types) {
        auto mp3 = ParseMp3WaveFormat(t.Format());
        if (mp3->wfx.nSamplesPerSec == 44100 && mp3->wfx.nAvgBytesPerSec == 16000) {
            EXPECT_EQ(mp3->nBlockSize, 417);
        }
        if (mp3->wfx.nSamplesPerSec == 22050 && mp3->wfx.nAvgBytesPerSec == 7000) {
            EXPECT_EQ(mp3->nBlockSize, 182);
        }
    }
}

// Every offer encodes a tone that an independent reader takes for MP3 at that rate, channel
// count and bit rate, and that decodes to the tone's length. One row an offer, so that the rows
// run side by side.
class Mp3EncoderOfferTest : public ::testing::TestWithParam<Mp3Offer> {};

TEST_P(Mp3EncoderOfferTest, EncodesAValidStream) {
    const Mp3Offer offer = GetParam();
    const int64_t frames = offer.rate; // one second
    EncodeResult r = Encode(offer.rate, offer.channels, frames, offer);
    ASSERT_EQ(r.connectIn, S_OK);
    ASSERT_EQ(r.connectOut, S_OK);
    ASSERT_EQ(r.completion, EC_COMPLETE);
    EXPECT_EQ(r.eos, 1);
    ASSERT_FALSE(r.data.empty());

    std::string file = TempPath("offer.mp3");
    WriteFile(file, r.data);
    const Probed probed = ProbeAudio(file);
    EXPECT_EQ(probed.codec, "mp3");
    EXPECT_EQ(probed.rate, offer.rate);
    EXPECT_EQ(probed.channels, offer.channels);
    EXPECT_NEAR(probed.bitRate, offer.kbps * 1000.0, offer.kbps * 1000.0 * 0.03);

    const int64_t decoded = DecodedFrames(file, offer.rate);
    const int64_t spf = SamplesPerFrame(offer.rate);
    EXPECT_GE(decoded, frames);
    EXPECT_LE(decoded, frames + 4 * spf); // encoder delay and the last partial frame
    // Constant bit rate: the bytes follow from the decoded length.
    const double seconds = double(decoded) / offer.rate;
    EXPECT_NEAR(double(r.data.size()), offer.kbps * 125.0 * seconds,
                offer.kbps * 125.0 * seconds * 0.03 + 8);

    // Sample times run on without gaps from 0 to the coded length.
    ASSERT_FALSE(r.times.empty());
    EXPECT_EQ(r.times.front().first, 0);
    for (size_t i = 1; i < r.times.size(); ++i)
        EXPECT_EQ(r.times[i].first, r.times[i - 1].second);
    EXPECT_NEAR(double(r.times.back().second), seconds * kUnitsPerSecond,
                double(spf) * kUnitsPerSecond / offer.rate);
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(EveryOffer, Mp3EncoderOfferTest,
                         ::testing::ValuesIn(Mp3Offers().begin(), Mp3Offers().end()),
                         [](const ::testing::TestParamInfo<Mp3Offer>& info) {
                             const Mp3Offer& o = info.param;
                             return std::to_string(o.kbps) + "k_" + std::to_string(o.rate) + "Hz_" +
                                    std::to_string(o.channels) + "ch";
                         });

// The conversions feed 16000 and 24000 Hz formats with PCM at twice the rate.
TEST(Mp3EncoderTest, ResamplesFromTwiceTheRate) {
    for (auto [inRate, offer] :
         {std::pair{32000u, Mp3Offer{16000, 64, 1}}, std::pair{48000u, Mp3Offer{24000, 96, 2}}}) {
        SCOPED_TRACE(inRate);
        EncodeResult r = Encode(inRate, offer.channels, inRate, offer);
        ASSERT_EQ(r.connectIn, S_OK);
        ASSERT_EQ(r.connectOut, S_OK);
        ASSERT_EQ(r.completion, EC_COMPLETE);
        std::string file = TempPath("resampled.mp3");
        WriteFile(file, r.data);
        EXPECT_EQ(ProbeAudio(file).rate, offer.rate);
        const int64_t decoded = DecodedFrames(file, offer.rate);
        EXPECT_GE(decoded, offer.rate);
        EXPECT_LE(decoded, offer.rate + 4 * 576);
        std::filesystem::remove(file);
    }
}

// The output type must fit the input: same channels, the same rate (or twice 16000/24000).
TEST(Mp3EncoderTest, RefusesMismatchedConnections) {
    struct Case {
        const char* what;
        uint32_t inRate;
        uint16_t inChannels;
        Mp3Offer offer;
    };
    const Case cases[] = {
        {"mono into a stereo type", 44100, 1, {44100, 128, 2}},
        {"stereo into a mono type", 44100, 2, {44100, 64, 1}},
        {"other rate", 22050, 2, {44100, 128, 2}},
        {"twice the rate of a rate other than 16000/24000", 44100, 2, {22050, 64, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeResult r = Encode(c.inRate, c.inChannels, 1000, c.offer);
        EXPECT_EQ(r.connectIn, S_OK);
        EXPECT_TRUE(FAILED(r.connectOut));
    }

    // Input that is not 16-bit PCM at an MPEG rate.
    auto encoder = Create(CLSID_Mp3Encoder);
    ComPtr<IPin> in = PinOf(encoder.Get(), PINDIR_INPUT);
    for (const MediaType& t : {MakePcmMediaType(44100, 8, 2), MakePcmMediaType(44100, 24, 2),
                               MakePcmMediaType(96000, 16, 2), MakePcmMediaType(44100, 16, 6)})
        EXPECT_NE(in->QueryAccept(t.Raw()), S_OK);
    EXPECT_EQ(in->QueryAccept(MakePcmMediaType(32000, 16, 1).Raw()), S_OK);
}

TEST(Mp3EncoderTest, EmptyStreamCompletes) {
    EncodeResult r = Encode(44100, 2, 0, Mp3Offer{44100, 128, 2});
    ASSERT_EQ(r.connectOut, S_OK);
    EXPECT_EQ(r.completion, EC_COMPLETE);
    EXPECT_EQ(r.eos, 1);
    // Whatever the flush yields is whole frames: each begins with a frame sync.
    if (!r.data.empty()) {
        ASSERT_GE(r.data.size(), 2u);
        EXPECT_TRUE(r.data[0] == 0xFF && (r.data[1] & 0xE0) == 0xE0);
    }
}

// A delivery that fails while the end of the stream is flushed (the encoder's last frames) ends
// the stream with the error: it is not passed on as whole.
TEST(Mp3EncoderTest, AFailedEndIsAnErrorNotACompletion) {
    const Mp3Offer offer{44100, 128, 2};
    const EncodeResult whole = Encode(44100, 2, 3 * 44100, offer);
    ASSERT_EQ(whole.completion, EC_COMPLETE);
    ASSERT_GT(whole.times.size(), 1u);
    const EncodeResult failed = Encode(44100, 2, 3 * 44100, offer, int(whole.times.size()) - 1);
    EXPECT_EQ(failed.completion, EC_ERRORABORT);
    EXPECT_EQ(failed.eos, 0);
}

// The preview's chain: the encoder's output goes straight into the MP3 decoder with the chosen
// type, and comes back as PCM of the tone's length.
TEST(Mp3EncoderTest, DecoderTakesTheOutputDirectly) {
    for (const Mp3Offer& offer :
         {Mp3Offer{44100, 128, 2}, Mp3Offer{22050, 56, 1}, Mp3Offer{8000, 8, 1}}) {
        SCOPED_TRACE(std::to_string(offer.rate));
        auto graph = MakeGraph();
        auto* source = new ToneSource(offer.rate, offer.channels, offer.rate);
        auto* sink = new ByteSink();
        auto sourceRef = Hold(source), sinkRef = Hold(sink);
        auto encoder = Create(CLSID_Mp3Encoder);
        auto decoder = Create(CLSID_Mp3DecoderLegacy);
        ASSERT_TRUE(encoder && decoder);
        graph->AddFilter(sourceRef.Get(), "source");
        graph->AddFilter(encoder.Get(), "encoder");
        graph->AddFilter(decoder.Get(), "decoder");
        graph->AddFilter(sinkRef.Get(), "sink");
        ASSERT_EQ(graph->ConnectDirect(source->pin, PinOf(encoder.Get(), PINDIR_INPUT).Get(),
                                       &source->type.Raw()),
                  S_OK);
        MediaType mp3 = MakeAudioMediaType(Mp3WaveFormatBytes(Mp3OfferFormat(offer)));
        ASSERT_EQ(graph->ConnectDirect(PinOf(encoder.Get(), PINDIR_OUTPUT).Get(),
                                       PinOf(decoder.Get(), PINDIR_INPUT).Get(), &mp3.Raw()),
                  S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(PinOf(decoder.Get(), PINDIR_OUTPUT).Get(), sink->pin, nullptr),
            S_OK);
        AM_MEDIA_TYPE pcm{};
        ASSERT_EQ(sink->pin->ConnectionMediaType(&pcm), S_OK);
        auto wfx = WaveFormatOf(pcm);
        FreeMediaType(pcm);
        ASSERT_TRUE(wfx);
        EXPECT_EQ(wfx->nSamplesPerSec, offer.rate);
        ASSERT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE);
        const int64_t frames = int64_t(sink->data.size()) / wfx->nBlockAlign;
        EXPECT_GE(frames, int64_t(offer.rate) - 576);
        EXPECT_LE(frames, int64_t(offer.rate) + 4 * 1152);
        for (auto f : {sourceRef, encoder, decoder, sinkRef})
            graph->RemoveFilter(f.Get());
    }
}
