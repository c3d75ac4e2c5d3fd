#pragma once

// One LAME instance as the MP3 encoder runs it: constant bit rate, joint stereo (or mono), a
// plain stream of Layer III frames, fed interleaved 16-bit PCM. Any thread; one instance is used
// by one thread at a time.

#include <lame/lame.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct Mp3EncoderConfig {
    uint32_t inRate = 44100; // PCM rate; twice outRate for 16000 and 24000 Hz is resampled
    uint32_t outRate = 44100;
    uint16_t channels = 2;
    uint32_t kbps = 128;
};

struct LameClose {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};
using Lame = std::unique_ptr<lame_global_flags, LameClose>;

// Null when LAME refuses the settings. Without `reservoir` no frame borrows from an earlier one.
// `prepare` sees the instance before LAME takes its settings and returns whether it asked for
// LAME's information frame (Xing/Info with the LAME extension) as the stream's first frame;
// `tagged` then says whether LAME reserves it (a frame of a low bit rate is too small to hold it).
Lame OpenLame(const Mp3EncoderConfig& c, bool reservoir,
              const std::function<bool(lame_t)>& prepare = {}, bool* tagged = nullptr);

// Receives the bytes LAME gives for each call; false stops the feeding.
using LameBytes = std::function<bool(std::span<const uint8_t> bytes)>;
// Encodes interleaved `pcm` (whole sample frames), a few thousand frames a call. False on a LAME
// error or when `coded` returns false.
bool FeedLame(lame_t l, uint16_t channels, std::span<const int16_t> pcm, const LameBytes& coded);
// The frames LAME still holds, at the end of its stream.
bool FlushLame(lame_t l, const LameBytes& coded);
// After the flush: the final information frame; empty when LAME reserved none.
std::vector<uint8_t> LameTag(lame_t l);
