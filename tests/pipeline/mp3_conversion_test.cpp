/*
 * Builds MP3 conversion graphs with BuildMp3Graph in a faked world and checks the finished graph,
 * the batch state and the message boxes. Each case takes a fresh World, fills in the formats its
 * filters offer, sets the wanted format in the shared BatchState and then builds. The order
 * matters, since the builder reads both the offers and the batch state. Successful builds are
 * judged by the media types on the connected pins, failed ones by the single box shown and by a
 * graph that never ran.
 */
#include <gtest/gtest.h>

#include "builder_world.h"
#include "pipeline/graph_builders.h"

using namespace testgraph;

namespace {

using Mp3ConversionTest = BuilderTest;

// An MP3 list entry as the panel sets it.
void Entry(int32_t rate, int32_t bitRate, uint16_t channels) {
    // The list gives bits per second while the batch state holds bytes per second: 128000 becomes
    // 16000, the figure the Mp3() offers are written in.
    BatchState& b = GetBatchState();
    b.targetRate = rate;
    b.targetBytesPerSec = bitRate / 8;
    b.targetBits = 16;
    b.targetChannels = channels;
}

// The tests name the expected offers by index, so the order here must stay in step with them. Near
// misses stand beside the right entries: for 44100 Hz stereo at 16000 bytes per second, encoder
// offer 0 has another byte rate and offer 1 another channel count, so only offer 2 fits.
void Offer(World& w) {
    w.acmOffers = {Pcm(22050, 16, 2), Pcm(44100, 16, 1), Pcm(44100, 16, 2), Pcm(32000, 16, 1),
                   Pcm(48000, 16, 2)};
    w.encoderOffers = {Mp3(44100, 24000, 2), Mp3(44100, 16000, 1), Mp3(44100, 16000, 2),
                       Mp3(16000, 4000, 1),  Mp3(24000, 8000, 2),  Mp3(22050, 4000, 2)};
}

// The copy has to be made before FreeMediaType, which releases the format block that came with the
// pin's answer.
MediaType ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    pin->ConnectionMediaType(&mt);
    MediaType copy(mt);
    FreeMediaType(mt);
    return copy;
}

TEST_F(Mp3ConversionTest, RiffAndPlainForms) {
    struct Case {
        bool riff;
        std::vector<std::string> kinds;
    } cases[] = {
        {true, {"source", "acm", "encoder", "wavdest", "filewriter"}},
        {false, {"source", "acm", "encoder", "dump"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.riff ? "RIFF" : "plain");
        World& w = Fresh();
        Offer(w);
        Entry(44100, 128000, 2);
        w.duration = 180 * kUnitsPerSecond;
        ASSERT_TRUE(BuildMp3Graph(w.Source("Music/song.mpg"), c.riff));
        EXPECT_TRUE(w.boxes.empty());
        BatchState& b = GetBatchState();
        // 180 seconds at 128000 / 8 = 16000 bytes per second give 2,880,000, the same with and
        // without the RIFF wrapping.
        EXPECT_EQ(b.expectedBytes, 2'880'000) << "the encoded data alone";
        EXPECT_EQ(b.outputName, "song.mp3");
        EXPECT_NE(b.outputWatch, INVALID_HANDLE_VALUE);
        EXPECT_EQ(w.LastGraph()->runs, 1);
        EXPECT_EQ(w.LastGraph()->notifyMessage, 4649u);
        EXPECT_EQ(w.Kinds(), c.kinds);
        // Offer 2 is 44100 Hz, 16 bits, stereo; the mono offer at the same rate comes before it
        // and must be passed over.
        EXPECT_TRUE(
            MediaTypesEqual(ConnectionType(w.Made("acm")->Pin(1)).Raw(), w.acmOffers[2].Raw()));
        EXPECT_TRUE(MediaTypesEqual(ConnectionType(w.Made("encoder")->Pin(1)).Raw(),
                                    w.encoderOffers[2].Raw()));
        const std::string file = w.folder.Path() + "Music/song.mp3";
        if (c.riff) {
            EXPECT_EQ(w.Downstream("encoder"), "wavdest");
            EXPECT_EQ(w.Made("filewriter")->sinkFile, file);
        } else {
            EXPECT_EQ(w.Downstream("encoder"), "dump");
            EXPECT_EQ(w.Made("dump")->sinkFile, file);
        }
    }
}

// The PCM and MP3 types are looked up separately. For 16000 Hz mono at 32000 bits, the PCM is
// offer 3 at 32000 Hz, while the MP3 is offer 3 at 16000 Hz and 4000 bytes per second. 22050 Hz is
// not doubled.
TEST_F(Mp3ConversionTest, LowRatesFeedTheEncoderAtTwiceTheRate) {
    struct Case {
        int32_t rate, bitRate;
        uint16_t channels;
        size_t pcmOffer, mp3Offer;
    } cases[] = {
        {16000, 32000, 1, 3, 3}, // PCM at 32000 Hz, MP3 looked up at 16000 Hz
        {24000, 64000, 2, 4, 4}, // PCM at 48000 Hz
        {22050, 32000, 2, 0, 5}, // PCM at its own rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        World& w = Fresh();
        Offer(w);
        Entry(c.rate, c.bitRate, c.channels);
        ASSERT_TRUE(BuildMp3Graph(w.Source("a.wav"), true));
        EXPECT_TRUE(MediaTypesEqual(ConnectionType(w.Made("acm")->Pin(1)).Raw(),
                                    w.acmOffers[c.pcmOffer].Raw()));
        EXPECT_TRUE(MediaTypesEqual(ConnectionType(w.Made("encoder")->Pin(1)).Raw(),
                                    w.encoderOffers[c.mp3Offer].Raw()));
    }
}

TEST_F(Mp3ConversionTest, EachFailureShowsItsOwnBox) {
    // The lambdas below that capture by reference use this, so it must outlive the loop over the
    // cases.
    auto never = [](const AM_MEDIA_TYPE&) { return false; };
    struct Case {
        const char* what;
        bool riff;
        // Breaks one thing in a world that would otherwise build, so the box can be traced to that
        // step alone.
        std::function<void(World&)> arrange;
        Box box;
    } cases[] = {
        {"no graph manager",
         true,
         [](World& w) { w.hasGraph = false; },
         {"グラフビルダーの作成に失敗しました。", "エラー No.201"}},
        {"no source",
         true,
         [](World& w) { w.sourceKnown = false; },
         {"ファイルの読み込みで失敗しました。", "エラー No.201"}},
        {"no audio stream",
         true,
         [](World& w) { w.sourceOffers = {VideoType()}; },
         {"ファイルの読み込みで失敗しました。", "エラー No.202"}},
        {"no ACM wrapper",
         true,
         [](World& w) { w.hasAcm = false; },
         {"ACM Wrapperフィルターの登録で失敗しました。", "エラー No.210"}},
        {"ACM wrapper refuses",
         true,
         [&](World& w) { w.acmAccepts = never; },
         {"ACM Wrapperフィルターとの接続で失敗しました。", "エラー No.211"}},
        {"no PCM offer",
         true,
         [](World& w) { w.acmOffers = {Pcm(8000, 8, 1)}; },
         {"音質フォーマットを設定できませんでした", "エラー No.212"}},
        {"no encoder",
         true,
         [](World& w) { w.hasEncoder = false; },
         {"MP3 エンコードフィルターがありません", "エラー No213"}},
        {"encoder refuses the PCM",
         true,
         [&](World& w) { w.encoderAccepts = never; },
         {"音質フォーマットを設定できませんでした", "エラー No.214"}},
        {"tolumi1 unregistered",
         true,
         [](World& w) { w.hasWavDest = false; },
         {"WavDestフィルターがありません", "エラー No207"}},
        {"WavDest refuses the MP3 type",
         true,
         [&](World& w) { w.wavDestAccepts = never; },
         {"エンコードコーデックのビットレートの設定に失敗しました", "エラー No208"}},
        {"no offer at the bit rate",
         true,
         [](World& w) { w.encoderOffers = {Mp3(44100, 20000, 2)}; },
         {"エンコードコーデックのビットレートの設定に失敗しました", "エラー No208"}},
        {"no File Writer",
         true,
         [](World& w) { w.hasFileWriter = false; },
         {"ファイルライターのフィルターとの接続で失敗しました", "エラー No209"}},
        {"plain: no dump filter",
         false,
         [](World& w) { w.hasDump = false; },
         {"WavDestフィルターがありません", "エラー No207"}},
        {"plain: dump refuses",
         false,
         [&](World& w) { w.dumpAccepts = never; },
         {"エンコードコーデックのビットレートの設定に失敗しました", "エラー No208"}},
        {"plain: no offer at the bit rate",
         false,
         [](World& w) { w.encoderOffers = {Mp3(44100, 20000, 2)}; },
         {"エンコードコーデックのビットレートの設定に失敗しました", "エラー No208"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World& w = Fresh();
        Offer(w);
        Entry(44100, 128000, 2);
        // Runs after Offer, because some cases replace the offers it has just set.
        c.arrange(w);
        EXPECT_FALSE(BuildMp3Graph(w.Source("in.mpg"), c.riff));
        // Comparing the whole vector also catches a second box following the first.
        EXPECT_EQ(w.boxes, std::vector<Box>{c.box});
        // Without a graph manager there may be no graph to ask, which counts as zero runs.
        EXPECT_EQ(w.LastGraph() ? w.LastGraph()->runs : 0, 0);
    }
}

} // namespace
