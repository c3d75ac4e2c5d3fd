/*
 * Checks how ProgressPercent and ProgressCaption turn the global batch state into a number and a
 * window caption. The percentage comes from the size of a watched output file against an expected
 * size, or else from a media position against a duration, and -1 means unknown. The tests write
 * the inputs straight into GetBatchState, with a real temporary file and a fake seeking object
 * standing in for a running batch. That state is shared, so each test has to set or reset the
 * fields it depends on.
 */
#include "app/progress_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pipeline/batch_state.h"
#include "platform/win/files.h"
#include "platform/win/thread.h"
#include "tests/app/fake_graph.h"

namespace {

class ProgressPercentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One file a process: CTest runs the cases side by side, each in its own process.
        path_ = ::testing::TempDir() + "progress_percent_" + std::to_string(getpid()) + ".out";
        // INVALID_HANDLE_VALUE stands for no watched file. With the other three fields cleared as
        // well, a test starts with neither source of progress and enables only the one it needs.
        GetBatchState().outputWatch = INVALID_HANDLE_VALUE;
        GetBatchState().seeking = nullptr;
        GetBatchState().expectedBytes = 0;
        GetBatchState().duration = 0;
    }
    void TearDown() override {
        if (GetBatchState().outputWatch != INVALID_HANDLE_VALUE)
            CloseHandle(GetBatchState().outputWatch);
        GetBatchState().outputWatch = INVALID_HANDLE_VALUE;
        // The batch has to let go of the fake here, because seeking_ is destroyed with the fixture
        // right after TearDown.
        GetBatchState().seeking = nullptr;
        std::remove(path_.c_str());
    }
    void WatchFileOf(size_t bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so the file
        // already has its full size when it is opened for watching.
        std::ofstream(path_, std::ios::binary) << std::string(bytes, 'x');
        GetBatchState().outputWatch = CreateFile(
            path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
        ASSERT_NE(GetBatchState().outputWatch, INVALID_HANDLE_VALUE);
    }
    std::string path_;
    FakeSeeking seeking_; // outlives the reference the batch holds until TearDown
};

TEST_F(ProgressPercentTest, ShareOfTheExpectedSizeWritten) {
    struct Case {
        size_t written;
        int64_t expected;
        int32_t percent;
        const char* guards;
    } cases[] = {
        {500, 1000, 50, "half written"},
        {0, 1000, 0, "nothing written yet"},
        {999, 1000, 99, "quotient truncated"},
        {1500, 1000, 150, "beyond the estimate is not clamped"},
        {500, 0, -1, "no estimate is unknown"},
        {500, -10, -1, "a negative estimate is unknown"},
    };
    for (const Case& c : cases) {
        // Closes the previous case's handle before the file is written anew, and SetUp then clears
        // the old estimate. The first round merely repeats what the framework has just done.
        TearDown();
        SetUp();
        WatchFileOf(c.written);
        GetBatchState().expectedBytes = c.expected;
        EXPECT_EQ(ProgressPercent(), c.percent) << c.guards;
    }
}

TEST_F(ProgressPercentTest, TheWatchedFileWinsOverThePosition) {
    // The two sources are given different answers, 300 of 1000 bytes for 30 and position 1 of 100
    // for 1, so the result shows which one was used.
    seeking_.position = 1;
    GetBatchState().seeking = ComPtr<IMediaSeeking>(&seeking_);
    GetBatchState().duration = 100;
    WatchFileOf(300);
    GetBatchState().expectedBytes = 1000;
    EXPECT_EQ(ProgressPercent(), 30);
    // A size nobody could foresee: the position tells instead.
    GetBatchState().expectedBytes = 0;
    EXPECT_EQ(ProgressPercent(), 1);
}

TEST_F(ProgressPercentTest, ShareOfTheDurationPlayed) {
    FakeSeeking& seeking = seeking_;
    GetBatchState().seeking = ComPtr<IMediaSeeking>(&seeking);
    // SetUp left no watched file, so the position decides. A zero duration or a failed position
    // query both give -1, even when the other value is usable.
    struct Case {
        REFERENCE_TIME position;
        int64_t duration;
        HRESULT result;
        int32_t percent;
    } cases[] = {
        {25'000'000, 100'000'000, S_OK, 25},
        {0, 100'000'000, S_OK, 0},
        {99'999'999, 100'000'000, S_OK, 99},
        {25'000'000, 0, S_OK, -1},
        {25'000'000, 100'000'000, E_FAIL, -1},
        // Far beyond 32 bits in 100-ns units: the product is formed in 64 bits.
        {360'000'000'000, 720'000'000'000, S_OK, 50},
    };
    for (const Case& c : cases) {
        seeking.position = c.position;
        seeking.positionResult = c.result;
        GetBatchState().duration = c.duration;
        EXPECT_EQ(ProgressPercent(), c.percent) << c.position << "/" << c.duration;
    }
}

TEST(ProgressPercentNothingWatched, IsUnknown) {
    GetBatchState().outputWatch = INVALID_HANDLE_VALUE;
    GetBatchState().seeking = nullptr;
    // An expected size alone is not enough: with no file to measure and no position to ask for,
    // the answer stays unknown.
    GetBatchState().expectedBytes = 1000;
    EXPECT_EQ(ProgressPercent(), -1);
}

TEST(ProgressCaptionTest, FormsByGroupCountAndPercentage) {
    // The "(index/count)" prefix appears only when count is above 1, and the percentage only when
    // it is not negative, so 0 still prints "0%". The mode picks the closing word; ToMp3 and ToWma
    // share one, and the unlisted value 7 gets the same word as ToWav.
    struct Case {
        DecodeMode mode;
        uint32_t index, count;
        int32_t percent;
        const char* caption;
    } cases[] = {
        {ToWav, 1, 1, 50, "50% とるみ中"},
        {ToWma, 2, 3, 25, "(2/3) 25% ふるみ中"},
        {ToMp3, 1, 1, -1, "ふるみ中"},
        {ExtractAsIs, 1, 1, -1, "とるみ中"},
        {ExtractAsIs, 3, 4, -1, "(3/4) とるみ中"},
        {ToMp3, 1, 2, 130, "(1/2) 130% ふるみ中"},
        {static_cast<DecodeMode>(7), 1, 1, 0, "0% とるみ中"},
    };
    for (const Case& c : cases) {
        GetBatchState().mode = c.mode;
        GetBatchState().fileIndex = c.index;
        GetBatchState().fileCount = c.count;
        EXPECT_EQ(ProgressCaption(c.percent), c.caption);
    }
}

} // namespace
