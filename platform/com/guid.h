#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A 128-bit identifier in the Windows layout: one 32-bit, two 16-bit and eight byte fields.
// The text form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex when printed.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return a.Data4[i] < b.Data4[i];
    return false;
}

namespace guid_detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses the braced form; returns false on any deviation from it.
constexpr bool Parse(std::string_view s, GUID& out) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-')
        return false;
    auto field = [&](size_t at, int digits, uint64_t& value) {
        value = 0;
        for (int i = 0; i < digits; ++i) {
            int d = HexDigit(s[at + i]);
            if (d < 0)
                return false;
            value = value * 16 + static_cast<uint64_t>(d);
        }
        return true;
    };
    uint64_t v = 0;
    if (!field(1, 8, v))
        return false;
    out.Data1 = static_cast<uint32_t>(v);
    if (!field(10, 4, v))
        return false;
    out.Data2 = static_cast<uint16_t>(v);
    if (!field(15, 4, v))
        return false;
    out.Data3 = static_cast<uint16_t>(v);
    constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!field(kByteAt[i], 2, v))
            return false;
        out.Data4[i] = static_cast<uint8_t>(v);
    }
    return true;
}
} // namespace guid_detail

// Compile-time identifier from its braced text; a malformed literal does not compile.
consteval GUID MakeGuid(std::string_view text) {
    GUID g{};
    if (!guid_detail::Parse(text, g))
        throw "malformed GUID literal";
    return g;
}

inline constexpr GUID GUID_NULL{};

// Run-time parsing of the braced form (case-insensitive hex); nullopt when malformed.
std::optional<GUID> ParseGuid(std::string_view text);

// The braced form in upper-case hex.
std::string GuidToString(const GUID& g);

struct GuidHash {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t lo = (uint64_t{g.Data1} << 32) | (uint64_t{g.Data2} << 16) | g.Data3;
        uint64_t hi = 0;
        for (int i = 0; i < 8; ++i)
            hi = (hi << 8) | g.Data4[i];
        return std::hash<uint64_t>{}(lo ^ (hi * 0x9E3779B97F4A7C15ull));
    }
};
