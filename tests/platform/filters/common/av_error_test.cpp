/*
 * Checks that libav error codes give FFmpeg's message text, and that a full disk keeps its own
 * HRESULT while invalid data becomes E_FAIL.
 */
#include "platform/filters/common/av_error.h"

#include <gtest/gtest.h>

namespace {

TEST(AvError, ErrorCodesInFfmpegsWordsAndAsResults) {
    EXPECT_EQ(LibavErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
    EXPECT_EQ(LibavErrorText(AVERROR(ENOSPC)), "No space left on device");
    EXPECT_EQ(HResultFromAv(AVERROR(ENOSPC)), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(HResultFromAv(AVERROR_INVALIDDATA), E_FAIL);
}

} // namespace
