#pragma once

// Helpers the filter tests share: reading a reference decode from the ffmpeg command line and
// comparing 16-bit PCM streams.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/shell.h"

namespace testpcm {

inline std::string Fixture(const std::string& name) {
    const char* dir = std::getenv("MINITOLUMI_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "/" + name;
}

// Everything a shell command writes to stdout.
inline std::vector<uint8_t> CommandOutput(const std::string& command) {
    const std::string out = Shell(command);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The reference decode: the first audio stream as interleaved samples in `format`
// ("s16le", "s24le"), at the stream's own rate and channel count.
inline std::vector<uint8_t> FfmpegDecode(const std::string& path,
                                         const std::string& format = "s16le") {
    return CommandOutput("ffmpeg -hide_banner -loglevel error -nostdin -i '" + path +
                         "' -map 0:a:0 -f " + format + " -");
}

inline std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    return s;
}

inline double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s)
        sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// RMS of the difference of two interleaved streams with `b` shifted by `shift` frames, over
// their overlap.
inline double RmsDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                            int channels, long shift, size_t limitFrames = SIZE_MAX) {
    size_t fa = a.size() / channels, fb = b.size() / channels;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < fa && count < limitFrames * channels; ++i) {
        long j = long(i) + shift;
        if (j < 0 || size_t(j) >= fb)
            continue;
        for (int c = 0; c < channels; ++c) {
            double d = double(a[i * channels + c]) - b[size_t(j) * channels + c];
            sum += d * d;
            ++count;
        }
    }
    return count ? std::sqrt(sum / count) : 1e9;
}

// The shift (in frames, within ±maxShift) that best aligns `b` to `a`: lossy decoders differ
// from the command line only by the priming samples the container tells it to skip.
inline long BestShift(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels,
                      long maxShift) {
    long best = 0;
    double bestRms = 1e18;
    for (long s = -maxShift; s <= maxShift; ++s) {
        double r = RmsDifference(a, b, channels, s, 4096);
        if (r < bestRms) {
            bestRms = r;
            best = s;
        }
    }
    return best;
}

// Zero crossings of channel 0 per second, halved: the frequency of a pure tone.
inline double ToneFrequency(const std::vector<int16_t>& s, int channels, double rate) {
    size_t frames = s.size() / channels;
    if (frames < 2)
        return 0;
    size_t crossings = 0;
    for (size_t i = 1; i < frames; ++i) {
        bool a = s[(i - 1) * channels] >= 0, b = s[i * channels] >= 0;
        crossings += a != b;
    }
    return crossings / 2.0 / (frames / rate);
}

} // namespace testpcm
