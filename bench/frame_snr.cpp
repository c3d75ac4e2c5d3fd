// Frame by frame, how close an encoding comes to a reference encoding of the same source: the
// SNR of each MP3 frame's span (1152 sample frames, or the given length) of two decodes against
// the source, all three as raw interleaved 16-bit PCM aligned at the first sample (decode a plain
// MP3 with its information frame, which ffmpeg trims to the source's samples).
//   build/bin/frame_snr SOURCE.raw REFERENCE.raw OURS.raw [CHANNELS] [FRAME]
// Prints the frames compared, both whole-file SNRs, the worst frame of ours against the
// reference's same frame (dB, negative: ours is worse) and how many frames are more than 0.5 dB
// below the reference, and above it: where two encoders' states differ, a frame's SNR moves
// either way, so a fault shows as more below than above. Frames that are near silence in the
// source (under -60 dBFS) are left out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<int16_t> Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE.raw REFERENCE.raw OURS.raw [CHANNELS] [FRAME]\n",
                     argv[0]);
        return 2;
    }
    const std::vector<int16_t> src = Read(argv[1]), ref = Read(argv[2]), ours = Read(argv[3]);
    const size_t channels = argc > 4 ? size_t(std::atoi(argv[4])) : 2;
    const size_t frame = (argc > 5 ? size_t(std::atoi(argv[5])) : 1152) * channels;
    const size_t n = std::min({src.size(), ref.size(), ours.size()});
    if (n < frame || channels == 0) {
        std::fprintf(stderr, "too short to compare\n");
        return 1;
    }
    double sigAll = 0, refNoiseAll = 0, oursNoiseAll = 0, worst = 1e9;
    size_t worstAt = 0, compared = 0, below = 0, above = 0;
    for (size_t at = 0; at + frame <= n; at += frame) {
        double sig = 0, refNoise = 0, oursNoise = 0;
        for (size_t i = at; i < at + frame; ++i) {
            const double s = src[i], r = s - ref[i], o = s - ours[i];
            sig += s * s;
            refNoise += r * r;
            oursNoise += o * o;
        }
        sigAll += sig;
        refNoiseAll += refNoise;
        oursNoiseAll += oursNoise;
        if (sig / double(frame) < 32768.0 * 32768.0 * 1e-6)
            continue; // under -60 dBFS
        ++compared;
        const double delta = 10 * std::log10((refNoise + 1) / (oursNoise + 1));
        if (delta < worst)
            worst = delta, worstAt = at / frame;
        below += delta < -0.5;
        above += delta > 0.5;
    }
    std::printf(
        "frames %zu, SNR reference %.2f dB, ours %.2f dB, worst frame %+.2f dB (frame %zu), "
        "frames more than 0.5 dB below %zu, above %zu\n",
        compared, 10 * std::log10(sigAll / (refNoiseAll + 1)),
        10 * std::log10(sigAll / (oursNoiseAll + 1)), worst, worstAt, below, above);
    return 0;
}
