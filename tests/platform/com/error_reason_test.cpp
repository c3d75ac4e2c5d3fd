/*
 * These tests follow a failure's reason from FailWith, which records and logs it, to the message
 * shown to the user. The reason is kept per thread, and taking it or adding it to a message
 * empties it.
 */
#include "platform/com/error_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

constinit DebugCategory kWriter("filewriter");
constinit DebugCategory kDemux("demux");

TEST(ErrorReason, FailWithRecordsForTheThreadLogsAndIsToldOnce) {
    SetDebugLogRules("filewriter:error");
    ::testing::internal::CaptureStderr();
    // FailWith hands back the code it was given. The log adds that code in hex: ERROR_DISK_FULL is
    // 112, or 0x70, giving 0x80070070. The recorded reason leaves it out.
    const HRESULT hr = FailWith(kWriter, HRESULT_FROM_WIN32(ERROR_DISK_FULL), "write %s: %s",
                                "/m/a.wav", ErrnoText(ENOSPC).c_str());
    const std::string told = ::testing::internal::GetCapturedStderr();
    SetDebugLogRules("");
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_NE(told.find("filewriter error: write /m/a.wav: No space left on device (0x80070070)"),
              std::string::npos)
        << told;

    std::string elsewhere = "unset";
    std::thread([&] { elsewhere = ErrorReason(); }).join();
    EXPECT_EQ(elsewhere, "") << "a reason belongs to the thread that recorded it";

    EXPECT_EQ(WithErrorReason("ディスクの空き容量が足りません\na.mp3"),
              "ディスクの空き容量が足りません\na.mp3\nwrite /m/a.wav: No space left on device");
    EXPECT_EQ(WithErrorReason("second telling"), "second telling") << "a reason is told once";
}

TEST(ErrorReason, ContextGoesInFrontAndTheLatestFailureStands) {
    FailWith(kDemux, E_FAIL, "first");
    // The second failure replaces the first instead of being added to it.
    FailWith(kDemux, E_FAIL, "av_read_frame: %s", "Invalid data found when processing input");
    // The old reason is taken out before the longer one is stored, so it appears once.
    SetErrorReason("stream 1 of /m/a.mpg: " + TakeErrorReason());
    EXPECT_EQ(ErrorReason(),
              "stream 1 of /m/a.mpg: av_read_frame: Invalid data found when processing input");
    ClearErrorReason();
    EXPECT_EQ(TakeErrorReason(), "");
}

} // namespace
