/*
 * Checks two ways a MessageBox call is answered without a user: by a handler installed with
 * SetMessageBoxHandler and, once that is taken away, by the default that writes to stderr when
 * there is no display.
 */
#include "platform/win/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win/app.h"

namespace {

TEST(MessageBox, TheSeamTakesEveryBoxAndRestores) {
    struct Seen {
        HWND owner;
        std::string text, caption;
        UINT type;
    } seen{};
    int calls = 0;
    // The handler writes to this test's locals by reference, so it must be removed before they go
    // out of scope.
    SetMessageBoxHandler(
        [&](HWND owner, std::string_view text, std::string_view caption, UINT type) {
            seen = {owner, std::string(text), std::string(caption), type};
            ++calls;
            return IDOK;
        });
    EXPECT_EQ(MessageBox(0, "ファイルが開けません", "エラー No207", MB_OK), IDOK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.owner, 0);
    EXPECT_EQ(seen.text, "ファイルが開けません");
    EXPECT_EQ(seen.caption, "エラー No207");
    EXPECT_EQ(seen.type, MB_OK);

    SetMessageBoxHandler({});
    // Without a display the default writes the box to stderr and answers at once.
    setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    ASSERT_FALSE(HasDisplay());
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, "テキスト", "エラー No.109", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "エラー No.109: テキスト\n");
    EXPECT_EQ(calls, 1);
}

} // namespace
