#pragma once

// The message boxes a pipeline test saw, in order, answered with OK.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/win/message_box.h"

struct Box {
    std::string text, caption;
    bool operator==(const Box&) const = default;
};
inline void PrintTo(const Box& b, std::ostream* os) {
    *os << b.caption << " / " << b.text;
}

// Every box from now on goes into `boxes`; each must be an OK box with no owner.
// SetMessageBoxHandler({}) ends it.
inline void RecordMessageBoxes(std::vector<Box>& boxes) {
    SetMessageBoxHandler(
        [&boxes](HWND owner, std::string_view text, std::string_view caption, UINT type) {
            EXPECT_EQ(owner, 0);
            EXPECT_EQ(type, MB_OK);
            boxes.push_back({std::string(text), std::string(caption)});
            return IDOK;
        });
}
