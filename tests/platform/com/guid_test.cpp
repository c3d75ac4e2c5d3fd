/*
 * Checks GUID text in both directions, then where the parsed digits land in the fields. The first
 * test runs a table of accepted and rejected texts; the second takes a constant from MakeGuid and
 * sends it through GuidToString and ParseGuid to get an equal value back.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, ParsesAndPrintsBracedForm) {
    struct Case {
        const char* text;
        bool valid;
        const char* printed; // upper-case form, when valid
    } cases[] = {
        {"{E12F5960-6693-11D5-89B7-CFC0F19DD61C}", true, "{E12F5960-6693-11D5-89B7-CFC0F19DD61C}"},
        {"{e12f5960-6693-11d5-89b7-cfc0f19dd61c}", true, "{E12F5960-6693-11D5-89B7-CFC0F19DD61C}"},
        {"{00000000-0000-0000-0000-000000000000}", true, "{00000000-0000-0000-0000-000000000000}"},
        {"E12F5960-6693-11D5-89B7-CFC0F19DD61C", false, nullptr},    // no braces
        {"{E12F5960-6693-11D5-89B7-CFC0F19DD61}", false, nullptr},   // one digit short
        {"{E12F5960-6693-11D5-89B7-CFC0F19DD61CC}", false, nullptr}, // one too many
        {"{E12F5960-6693-11D5+89B7-CFC0F19DD61C}", false, nullptr},  // wrong separator
        {"{G12F5960-6693-11D5-89B7-CFC0F19DD61C}", false, nullptr},  // not hex
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        auto g = ParseGuid(c.text);
        // Asserted rather than expected, because a valid row that failed to parse would have its
        // empty optional dereferenced below.
        ASSERT_EQ(g.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(GuidToString(*g), c.printed);
        }
    }
}

TEST(Guid, FieldsFollowTheWindowsLayout) {
    constexpr GUID g = MakeGuid("{00000055-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(g.Data1, 0x55u);
    EXPECT_EQ(g.Data3, 0x10u);
    // Data4 holds the last two groups in text order: 80 00, then 00 AA 00 38 9B 71, so index 7 is
    // 0x71.
    EXPECT_EQ(g.Data4[0], 0x80u);
    EXPECT_EQ(g.Data4[7], 0x71u);
    EXPECT_EQ(ParseGuid(GuidToString(g)), g);
    EXPECT_TRUE(GUID_NULL < g);
    EXPECT_FALSE(g < g);
}

} // namespace
