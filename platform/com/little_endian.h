#pragma once

// Little-endian field access for the byte layouts the system reads and writes (RIFF chunks, wave
// format blocks, bitmaps, track files). Fields are always produced and read through these, never
// by casting memory, so neither the host's byte order nor alignment matters.

#include <cstdint>
#include <vector>

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t GetLe64(const uint8_t* p) {
    return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32);
}

// Appends the field's bytes to a buffer that is being built front to back.
inline void AppendLe16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void AppendLe32(std::vector<uint8_t>& b, uint32_t v) {
    AppendLe16(b, static_cast<uint16_t>(v));
    AppendLe16(b, static_cast<uint16_t>(v >> 16));
}

inline void AppendLe64(std::vector<uint8_t>& b, uint64_t v) {
    AppendLe32(b, static_cast<uint32_t>(v));
    AppendLe32(b, static_cast<uint32_t>(v >> 32));
}
