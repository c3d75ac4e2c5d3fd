/*
 * Runs BuildExtractGraph over a table of source files in a simulated filter world and checks what
 * it builds, or which message box it shows. A case takes a fresh world, gives the source a stream
 * type, sets what the splitter offers or what is broken, and only then calls the builder. Success
 * is read from two places: the world's recorded graphs and filters, and the shared state behind
 * GetBatchState. A failure must leave exactly one box and no graph that was run.
 */
#include <gtest/gtest.h>

#include "builder_world.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"

using namespace testgraph;

namespace {

using ExtractConversionTest = BuilderTest;

// Both tests call this right after Fresh() and before their own arrangements, so a case can still
// override anything in the world.
void StreamSource(World& w) {
    w.sourceOffers = {StreamType()};
}

// Checks the route by extension and, for the AVI and newer containers, by the first audio type
// offered: divx.avi offers MP3 before PCM and must end as .mp3, not .wav. Upper-case extensions
// take the same route as lower-case ones, and the output keeps the source's folder and base name.
TEST_F(ExtractConversionTest, ExtensionChoosesTheRoute) {
    struct Case {
        const char* source;
        std::vector<MediaType> audio; // what the splitter's audio pin offers
        // Expected filters in order from source to sink. The checks below rely on the positions:
        // entry 1 is the splitter, entry 2 is what it feeds, and the last entry is the filter that
        // holds the output file name.
        std::vector<std::string> kinds;
        const char* output;
        // Byte rate times the 60-second duration, or 0 where no size is predicted. PCM at 44100
        // Hz, 16 bits, 2 channels gives 176400 bytes a second, so 176400 * 60 = 10,584,000.
        int64_t expectedBytes;
        // Whether the builder must leave an open watch handle in the batch state. The two dump
        // routes have none and also predict no size, although their audio types carry a byte rate.
        bool watched;
    } cases[] = {
        {"DVD/VTS_01_1.VOB",
         {Wave(WAVE_FORMAT_DOLBY_AC3, 48000, 24000, 0, 2)},
         {"source", "mpeg2splitter", "dump"},
         "DVD/VTS_01_1.ac3",
         0,
         false},
        {"clip.mpg",
         {Wave(WAVE_FORMAT_MPEG, 44100, 24000, 0, 2)},
         {"source", "mpeg1splitter", "dump"},
         "clip.mp2",
         0,
         false},
        {"Movie.MPEG",
         {Wave(WAVE_FORMAT_MPEG, 44100, 24000, 0, 2)},
         {"source", "mpeg1splitter", "dump"},
         "Movie.mp2",
         0,
         false},
        {"pcm.avi",
         {Pcm(44100, 16, 2)},
         {"source", "avisplitter", "wavdest", "filewriter"},
         "pcm.wav",
         10'584'000,
         true},
        {"adpcm.avi",
         {Wave(WAVE_FORMAT_IMA_ADPCM, 22050, 11100, 4, 1)},
         {"source", "avisplitter", "wavdest", "filewriter"},
         "adpcm.wav",
         0,
         true},
        {"divx.avi",
         {Mp3(44100, 16000, 2), Pcm(44100, 16, 2)},
         {"source", "avisplitter", "wavdest", "filewriter"},
         "divx.mp3",
         960'000,
         true},
        // Today's video files: the coded stream goes to the Stream Writer in its home file
        // type; PCM goes the AVI way into a RIFF/WAVE file.
        {"phone.MP4",
         {Wave(0x00FF, 44100, 16000, 0, 2)}, // AAC
         {"source", "mediasplitter", "streamwriter"},
         "phone.m4a",
         960'000,
         true},
        {"broadcast.m2ts",
         {Wave(WAVE_FORMAT_DOLBY_AC3, 48000, 24000, 0, 2)},
         {"source", "mediasplitter", "streamwriter"},
         "broadcast.ac3",
         1'440'000,
         true},
        {"rip.mkv",
         {Wave(0xF1AC, 44100, 0, 16, 2)}, // FLAC: no known byte rate, so by position
         {"source", "mediasplitter", "streamwriter"},
         "rip.flac",
         0,
         true},
        {"camera.mov",
         {Pcm(44100, 16, 2)},
         {"source", "mediasplitter", "wavdest", "filewriter"},
         "camera.wav",
         10'584'000,
         true},
        {"odd.webm",
         {Wave(0x0006, 8000, 8000, 8, 1)}, // A-law has no home of its own
         {"source", "mediasplitter", "streamwriter"},
         "odd.mka",
         480'000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The count of exactly two graphs further down holds only if each case starts from a world
        // without graphs, so the world is taken anew inside the loop.
        World& w = Fresh();
        StreamSource(w);
        w.splitterAudio = c.audio;
        std::string source = w.Source(c.source);
        // An ASSERT here leaves the whole test, not just this case: the checks after it read
        // graphs and filters that exist only after a successful build.
        ASSERT_TRUE(BuildExtractGraph(source));
        EXPECT_TRUE(w.boxes.empty());
        ASSERT_EQ(w.graphs.size(), 2u) << "one graph for the length, one to convert";
        EXPECT_EQ(w.graphs[0]->renderedFiles, std::vector<std::string>{source});
        EXPECT_EQ(w.graphs[0]->runs, 0) << "the length graph is never run";
        // One reference is the world's own record of the graph; a second would mean the builder
        // still holds the length graph.
        EXPECT_EQ(w.graphs[0]->Refs(), 1u) << "and released";
        BatchState& b = GetBatchState();
        // The batch state must point to the second graph, the one that converts, and not to the
        // graph used for the length.
        EXPECT_EQ(b.graph.Get(), w.LastGraph());
        EXPECT_EQ(b.duration, 60 * kUnitsPerSecond);
        EXPECT_EQ(w.Kinds(), c.kinds);
        // The state keeps the bare file name: for DVD/VTS_01_1.VOB it is VTS_01_1.ac3, while the
        // sink below gets the full path.
        EXPECT_EQ(b.outputName, FileNamePart(c.output));
        const std::string output = w.folder.Path() + c.output;
        TestFilter* sink = w.Made(c.kinds.back());
        EXPECT_EQ(sink->sinkFile, output);
        // adpcm.avi expects 0 although its type states 11100 bytes a second, so a known rate alone
        // does not lead to a predicted size on the WavDest route.
        EXPECT_EQ(b.expectedBytes, c.expectedBytes);
        EXPECT_EQ(b.outputWatch != INVALID_HANDLE_VALUE, c.watched);
        // Only a size nobody can foresee falls back to the writer's position.
        EXPECT_EQ(b.seeking != nullptr,
                  c.watched && c.expectedBytes == 0 && c.kinds.back() == "streamwriter");
        // The 2 selects the splitter pin. Were the next filter connected to another output, the
        // list of kinds would still match, and only this check would notice.
        EXPECT_EQ(w.Downstream(c.kinds[1], 2), c.kinds[2]) << "fed from the audio pin";
        EXPECT_EQ(w.LastGraph()->runs, 1);
        // The id is repeated here as a literal, so a change in the builder has to be made here
        // too.
        EXPECT_EQ(w.LastGraph()->notifyMessage, 4649u);
    }
}

// Each case breaks one step of a route and expects that step's box, with no other box before or
// after it. Some steps share a number on purpose of the table: a missing source and a refusing
// splitter both give 404, and 413 covers both a missing audio stream and a missing WavDest, told
// apart by the text.
TEST_F(ExtractConversionTest, EachFailureShowsItsOwnBox) {
    // This caption has no space before "No.401", unlike the others. Boxes are compared exactly,
    // and the loop below also recognises refused files by this very string.
    const Box kRefused = {
        "そのまま抽出できるのはmpg,avi,vob,mp4,mkv,webm,mov,tsなどの動画ファイルです",
        "エラーNo.401"};
    // Stands in for a pin that rejects every media type. The arrange functions copy it into the
    // world's accept hooks.
    auto never = [](const AM_MEDIA_TYPE&) { return false; };
    struct Case {
        const char* what;
        const char* source;
        // Runs after the stream source is set and before the build, since the builder meets the
        // fault only while it connects the filters.
        std::function<void(World&)> arrange;
        Box box;
    } cases[] = {
        {"m2p is refused", "clip.m2p", [](World&) {}, kRefused},
        {"mpa is refused", "clip.mpa", [](World&) {}, kRefused},
        {"an audio file is refused", "song.m4a", [](World&) {}, kRefused},
        {"no graph manager",
         "a.vob",
         [](World& w) { w.hasGraph = false; },
         {"グラフビルダーの作成に失敗しました。", "エラー No.402"}},
        {"vob: no splitter",
         "a.vob",
         [](World& w) { w.hasSplitter = false; },
         {"MPEG2 スプリッターフィルターの作成に失敗しました。", "エラー No.403"}},
        {"vob: splitter refuses",
         "a.vob",
         [&](World& w) { w.splitterAccepts = never; },
         {"これは読み込み可能なMPEG-2形式のファイルではありません。", "エラー No.404"}},
        {"vob: no source",
         "a.vob",
         [](World& w) { w.sourceKnown = false; },
         {"これは読み込み可能なMPEG-2形式のファイルではありません。", "エラー No.404"}},
        {"vob: no dump",
         "a.vob",
         [](World& w) { w.hasDump = false; },
         {"Dumpフィルターの作成で失敗しました。", "エラー No.405"}},
        {"vob: no audio pin",
         "a.vob",
         [](World& w) { w.splitterAudio.clear(); },
         {"MPEG-2スプリッターとDumpフィルターの接続で失敗しました。", "エラー No.406"}},
        {"mpg: no splitter",
         "a.mpg",
         [](World& w) { w.hasSplitter = false; },
         {"MPEG-1 スプリッターフィルターの作成に失敗しました。", "エラー No.407"}},
        {"mpeg: splitter refuses",
         "a.mpeg",
         [&](World& w) { w.splitterAccepts = never; },
         {"これは読み込み可能なMPEG-1形式のファイルではありません。", "エラー No.408"}},
        {"mpg: no dump",
         "a.mpg",
         [](World& w) { w.hasDump = false; },
         {"Dumpフィルターの作成で失敗しました。", "エラー No.409"}},
        {"mpg: dump refuses",
         "a.mpg",
         [&](World& w) { w.dumpAccepts = never; },
         {"MPEG-1スプリッターとDumpフィルターの接続で失敗しました。", "エラー No.410"}},
        {"avi: no splitter",
         "a.avi",
         [](World& w) { w.hasSplitter = false; },
         {"AVI スプリッターフィルターの作成に失敗しました。", "エラー No.411"}},
        {"avi: not an AVI",
         "a.avi",
         [&](World& w) { w.splitterAccepts = never; },
         {"これは読み込み可能なAVI形式のファイルではありません。", "エラー No.412"}},
        {"avi: no audio stream",
         "a.avi",
         [](World& w) { w.splitterAudio.clear(); },
         {"AVIファイルの音声部分を認識できませんでした。", "エラー No.413"}},
        {"avi: tolumi1 unregistered",
         "a.avi",
         [](World& w) { w.hasWavDest = false; },
         {"WavDestフィルターの作成で失敗しました。", "エラー No.413"}},
        {"avi: WavDest refuses",
         "a.avi",
         [&](World& w) { w.wavDestAccepts = never; },
         {"AVIスプリッターとWavDestフィルターの接続で失敗しました。", "エラー No.414"}},
        {"avi: no File Writer",
         "a.avi",
         [](World& w) { w.hasFileWriter = false; },
         {"ファイルライタフィルターの作成で失敗しました。", "エラー No.415"}},
        {"avi: File Writer refuses",
         "a.avi",
         [&](World& w) { w.fileWriterAccepts = never; },
         {"WavDestフィルターとファイルライタフィルターの接続で失敗しました。", "エラー No.416"}},
        {"mp4: no media splitter",
         "a.mp4",
         [](World& w) { w.hasSplitter = false; },
         {"メディアスプリッターフィルターの作成に失敗しました。", "エラー No.417"}},
        {"mkv: not a video file",
         "a.mkv",
         [&](World& w) { w.splitterAccepts = never; },
         {"これは読み込み可能な動画ファイルではありません。", "エラー No.418"}},
        {"ts: no source",
         "a.ts",
         [](World& w) { w.sourceKnown = false; },
         {"これは読み込み可能な動画ファイルではありません。", "エラー No.418"}},
        {"mov: no audio stream",
         "a.mov",
         [](World& w) { w.splitterAudio.clear(); },
         {"動画ファイルの音声部分を認識できませんでした。", "エラー No.419"}},
        {"webm: no Stream Writer",
         "a.webm",
         [](World& w) { w.hasStreamWriter = false; },
         {"ストリームライタフィルターの作成で失敗しました。", "エラー No.420"}},
        {"mkv: Stream Writer names no file type",
         "a.mkv",
         [](World& w) { w.streamWriterNamesHome = false; },
         {"ストリームライタフィルターの作成で失敗しました。", "エラー No.420"}},
        {"flv: Stream Writer refuses",
         "a.flv",
         [&](World& w) { w.streamWriterAccepts = never; },
         {"スプリッターとストリームライタフィルターの接続で失敗しました。", "エラー No.421"}},
        {"mkv PCM: tolumi1 unregistered",
         "a.mkv",
         [](World& w) {
             // PCM steers the container route to WavDest and the File Writer. Without this line
             // the default audio would lead to the Stream Writer, and the missing WavDest would
             // never be noticed.
             w.splitterAudio = {Pcm(48000, 16, 2)};
             w.hasWavDest = false;
         },
         {"WavDestフィルターの作成で失敗しました。", "エラー No.422"}},
        {"mkv PCM: WavDest refuses",
         "a.mkv",
         [&](World& w) {
             // The PCM offer is needed to reach WavDest at all; the refusal then fails the
             // connection from the splitter, which is a different box from a WavDest that cannot
             // be created.
             w.splitterAudio = {Pcm(48000, 16, 2)};
             w.wavDestAccepts = never;
         },
         {"スプリッターとWavDestフィルターの接続で失敗しました。", "エラー No.423"}},
        {"m4v PCM: no File Writer",
         "a.m4v",
         [](World& w) {
             // WavDest is available and accepts here, so the build gets past 422 and 423 and stops
             // at creating the File Writer.
             w.splitterAudio = {Pcm(48000, 16, 2)};
             w.hasFileWriter = false;
         },
         {"ファイルライタフィルターの作成で失敗しました。", "エラー No.424"}},
        {"mts PCM: File Writer refuses",
         "a.MTS",
         [&](World& w) {
             // Last link of the PCM route: all filters exist and only the final connection is
             // refused. The upper-case extension also shows that letter case does not matter on
             // this route.
             w.splitterAudio = {Pcm(48000, 16, 2)};
             w.fileWriterAccepts = never;
         },
         {"WavDestフィルターとファイルライタフィルターの接続で失敗しました。", "エラー No.425"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World& w = Fresh();
        StreamSource(w);
        c.arrange(w);
        EXPECT_FALSE(BuildExtractGraph(w.Source(c.source)));
        // Comparing the whole list catches a second box as well as a wrong one, for example when a
        // caller reports a failure its helper has already shown.
        EXPECT_EQ(w.boxes, std::vector<Box>{c.box});
        // LastGraph() can be null, as when the file type is refused, so the run count is read only
        // if a graph was made.
        EXPECT_EQ(w.LastGraph() ? w.LastGraph()->runs : 0, 0);
        // Refusal has to come from the extension alone: not even the graph that measures the
        // length may have been created.
        if (c.box.caption == "エラーNo.401") {
            EXPECT_TRUE(w.graphs.empty()) << "refused before any graph exists";
        }
    }
}

} // namespace
