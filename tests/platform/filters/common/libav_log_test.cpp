#include "platform/filters/common/libav_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/debug_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg's messages reach the log under "libav" at their own level, and only as far as the rules
// ask. The level FFmpeg is told is set once, so the rules come first.
TEST(LibavLog, MessagesGoToTheDebugLogAtTheirLevel) {
    SetDebugLogRules("libav:warning");
    RouteLibavLog();
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "bad frame %d\n", 7);
    av_log(nullptr, AV_LOG_WARNING, "odd header\n");
    av_log(nullptr, AV_LOG_INFO, "just so you know\n");
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("libav error: bad frame 7\n"), std::string::npos) << told;
    EXPECT_NE(told.find("libav warning: odd header\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("just so you know"), std::string::npos) << told;

    SetDebugLogRules("");
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "after the log is off\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
