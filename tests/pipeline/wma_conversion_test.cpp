/*
 * Checks BuildWmaGraph, which joins a source directly to an ASF writer and sets the writer up from
 * a profile index. One test follows the index to the configured profile and the resulting batch
 * state; the other breaks one step per row and expects a single message box and a graph that never
 * ran.
 */
#include <gtest/gtest.h>

#include "builder_world.h"
#include "pipeline/graph_builders.h"

using namespace testgraph;

namespace {

using WmaConversionTest = BuilderTest;

TEST_F(WmaConversionTest, ProfileIndexConfiguresTheWriter) {
    struct Case {
        uint32_t index;
        std::vector<GUID> configured;
    } cases[] = {
        {0, {MakeGuid("{D508978A-11A0-4D15-B0DA-ACDC99D4F890}")}},
        {7, {MakeGuid("{93DDBE12-13DC-4E32-A35E-40378E34279A}")}},
        {15, {MakeGuid("{C64CF5DA-DF45-40D3-8027-DE698D68DC66}")}},
        {16, {}},          // the writer keeps its own configuration
        {0xFFFFFFFFu, {}}, // a negative index, taken as unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A World for each row, because configuredProfiles and boxes are compared whole and runs
        // must be exactly 1.
        World& w = Fresh();
        ASSERT_TRUE(BuildWmaGraph(w.Source("Music/song.mp3"), c.index));
        EXPECT_TRUE(w.boxes.empty());
        // Indexes 0, 7 and 15 configure one profile each; from 16 on the list must stay empty
        // while the build still succeeds.
        EXPECT_EQ(w.configuredProfiles, c.configured);
        BatchState& b = GetBatchState();
        EXPECT_EQ(b.duration, 60 * kUnitsPerSecond);
        EXPECT_EQ(b.outputName, "song.wma");
        EXPECT_EQ(b.outputWatch, INVALID_HANDLE_VALUE) << "WMA progress reads the position";
        EXPECT_EQ(b.expectedBytes, 0);
        EXPECT_NE(b.seeking, nullptr);
        EXPECT_EQ(w.Kinds(), (std::vector<std::string>{"source", "asfwriter"}));
        EXPECT_EQ(w.Made("asfwriter")->sinkFile, w.folder.Path() + "Music/song.wma");
        EXPECT_EQ(w.Made("asfwriter")->joinedName, "");
        EXPECT_EQ(w.LastGraph()->runs, 1);
        EXPECT_EQ(w.LastGraph()->notifyWindow, 0x4242);
    }
}

TEST_F(WmaConversionTest, EachFailureShowsItsOwnBox) {
    // Shared by three rows: an unknown source, a file without audio and a missing renderer look
    // the same to the user.
    const Box notMedia{"読み込み可能なメディアファイルではありません。", "エラー No302"};
    // Expected for a refused connection and also for S_FALSE. SUCCEEDED would let S_FALSE through,
    // so the build has to insist on S_OK.
    const Box noPin{"ASF FileWriterフィルターの入力ピンとの接続で失敗しました。", "エラー No207"};
    struct Case {
        const char* what;
        std::function<void(World&)> arrange;
        Box box;
    } cases[] = {
        {"no graph manager",
         [](World& w) { w.hasGraph = false; },
         {"グラフビルダーの作成に失敗しました。", "エラー No.301"}},
        {"no source", [](World& w) { w.sourceKnown = false; }, notMedia},
        {"a silent video", [](World& w) { w.sourceOffers = {VideoType()}; }, notMedia},
        {"no renderer", [](World& w) { w.hasRenderer = false; }, notMedia},
        {"no WM ASF Writer",
         [](World& w) { w.hasAsfWriter = false; },
         {"wmaエンコードフィルターがありません。\nメディアプレーヤー7.1以降が必要です。",
          "エラー No303"}},
        {"profile refused",
         [](World& w) { w.asfConfigureResult = E_INVALIDARG; },
         {"wmaの音質設定に失敗しました", "エラー No304"}},
        {"no configuration interface",
         [](World& w) { w.asfConfigurable = false; },
         {"wmaの音質設定に失敗しました", "エラー No304"}},
        {"input pin refuses", [](World& w) { w.asfAccepts = [](auto&) { return false; }; }, noPin},
        {"a partial success counts as failure", [](World& w) { w.sourceConnectResult = S_FALSE; },
         noPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World& w = Fresh();
        c.arrange(w);
        // Index 3 lies within the range that configures a profile, which the two No304 rows need
        // in order to reach their failure.
        EXPECT_FALSE(BuildWmaGraph(w.Source("in.mpg"), 3));
        EXPECT_EQ(w.boxes, std::vector<Box>{c.box});
        EXPECT_EQ(w.LastGraph() ? w.LastGraph()->runs : 0, 0);
    }
}

} // namespace
