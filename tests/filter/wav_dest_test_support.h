#pragma once

// Media types and file readers shared by the WAV writer filter's tests.

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/platform/dshow/base/test_filters.h"

namespace wav_test {

// A wave-format type whose block is `bytes` long: a PCM WAVEFORMATEX, then extra bytes 0xA0,
// 0xA1, ... (cbSize counts them); an MP3 block when `mp3`.
inline MediaType WaveType(uint32_t bytes, bool mp3 = false) {
    MediaType mt = testing_filters::PcmType();
    if (mp3)
        mt->subtype = MakeGuid("{00000055-0000-0010-8000-00AA00389B71}");
    std::vector<uint8_t> block(mt.Format().begin(), mt.Format().end());
    block.resize(bytes);
    for (uint32_t i = 18; i < bytes; ++i)
        block[i] = static_cast<uint8_t>(0xA0 + i - 18);
    if (bytes >= 18) {
        const uint16_t extra = static_cast<uint16_t>(bytes - 18);
        block[16] = extra & 0xFF;
        block[17] = extra >> 8;
    }
    if (mp3 && bytes >= 2)
        block[0] = 0x55, block[1] = 0;
    mt.SetFormat(block);
    return mt;
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

inline std::string Tag(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

// Checks a file made of the RIFF/WAVE header for `format` and `dataBytes` bytes of the test
// source's pattern.
inline void ExpectWaveFile(const std::vector<uint8_t>& file, const MediaType& format,
                           uint32_t dataBytes) {
    const uint32_t f = format->cbFormat;
    ASSERT_EQ(file.size(), 28 + f + dataBytes);
    EXPECT_EQ(Tag(file, 0), "RIFF");
    EXPECT_EQ(Le32(file, 4), 20 + f + dataBytes);
    EXPECT_EQ(Tag(file, 8), "WAVE");
    EXPECT_EQ(Tag(file, 12), "fmt ");
    EXPECT_EQ(Le32(file, 16), f);
    EXPECT_TRUE(std::equal(format.Format().begin(), format.Format().end(), file.begin() + 20));
    EXPECT_EQ(Tag(file, 20 + f), "data");
    EXPECT_EQ(Le32(file, 24 + f), dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i)
        ASSERT_EQ(file[28 + f + i], static_cast<uint8_t>(i * 7)) << "data byte " << i;
}

} // namespace wav_test
