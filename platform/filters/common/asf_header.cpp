/*
 * Reads an ASF header object into memory, splits it into its top-level objects and patches the
 * durations in a finished file. Callers pass the bytes from ReadAsfHeader to FindAsfObject, which
 * relies on AsfHeaderObjects to check every size before a GUID is compared. A failed read gives an
 * empty vector, which the walk rejects, so one check of the final result covers both failures.
 */
#include "platform/filters/common/asf_header.h"

#include <cstring>

#include "platform/com/little_endian.h"
#include "platform/filters/common/file_at.h"

std::vector<uint8_t> ReadAsfHeader(int fd, uint64_t maxBytes) {
    uint8_t head[kAsfObjectHead];
    if (FAILED(ReadAllAt(fd, head, sizeof head, 0)) || !IsAsfObject(head, kAsfHeaderObject))
        return {};
    const uint64_t bytes = GetLe64(head + 16);
    // The size comes from the file, so it is bounded before it becomes an allocation.
    if (bytes < kAsfHeaderFixed || bytes > maxBytes)
        return {};
    std::vector<uint8_t> header(bytes);
    if (FAILED(ReadAllAt(fd, header.data(), header.size(), 0)))
        return {};
    return header;
}

std::optional<std::vector<AsfObjectPlace>> AsfHeaderObjects(std::span<const uint8_t> header) {
    if (header.size() < kAsfHeaderFixed || GetLe64(header.data() + 16) != header.size())
        return std::nullopt;
    std::vector<AsfObjectPlace> objects;
    const uint32_t count = GetLe32(header.data() + kAsfObjectHead);
    size_t at = kAsfHeaderFixed;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes the end, because each size is checked against what remains, so this
        // subtraction cannot wrap.
        if (header.size() - at < kAsfObjectHead)
            return std::nullopt;
        const uint64_t bytes = GetLe64(header.data() + at + 16);
        // A size below 24 could not cover the object's own head, and a size of 0 would keep the
        // walk in place.
        if (bytes < kAsfObjectHead || bytes > header.size() - at)
            return std::nullopt;
        objects.push_back({at, size_t(bytes)});
        at += bytes;
    }
    if (at != header.size())
        return std::nullopt;
    return objects;
}

std::optional<AsfObjectPlace> FindAsfObject(std::span<const uint8_t> header, const AsfGuid& guid) {
    if (auto objects = AsfHeaderObjects(header))
        for (const AsfObjectPlace& o : *objects)
            if (IsAsfObject(header.data() + o.at, guid))
                return o;
    return std::nullopt;
}

bool SetAsfDuration(int fd, uint64_t duration) {
    constexpr size_t kPlayDuration = 64, kPreroll = 80, kFixedBytes = 104;
    // Large enough for any header a muxer writes: its size is read before all of it.
    const std::vector<uint8_t> header = ReadAsfHeader(fd, 64u << 20);
    const auto props = FindAsfObject(header, kAsfFileProperties);
    if (!props || props->bytes < kFixedBytes)
        return false;
    const uint64_t prerollMs = GetLe64(header.data() + props->at + kPreroll);
    uint8_t durations[16];
    // Milliseconds become 100 ns units: a duration of 50,000,000 (5 s) with a preroll of 3,100 ms
    // gives 81,000,000. The two fields are adjacent, so one 16-byte write sets both.
    PutLe64(durations, duration + prerollMs * 10'000);
    PutLe64(durations + 8, duration);
    return SUCCEEDED(
        WriteAllAt(fd, durations, sizeof durations, int64_t(props->at + kPlayDuration)));
}

bool IsAsfObject(const uint8_t* at, const AsfGuid& guid) {
    return std::memcmp(at, guid.data(), guid.size()) == 0;
}

void AppendAsfObjectHead(std::vector<uint8_t>& out, const AsfGuid& guid, uint64_t bytes) {
    out.insert(out.end(), guid.begin(), guid.end());
    AppendLe64(out, bytes);
}
