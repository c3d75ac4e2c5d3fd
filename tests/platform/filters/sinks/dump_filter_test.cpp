/*
 * Checks the Dump filter's interfaces and pins, then the files it writes in real graphs. The
 * streaming tests feed it MPEG audio from a splitter and compare its output with ffmpeg's stream
 * copy of the same fixture. They read the file only after Stop, when it is complete.
 */
#include "platform/filters/sinks/dump_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/filters/file_size_limit.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"

namespace {

TEST(DumpFilter, NamesItsFileAndAnswersOnlyItsPosition) {
    TestGraph g;
    auto dump = g.Add(CLSID_DumpFilter);
    ASSERT_TRUE(dump);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(dump.As(&sink), S_OK);
    std::string name;
    // Before a name is set there is none to report, so the query fails.
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
    ASSERT_EQ(sink->SetFileName("/tmp/x.ac3", nullptr), S_OK);
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, "/tmp/x.ac3");

    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(dump.As(&seeking), S_OK);
    uint32_t caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, AM_SEEKING_CanGetCurrentPos);
    ASSERT_EQ(Pins(dump.Get(), PINDIR_INPUT).size(), 1u);
    EXPECT_TRUE(Pins(dump.Get(), PINDIR_OUTPUT).empty());
}

TEST(DumpFilter, AFileThatCannotBeOpenedFailsTheStateChange) {
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(Fixture("mpeg1_mp2.mpg"), &hr);
    ASSERT_EQ(hr, S_OK);
    auto splitter = g.Add(CLSID_MPEG1Splitter);
    ASSERT_EQ(ConnectFirst(g.Builder(), source.Get(), splitter.Get()), S_OK);
    auto dump = g.AddDump("/nonexistent-folder/out.mp2");
    ASSERT_EQ(g.Builder()->ConnectDirect(FirstAudioOutput(splitter.Get()).Get(),
                                         FirstPin(dump.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    // The path is accepted while the graph is built; the missing folder shows only when the graph
    // is run.
    EXPECT_TRUE(FAILED(g.Run()));
    // Starts as the opposite of the expected state, so the check passes only if GetState writes
    // State_Stopped.
    FILTER_STATE state = State_Running;
    dump->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
}

// source -> MPEG-1 splitter -> (audio) -> Dump writing `out`, for the MPEG-1 fixture.
void DumpTheMpegAudio(TestGraph& g, const std::string& out) {
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // The local pointers may go at the end, as the graph keeps its filters.
    HRESULT hr;
    auto source = g.AddFileSource(Fixture("mpeg1_mp2.mpg"), &hr);
    ASSERT_EQ(hr, S_OK);
    auto splitter = g.Add(CLSID_MPEG1Splitter);
    ASSERT_EQ(ConnectFirst(g.Builder(), source.Get(), splitter.Get()), S_OK);
    auto dump = g.AddDump(out);
    ASSERT_EQ(g.Builder()->ConnectDirect(FirstAudioOutput(splitter.Get()).Get(),
                                         FirstPin(dump.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
}

TEST(DumpFilter, FileIsWholeAndClosedAtStopAndRewrittenOnTheNextRun) {
    TempDir dir;
    std::string out = dir.File("out.mp2");
    TestGraph g;
    ASSERT_NO_FATAL_FAILURE(DumpTheMpegAudio(g, out));
    // The second run writes to the same path. Had it appended, the file would be twice as long and
    // the comparison below would fail.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        // Read before Stop, while the position still belongs to the finished run.
        REFERENCE_TIME position = g.Position();
        ASSERT_EQ(g.Stop(), S_OK);
        // A 3-second stream, written to its last frame.
        EXPECT_GT(position, 29 * kUnitsPerSecond / 10);
        bool ok = false;
        std::string frames = RunCommand("ffprobe -v error -count_frames -select_streams a "
                                        "-show_entries stream=codec_name,nb_read_frames "
                                        "-of csv=p=0 '" +
                                            out + "'",
                                        &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(frames.substr(0, 4), "mp2,") << frames;
        EXPECT_EQ(ReadWholeFile(out), FfmpegCopyAudio(Fixture("mpeg1_mp2.mpg"), "mp2"));
    }
}

// The writes go out behind the stream; the first that fails still ends it with its error, and the
// file holds an unbroken start of the stream.
TEST(DumpFilter, AFailedWriteEndsTheStreamAndLeavesAnUnbrokenStart) {
    TempDir dir;
    std::string out = dir.File("out.mp2");
    TestGraph g;
    ASSERT_NO_FATAL_FAILURE(DumpTheMpegAudio(g, out));
    constexpr rlim_t kLimit = 40 * 1024;
    int32_t code = 0;
    {
        // The limit covers the whole run and its Stop, then ends with this block. Child processes
        // inherit it, so the ffmpeg copy made below would be cut off too if it were still in
        // force.
        FileSizeLimit full(kLimit);
        ASSERT_TRUE(full.IsSet());
        ASSERT_EQ(g.Run(), S_OK);
        code = g.WaitForCompletion();
        ASSERT_EQ(g.Stop(), S_OK);
    }

    EXPECT_EQ(code, EC_ERRORABORT);
    const std::vector<uint8_t> written = ReadWholeFile(out);
    const std::vector<uint8_t> whole = FfmpegCopyAudio(Fixture("mpeg1_mp2.mpg"), "mp2");
    // The file fills right up to the limit of 40 * 1024 = 40960 bytes, so the write that crosses
    // it still leaves its first part.
    EXPECT_EQ(written.size(), kLimit);
    // Shows that the limit did cut the stream, and keeps std::equal, which is given no end for
    // `whole`, within its bounds.
    ASSERT_GT(whole.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin()));
}

} // namespace
