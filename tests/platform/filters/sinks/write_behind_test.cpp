#include "platform/filters/sinks/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/filters/common/worker_pool.h"

namespace fs = std::filesystem;

namespace {

// What the disk does with a flush, for the run of one test.
int gFlushError = 0;
int gFlushes = 0;
int FlushThatFails(int) {
    ++gFlushes;
    errno = gFlushError;
    return gFlushError ? -1 : 0;
}

class WriteBehindTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() /
                ("wb-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd_, 0);
        gFlushes = 0;
    }
    void TearDown() override {
        ::close(fd_);
        fs::remove(path_);
    }

    // Submits `pieces` of 1 MiB one after another; the first refusal, else S_OK.
    HRESULT Write(WriteBehind& writes, int pieces) {
        for (int i = 0; i < pieces; ++i) {
            std::vector<uint8_t> piece(1 << 20, uint8_t(i));
            if (HRESULT hr = writes.Submit(fd_, &piece, int64_t(i) << 20); FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    fs::path path_;
    int fd_ = -1;
};

TEST_F(WriteBehindTest, ADiskThatLosesWhatWasWrittenFailsTheWriterWithItsReason) {
    // The only fdatasync told of a lost write is the first after it, which may be the one on
    // the writer's own thread: its failure is the writer's, not a hint to drop.
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        gFlushError = error;
        WriteBehind writes(FlushThatFails);
        HRESULT hr = Write(writes, 12);
        if (SUCCEEDED(hr))
            hr = writes.Wait();
        EXPECT_EQ(hr, HResultFromErrno(error));
        EXPECT_EQ(TakeErrorReason(), ErrnoText(error));
        EXPECT_GE(gFlushes, 1);
        // Nothing more goes out after it.
        std::vector<uint8_t> more(16, 1);
        EXPECT_EQ(writes.Submit(fd_, &more, 64 << 20), HResultFromErrno(error));
        writes.Stop();
        EXPECT_LE(fs::file_size(path_), size_t(12) << 20);
    }
}

TEST_F(WriteBehindTest, AFileSystemThatKeepsNothingDurableLeavesTheWritesAsTheyAre) {
    gFlushError = EINVAL;
    WriteBehind writes(FlushThatFails);
    ASSERT_EQ(Write(writes, 12), S_OK);
    EXPECT_EQ(writes.Wait(), S_OK);
    EXPECT_GE(gFlushes, 1);
    writes.Stop();
    EXPECT_EQ(fs::file_size(path_), size_t(12) << 20);
}

TEST_F(WriteBehindTest, WithoutThreadsTheWritesAndFlushesRunInLineAndAFailureStillStops) {
    // A process limit refuses both threads: every byte still lands, and a lost write still ends
    // the writer.
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error);
        gFlushError = error;
        gFlushes = 0;
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        WriteBehind writes(FlushThatFails, RefuseThreadStart);
        HRESULT hr = Write(writes, 12);
        if (SUCCEEDED(hr))
            hr = writes.Wait();
        EXPECT_GE(gFlushes, 1);
        if (error == 0) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(fs::file_size(path_), size_t(12) << 20);
        } else {
            EXPECT_EQ(hr, HResultFromErrno(error));
            EXPECT_LT(fs::file_size(path_), size_t(12) << 20); // the flush came before the end
        }
        writes.Stop();
    }
}

} // namespace
