/*
 * Checks what BuildWavGraph leaves behind, both when it works and when one step fails. A test
 * arranges a World of fake filters, may choose a target format through Target, builds, and then
 * reads the shared BatchState, the filter chain and the message boxes. With no target the decoded
 * audio goes straight to the WavDest filter; with one, an ACM wrapper sits between them. Target
 * has to run before the build, which takes the format from the shared state.
 */
#include <gtest/gtest.h>

#include "builder_world.h"
#include "pipeline/graph_builders.h"

using namespace testgraph;

namespace {

// The byte rate follows from the other three: 11025 Hz, 8 bits, mono gives 11025 * 8 / 8 * 1 =
// 11025, and 44100 Hz, 16 bits, stereo gives 176400.
void Target(int32_t rate, uint16_t bits, uint16_t channels) {
    BatchState& b = GetBatchState();
    b.targetRate = rate;
    b.targetBits = bits;
    b.targetChannels = channels;
    b.targetBytesPerSec = rate * bits / 8 * channels;
}

using WavConversionTest = BuilderTest;

TEST_F(WavConversionTest, KeepFormatWritesTheDecodedAudio) {
    std::string source = world->Source("Music/song.mp3");
    ASSERT_TRUE(BuildWavGraph(source));
    EXPECT_TRUE(world->boxes.empty());

    BatchState& b = GetBatchState();
    ASSERT_EQ(world->graphs.size(), 1u);
    TestGraph* graph = world->LastGraph();
    EXPECT_EQ(b.graph.Get(), graph);
    EXPECT_EQ(b.duration, 60 * kUnitsPerSecond);
    // 60 seconds at 176400 bytes each, the rate of 44100 Hz, 16 bits, stereo.
    EXPECT_EQ(b.expectedBytes, 10'584'000);
    EXPECT_EQ(b.outputName, "song.wav");
    EXPECT_NE(b.outputWatch, INVALID_HANDLE_VALUE);
    EXPECT_EQ(graph->runs, 1);
    EXPECT_EQ(graph->notifyWindow, 0x4242);
    EXPECT_EQ(graph->notifyMessage, 4649u);
    EXPECT_TRUE(b.events && b.control);
    // A WAV build leaves seeking unset but has an output watch and an expected size; the WMA tests
    // expect the reverse.
    EXPECT_EQ(b.seeking, nullptr);

    // source → WavDest → File Writer; the trial renderer has gone.
    EXPECT_EQ(world->Kinds(), (std::vector<std::string>{"source", "wavdest", "filewriter"}));
    EXPECT_EQ(world->Downstream("source", 0), "wavdest");
    EXPECT_EQ(world->Downstream("wavdest"), "filewriter");
    EXPECT_EQ(world->Made("filewriter")->sinkFile, world->folder.Path() + "Music/song.wav");
}

TEST_F(WavConversionTest, TargetFormatGoesThroughTheAcmWrapper) {
    // WAV list entry 11025 Hz, 8 bits, mono: only an exact offer will do.
    world->acmOffers = {Pcm(11025, 16, 1), Wave(WAVE_FORMAT_PCM, 11025, 11025, 8, 1),
                        Pcm(11025, 8, 1)};
    // The first offer matches in rate and channels but has 16 bits, so the build must pass over it
    // and settle on the second.
    Target(11025, 8, 1);
    world->duration = 10 * kUnitsPerSecond;
    ASSERT_TRUE(BuildWavGraph(world->Source("song.wav")));
    BatchState& b = GetBatchState();
    // 10 seconds at 11025 bytes each.
    EXPECT_EQ(b.expectedBytes, 110'250);
    EXPECT_EQ(b.outputName, "song_2.wav") << "the source itself is never overwritten";
    EXPECT_EQ(world->Kinds(), (std::vector<std::string>{"source", "acm", "wavdest", "filewriter"}));
    EXPECT_EQ(world->Downstream("source", 0), "acm");
    EXPECT_EQ(world->Downstream("acm"), "wavdest");
    EXPECT_EQ(world->Downstream("wavdest"), "filewriter");
    // Pin 1 is the wrapper's output, so its connection type is the format that was really agreed
    // with WavDest.
    ComPtr<IPin> acmOut(world->Made("acm")->Pin(1));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(acmOut->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(MediaTypesEqual(mt, world->acmOffers[1].Raw())) << "the first exact offer";
    FreeMediaType(mt);
}

TEST_F(WavConversionTest, DecodedFormatBelowEightBitsLeavesTheSizeUnknown) {
    // 4 bits are less than one whole byte per sample, so Wave sets a block align of 0. The build
    // must still succeed, with 0 standing for an unknown size, although the byte rate of 4000 is
    // not zero.
    world->sourceOffers = {Wave(WAVE_FORMAT_PCM, 8000, 4000, 4, 1)};
    ASSERT_TRUE(BuildWavGraph(world->Source("low.wav")));
    EXPECT_EQ(GetBatchState().expectedBytes, 0);
}

TEST_F(WavConversionTest, EachFailureShowsItsOwnBox) {
    // Each row breaks one thing and names the one box expected. The target flag picks the path,
    // and the same fault can end differently on each: a missing WavDest gives No.104 without a
    // target and No.109 with one.
    struct Case {
        const char* what;
        std::function<void(World&)> arrange;
        bool target;
        Box box;
    } cases[] = {
        {"no graph manager",
         [](auto& w) { w.hasGraph = false; },
         false,
         {"グラフビルダーの作成に失敗しました。", "エラー No.101"}},
        {"no source for the file",
         [](auto& w) { w.sourceKnown = false; },
         false,
         {"ファイルの読み込みができませんでした。", "エラー No.102"}},
        {"no audio stream",
         [](auto& w) { w.sourceOffers = {VideoType()}; },
         false,
         {"読み込み可能なメディアファイルではありません。", "エラー No.103"}},
        {"no renderer",
         [](auto& w) { w.hasRenderer = false; },
         false,
         {"読み込み可能なメディアファイルではありません。", "エラー No.103"}},
        {"keep: tolumi1 unregistered",
         [](auto& w) { w.hasWavDest = false; },
         false,
         {"WavDestフィルターとの接続で失敗しました。", "エラー No.104"}},
        {"keep: no File Writer",
         [](auto& w) { w.hasFileWriter = false; },
         false,
         {"ファイルライターのフィルターとの接続で失敗しました。", "エラー No.105"}},
        {"no ACM wrapper",
         [](auto& w) { w.hasAcm = false; },
         true,
         {"ACM Wrapperフィルターの登録で失敗しました。", "エラー No.106"}},
        {"ACM wrapper refuses the audio",
         [](auto& w) { w.acmAccepts = [](auto&) { return false; }; },
         true,
         {"ACM Wrapperフィルターとの接続で失敗しました。", "エラー No.107"}},
        {"no exact target offer",
         [](auto& w) { w.acmOffers = {Pcm(22050, 16, 2)}; },
         true,
         {"音質フォーマットを設定できませんでした", "エラー No.108"}},
        {"tolumi1 unregistered",
         [](auto& w) { w.hasWavDest = false; },
         true,
         {"WavDestフィルターがありません。", "エラー No.109"}},
        {"WavDest refuses the target",
         [](auto& w) { w.wavDestAccepts = [](auto&) { return false; }; },
         true,
         {"音質フォーマットを設定できませんでした", "エラー No.110"}},
        {"no File Writer",
         [](auto& w) { w.hasFileWriter = false; },
         true,
         {"FileWriterフィルターがありません。", "エラー No.111"}},
        {"File Writer refuses",
         [](auto& w) { w.fileWriterAccepts = [](auto&) { return false; }; },
         true,
         {"ファイルライターのフィルターとの接続で失敗しました。", "エラー No.112"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World& world = Fresh();
        // An exact match for the target set below, so a row with a target gets past the format
        // choice unless its own fault prevents that. arrange runs last so that it can replace
        // these offers.
        world.acmOffers = {Pcm(44100, 16, 2)};
        if (c.target)
            Target(44100, 16, 2);
        c.arrange(world);
        EXPECT_FALSE(BuildWavGraph(world.Source("in.mpg")));
        EXPECT_EQ(world.boxes, std::vector<Box>{c.box});
        // The graph is null when none could be created. Where there is one, a failed build must
        // not have started it.
        EXPECT_EQ(world.LastGraph() ? world.LastGraph()->runs : 0, 0);
    }
}

} // namespace
