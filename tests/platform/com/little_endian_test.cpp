#include "platform/com/little_endian.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(LittleEndian, FieldsAreLowByteFirstAndReadBackWhole) {
    std::array<uint8_t, 7> b{};
    // Odd offsets: a field is never read by casting aligned memory.
    PutLe16(&b[1], 0xFEFF);
    PutLe32(&b[3], 0x12345678);
    EXPECT_EQ(b, (std::array<uint8_t, 7>{0, 0xFF, 0xFE, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(GetLe16(&b[1]), 0xFEFF);
    EXPECT_EQ(GetLe32(&b[3]), 0x12345678u);
    // The top bit of the last byte stays unsigned.
    const uint8_t high[] = {0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(GetLe32(high), 0x80000001u);

    std::vector<uint8_t> appended;
    AppendLe16(appended, 0x0201);
    AppendLe32(appended, 0xA0B0C0D0);
    EXPECT_EQ(appended, (std::vector<uint8_t>{0x01, 0x02, 0xD0, 0xC0, 0xB0, 0xA0}));
}

} // namespace
