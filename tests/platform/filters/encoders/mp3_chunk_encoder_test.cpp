#include "platform/filters/encoders/mp3_chunk_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/filters/encoders/mp3_frame_packer.h"

namespace {

// An MPEG audio Layer III stream checked frame by frame, apart from the code under test: frame
// sync, a constant header, each frame's size from its header, and the reservoir pointers (a
// frame borrows only bytes earlier frames left unused, and its main data ends in its own frame).
struct StreamCheck {
    int64_t frames = 0;
    std::string error; // empty when the stream is sound
};

StreamCheck CheckStream(const std::vector<uint8_t>& s) {
    static const int kKbps[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    StreamCheck c;
    size_t at = 0;
    uint32_t fixedBits = 0; // version, layer, bit rate, rate, mode of the first frame
    int64_t payloadSoFar = 0, mainEnd = 0;
    auto fail = [&](const std::string& what) {
        c.error = "frame " + std::to_string(c.frames) + " at " + std::to_string(at) + ": " + what;
        return c;
    };
    while (at < s.size()) {
        if (s.size() - at < 4)
            return fail("truncated header");
        const uint32_t h = uint32_t(s[at]) << 24 | uint32_t(s[at + 1]) << 16 |
                           uint32_t(s[at + 2]) << 8 | s[at + 3];
        if ((h >> 21) != 0x7FF)
            return fail("no frame sync");
        const int version = (h >> 19) & 3, layer = (h >> 17) & 3, brIndex = (h >> 12) & 15;
        const int srIndex = (h >> 10) & 3, pad = (h >> 9) & 1, mode = (h >> 6) & 3;
        if (version == 1 || layer != 1 || brIndex == 0 || brIndex == 15 || srIndex == 3)
            return fail("not a Layer III header");
        const uint32_t fixed = h & 0x001EFCC0;
        if (c.frames == 0)
            fixedBits = fixed;
        else if (fixed != fixedBits)
            return fail("header differs from the first frame's (not one CBR stream)");
        const bool v1 = version == 3;
        const int kbps = kKbps[v1][brIndex], rate = kRates[version][srIndex];
        const int64_t size = (v1 ? 144000 : 72000) * kbps / rate + pad;
        const int channels = mode == 3 ? 1 : 2;
        const int sideBytes = v1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
        const int headBytes = 4 + ((h >> 16) & 1 ? 0 : 2) + sideBytes;
        if (at + size_t(size) > s.size())
            return fail("truncated frame");
        // Side information as one bit string.
        std::vector<int> bits;
        for (int i = headBytes - sideBytes; i < headBytes; ++i)
            for (int b = 7; b >= 0; --b)
                bits.push_back((s[at + size_t(i)] >> b) & 1);
        size_t pos = 0;
        auto take = [&](int n) {
            int64_t v = 0;
            while (n-- > 0)
                v = v * 2 + bits[pos++];
            return v;
        };
        const int64_t mainDataBegin = take(v1 ? 9 : 8);
        pos += v1 ? (channels == 1 ? 5 : 3) + 4 * size_t(channels) : size_t(channels);
        int64_t mainBits = 0;
        for (int g = 0; g < (v1 ? 2 : 1); ++g)
            for (int ch = 0; ch < channels; ++ch) {
                mainBits += take(12);
                pos += v1 ? 47 : 51;
            }
        const int64_t start = payloadSoFar - mainDataBegin;
        if (start < 0)
            return fail("main_data_begin reaches before the stream");
        if (start < mainEnd)
            return fail("main_data_begin borrows more than the reservoir holds");
        payloadSoFar += size - headBytes;
        mainEnd = start + (mainBits + 7) / 8;
        if (mainEnd > payloadSoFar)
            return fail("main data runs past its frame");
        at += size_t(size);
        ++c.frames;
    }
    return c;
}

struct Pcm {
    uint32_t rate;
    uint16_t channels;
    std::vector<int16_t> samples; // interleaved
    int64_t Frames() const { return int64_t(samples.size()) / channels; }
};

// Encodes `pcm` whole, told that it is `lengthFrames` long (0: not told). With `infoFrame`, LAME
// reserves its information frame as the stream's first, and the final one is returned there.
std::vector<uint8_t> EncodeWith(const Mp3EncoderConfig& config, const Mp3ChunkTuning& tuning,
                                const Pcm& pcm, int64_t* emittedFrames = nullptr,
                                std::vector<uint8_t>* infoFrame = nullptr,
                                int64_t lengthFrames = 0) {
    SetMp3ChunkTuning(tuning);
    std::vector<uint8_t> out;
    int64_t frames = 0;
    Mp3ChunkEncoder encoder(config, 17440, [&](std::span<const uint8_t> bytes, int64_t n) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        frames += n;
        return S_OK;
    });
    EXPECT_TRUE(encoder.Open(
        [&](lame_t lame) {
            lame_set_bWriteVbrTag(lame, infoFrame ? 1 : 0);
            return infoFrame != nullptr;
        },
        lengthFrames));
    // Pieces of an odd size, as a splitter hands them over.
    const size_t piece = 3001 * size_t(pcm.channels);
    for (size_t at = 0; at < pcm.samples.size(); at += piece)
        EXPECT_EQ(encoder.Encode(
                      std::span(pcm.samples).subspan(at, std::min(piece, pcm.samples.size() - at))),
                  S_OK);
    EXPECT_EQ(encoder.Finish(), S_OK);
    if (infoFrame)
        *infoFrame = encoder.InfoFrame();
    SetMp3ChunkTuning({});
    if (emittedFrames)
        *emittedFrames = frames;
    return out;
}

std::string TempFile(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("minitolumi-chunk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

struct Decoded {
    std::string warnings; // what ffmpeg -v error printed
    std::vector<int16_t> samples;
};

Decoded Decode(const std::vector<uint8_t>& mp3, const Pcm& like) {
    const std::string in = TempFile("in.mp3"), out = TempFile("out.raw"), log = TempFile("log.txt");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(mp3.data()), std::streamsize(mp3.size()));
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in + "' -f s16le -ac " +
                            std::to_string(like.channels) + " -ar " + std::to_string(like.rate) +
                            " '" + out + "' 2>'" + log + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    Decoded d;
    std::ifstream logIn(log);
    d.warnings.assign(std::istreambuf_iterator<char>(logIn), {});
    std::ifstream pcmIn(out, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(pcmIn), {}};
    d.samples.resize(bytes.size() / 2);
    std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 2);
    return d;
}

// SNR in dB of `decoded` (shifted by `delay` sample frames) against the source over source frames
// [from, to).
double Snr(const Pcm& src, const std::vector<int16_t>& decoded, int64_t delay, int64_t from,
           int64_t to) {
    double signal = 0, noise = 0;
    for (int64_t i = std::max<int64_t>(from, 0) * src.channels;
         i < std::min(to, src.Frames()) * src.channels; ++i) {
        const size_t d = size_t(i + delay * src.channels);
        const double e = d < decoded.size() ? decoded[d] : 0.0;
        signal += double(src.samples[size_t(i)]) * src.samples[size_t(i)];
        noise += (src.samples[size_t(i)] - e) * (src.samples[size_t(i)] - e);
    }
    return 10 * std::log10((signal + 1) / (noise + 1));
}

// The decoder's output lags the source by the coding delay: the shift that fits best.
int64_t BestDelay(const Pcm& src, const std::vector<int16_t>& decoded) {
    int64_t best = 0;
    double bestSnr = -1e9;
    for (int64_t d = 0; d < 3 * 1152; ++d) {
        const double s = Snr(src, decoded, d, src.Frames() / 4, src.Frames() / 4 + 8192);
        if (s > bestSnr)
            bestSnr = s, best = d;
    }
    return best;
}

// Sources, deterministic. `seamSamples` are where the chunks meet.
using Make = Pcm (*)(uint32_t rate, uint16_t channels, int64_t frames,
                     const std::vector<int64_t>& seamSamples);

Pcm Tones(uint32_t rate, uint16_t channels, int64_t frames, const std::vector<int64_t>&) {
    Pcm p{rate, channels, {}};
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            p.samples.push_back(int16_t(6000 * std::sin(2 * M_PI * (c ? 660 : 440) * t) +
                                        3000 * std::sin(2 * M_PI * 1234.5 * t)));
        }
    return p;
}

// A quiet tone with loud noise bursts across every seam.
Pcm BurstsAtSeams(uint32_t rate, uint16_t channels, int64_t frames,
                  const std::vector<int64_t>& seams) {
    Pcm p = Tones(rate, channels, frames, seams);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 7000);
    for (int64_t seam : seams)
        for (int64_t i = seam - 2000; i < seam + 2500; ++i)
            for (int c = 0; c < channels; ++c)
                if (i >= 0 && i < frames) {
                    int16_t& v = p.samples[size_t(i * channels + c)];
                    v = int16_t(std::clamp(v / 4 + noise(random), -32767.0, 32767.0));
                }
    return p;
}

// Pink noise (white noise through a three-pole filter), independent per channel.
Pcm Noise(uint32_t rate, uint16_t channels, int64_t frames, const std::vector<int64_t>&) {
    Pcm p{rate, channels, {}};
    std::mt19937 random(3);
    std::normal_distribution<double> white(0, 1);
    std::vector<std::array<double, 3>> poles(channels, {0, 0, 0});
    for (int64_t i = 0; i < frames; ++i)
        for (auto& b : poles) {
            const double w = white(random);
            b[0] = 0.99765 * b[0] + w * 0.0990460;
            b[1] = 0.96300 * b[1] + w * 0.2965164;
            b[2] = 0.57000 * b[2] + w * 1.0526913;
            const double pink = b[0] + b[1] + b[2] + w * 0.1848;
            p.samples.push_back(int16_t(std::clamp(9000 * pink, -32767.0, 32767.0)));
        }
    return p;
}

// Notes with harmonics and decaying envelopes, percussive noise hits, the voices panned apart.
Pcm MusicLike(uint32_t rate, uint16_t channels, int64_t frames, const std::vector<int64_t>&) {
    Pcm p{rate, channels, std::vector<int16_t>(size_t(frames) * channels)};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> hiss(-1, 1);
    const double notes[] = {220, 277.2, 329.6, 392, 440, 523.3, 349.2, 293.7};
    const int64_t noteLength = rate / 4;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t n = i / noteLength;
        const double t = double(i % noteLength) / rate, f = notes[n % 8];
        double melody = 0;
        for (int h = 1; h <= 6; ++h)
            melody += std::sin(2 * M_PI * f * h * double(i) / rate) / h;
        melody *= 5000 * std::exp(-3 * t);
        const double bass = 4000 * std::sin(2 * M_PI * notes[(n / 4) % 8] / 2 * double(i) / rate);
        const double hit = (n % 2 == 0 ? 6000 * std::exp(-40 * t) : 0) * hiss(random);
        for (int c = 0; c < channels; ++c) {
            const double v = channels == 1 ? melody + bass + hit
                             : c == 0      ? 0.8 * melody + 0.4 * bass + hit
                                           : 0.3 * melody + 0.9 * bass + 0.7 * hit;
            p.samples[size_t(i * channels + c)] = int16_t(std::clamp(v, -32767.0, 32767.0));
        }
    }
    return p;
}

// Many seams: chunks of 49 frames (a padding period at 44100 Hz) after 49 frames of one instance.
constexpr Mp3ChunkTuning kSmallChunks{4, 49, 49};
// One instance for any stream a test makes.
constexpr Mp3ChunkTuning kOneInstance{1, 0, int64_t(1) << 40};

// A long stream encoded in chunks on several threads against the one-instance encoding of the
// same source: a sound CBR stream that ffmpeg decodes without a word, of the same frame count and
// length, and no worse, over the whole file and frame by frame around every seam.
TEST(Mp3ChunkEncoderTest, JoinedStreamMatchesTheOneInstanceEncoding) {
    struct Case {
        const char* what;
        Mp3EncoderConfig config;
        Make make;
        int64_t seconds = 12;
        Mp3ChunkTuning tuning = kSmallChunks;
        bool known = false; // the length is told up front: chunks from the first frame
    };
    const Case cases[] = {
        {"tones, 128k stereo", {44100, 44100, 2, 128}, &Tones},
        {"noise bursts at the seams, 128k stereo", {44100, 44100, 2, 128}, &BurstsAtSeams},
        {"music-like, 128k stereo", {44100, 44100, 2, 128}, &MusicLike},
        {"music-like, 320k stereo at 48000 Hz", {48000, 48000, 2, 320}, &MusicLike},
        {"noise bursts, 56k mono at 22050 Hz (one granule a frame)",
         {22050, 22050, 1, 56},
         &BurstsAtSeams},
        // Chunks nearly as long as the default ones, over dense noise, whose reservoir is the
        // hardest for a fresh instance to match.
        {"noise, long chunks, 128k stereo", {44100, 44100, 2, 128}, &Noise, 40, {4, 294, 49}},
        {"music-like, known length, 128k stereo",
         {44100, 44100, 2, 128},
         &MusicLike,
         12,
         kSmallChunks,
         true},
        {"noise bursts, known length, 56k mono at 22050 Hz",
         {22050, 22050, 1, 56},
         &BurstsAtSeams,
         12,
         kSmallChunks,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t spf = c.config.outRate >= 32000 ? 1152 : 576;
        const int64_t frames = c.seconds * int64_t(c.config.inRate);
        const int64_t told = c.known ? frames : 0;
        const Mp3ChunkPlan plan = MakeMp3ChunkPlan(c.config, c.tuning, told);
        ASSERT_EQ(plan.fromStart, c.known);
        std::vector<int64_t> seamFrames, seamSamples;
        for (int64_t k = 1; plan.Seam(k) * spf < frames; ++k) {
            seamFrames.push_back(plan.Seam(k));
            // Frame k codes the input from k * spf less the encoder's 576-sample lead.
            seamSamples.push_back(plan.Seam(k) * spf - 576);
        }
        ASSERT_GE(seamFrames.size(), 4u);
        const Pcm src = c.make(c.config.inRate, c.config.channels, frames, seamSamples);

        int64_t oneEmitted = 0, joinedEmitted = 0;
        const auto one = EncodeWith(c.config, kOneInstance, src, &oneEmitted);
        const auto joined = EncodeWith(c.config, c.tuning, src, &joinedEmitted, nullptr, told);

        const StreamCheck oneCheck = CheckStream(one), joinedCheck = CheckStream(joined);
        ASSERT_EQ(oneCheck.error, "");
        ASSERT_EQ(joinedCheck.error, "");
        EXPECT_EQ(joinedCheck.frames, oneCheck.frames);
        EXPECT_EQ(joinedEmitted, joinedCheck.frames) << "frames reported with the bytes";
        EXPECT_EQ(joined.size(), one.size()) << "CBR: the same frames, the same bytes";
        EXPECT_NE(joined, one) << "the stream was not joined from chunks";

        const Decoded oneDecoded = Decode(one, src), joinedDecoded = Decode(joined, src);
        EXPECT_EQ(joinedDecoded.warnings, "");
        EXPECT_EQ(oneDecoded.warnings, "");
        EXPECT_EQ(joinedDecoded.samples.size(), oneDecoded.samples.size());
        const int64_t delay = BestDelay(src, oneDecoded.samples);
        EXPECT_EQ(BestDelay(src, joinedDecoded.samples), delay) << "sample-aligned alike";

        const double oneSnr = Snr(src, oneDecoded.samples, delay, 0, src.Frames());
        const double joinedSnr = Snr(src, joinedDecoded.samples, delay, 0, src.Frames());
        EXPECT_GT(oneSnr, 10.0) << "the reference itself is a fair encoding";
        EXPECT_GE(joinedSnr, oneSnr - 0.5);
        for (size_t k = 0; k < seamSamples.size(); ++k)
            for (int64_t f = -2; f <= 2; ++f) {
                const int64_t from = seamSamples[k] + f * spf;
                const double a = Snr(src, oneDecoded.samples, delay, from, from + spf);
                const double b = Snr(src, joinedDecoded.samples, delay, from, from + spf);
                EXPECT_GE(b, a - 0.5) << "seam at frame " << seamFrames[k] << ", frame " << f;
            }
    }
}

// CRC-16/ARC (polynomial 0x8005 reflected, starting at 0), as LAME's information frame holds it.
uint16_t Crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i, b >>= 1)
            crc = ((crc ^ b) & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    return crc;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether a stream's first frame is an information frame (Xing/Info after the side information).
bool HasInfoFrame(std::span<const uint8_t> stream) {
    auto h = ParseMp3Header(stream);
    return h && stream.size() >= h->headBytes + 4u &&
           (std::memcmp(stream.data() + h->headBytes, "Info", 4) == 0 ||
            std::memcmp(stream.data() + h->headBytes, "Xing", 4) == 0);
}

// The two CRCs of an information frame (of a stream whose audio frames are `audio`), each as
// "stored computed" in hex, for a readable failure.
struct TagCrcs {
    std::string music, tag;
};
TagCrcs CrcsOf(std::span<const uint8_t> frame, std::span<const uint8_t> audio) {
    auto h = ParseMp3Header(frame);
    if (!h || frame.size() < h->headBytes + 156u)
        return {"no frame", "no frame"};
    const uint8_t* t = frame.data() + h->headBytes; // "Info", the LAME extension at +120
    auto pair = [](unsigned stored, unsigned computed) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x %04x", stored, computed);
        return std::string(text);
    };
    return {pair(t[152] << 8 | t[153], Crc16(audio)),
            pair(t[154] << 8 | t[155], Crc16(frame.first(h->headBytes + 154u)))};
}

bool Agree(const std::string& crcs) {
    return crcs.size() == 9 && crcs.substr(0, 4) == crcs.substr(5);
}

// A joined plain stream's information frame carries the CRCs LAME's own files carry, over the
// spans LAME takes, in every MPEG version and channel mode (the side information, which the tag
// follows, is 9 to 32 bytes long); where a frame is too small for the tag, LAME writes none and
// neither does the joined stream. The LAME command line's files are the reference.
TEST(Mp3ChunkEncoderTest, InfoFrameCrcsAreLamesInEveryVersionAndMode) {
    const struct {
        Mp3EncoderConfig config;
        bool tagFits;
    } rows[] = {
        {{44100, 44100, 2, 128}, true}, // MPEG-1, 32 bytes of side information
        {{44100, 44100, 1, 64}, true},  // MPEG-1 mono, 17
        {{22050, 22050, 2, 64}, true},  // MPEG-2, 17
        {{22050, 22050, 1, 64}, true},  // MPEG-2 mono, 9
        {{11025, 11025, 1, 48}, true},  // MPEG-2.5 mono, 9
        {{8000, 8000, 2, 40}, true},    // MPEG-2.5, 17
        {{22050, 22050, 1, 32}, false}, // 104-byte frames
    };
    for (const auto& [c, tagFits] : rows) {
        SCOPED_TRACE(std::to_string(c.outRate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                     std::to_string(c.kbps) + "k");
        const std::string wav = TempFile("lame.wav"), mp3 = TempFile("lame.mp3");
        ASSERT_EQ(std::system(("sox -n -r " + std::to_string(c.inRate) + " -b 16 -c " +
                               std::to_string(c.channels) + " '" + wav +
                               "' synth 6 sine 440 pinknoise gain -9 && lame --quiet -b " +
                               std::to_string(c.kbps) + (c.channels == 1 ? " -m m '" : " -m j '") +
                               wav + "' '" + mp3 + "'")
                                  .c_str()),
                  0);
        const std::vector<uint8_t> lame = ReadFile(mp3);
        ASSERT_EQ(HasInfoFrame(lame), tagFits) << "the command line's file";
        if (tagFits) {
            const size_t first = ParseMp3Header(lame)->frameBytes;
            const TagCrcs reference = CrcsOf(lame, std::span(lame).subspan(first));
            EXPECT_TRUE(Agree(reference.music)) << reference.music << ": the reference's own";
            EXPECT_TRUE(Agree(reference.tag)) << reference.tag << ": the reference's own";
        }

        const Pcm src = MusicLike(c.inRate, c.channels, 6 * int64_t(c.inRate), {});
        for (bool known : {false, true}) { // the first instance's tag, or the first chunk's
            SCOPED_TRACE(known ? "length known" : "length unknown");
            std::vector<uint8_t> info;
            int64_t emitted = 0;
            const std::vector<uint8_t> joined =
                EncodeWith(c, {2, 49, 49}, src, &emitted, &info, known ? src.Frames() : 0);
            const StreamCheck check = CheckStream(joined);
            ASSERT_EQ(check.error, "");
            ASSERT_EQ(HasInfoFrame(info), tagFits);
            EXPECT_EQ(emitted, check.frames - (tagFits ? 1 : 0)) << "audio frames reported";
            if (!tagFits) {
                EXPECT_TRUE(info.empty());
                continue;
            }
            ASSERT_EQ(info.size(), ParseMp3Header(joined)->frameBytes) << "the reserved frame";
            const TagCrcs ours = CrcsOf(info, std::span(joined).subspan(info.size()));
            EXPECT_TRUE(Agree(ours.music)) << ours.music << ": music CRC, stored and computed";
            EXPECT_TRUE(Agree(ours.tag)) << ours.tag << ": tag CRC, stored and computed";
        }
    }
}

// The plan follows from the stream: one thread, two, eight, or none that could start (the
// streaming thread codes every chunk itself) write the same bytes.
TEST(Mp3ChunkEncoderTest, SameBytesOnAnyNumberOfThreads) {
    struct Case {
        const char* what;
        Mp3EncoderConfig config;
    } cases[] = {{"128k stereo", {44100, 44100, 2, 128}},
                 {"56k mono, 22050 Hz", {22050, 22050, 1, 56}}};
    for (const Case& c : cases)
        for (bool known : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (known ? ", length known" : ""));
            const int64_t frames = 10 * int64_t(c.config.inRate);
            const Pcm src = MusicLike(c.config.inRate, c.config.channels, frames, {});
            const int64_t told = known ? frames : 0;
            auto encode = [&](const Mp3ChunkTuning& t) {
                return EncodeWith(c.config, t, src, nullptr, nullptr, told);
            };
            const auto one = encode({1, 49, 49});
            ASSERT_EQ(CheckStream(one).error, "");
            ASSERT_NE(one, EncodeWith(c.config, kOneInstance, src)) << "chunks were joined";
            for (unsigned threads : {2u, 8u})
                EXPECT_TRUE(encode({threads, 49, 49}) == one) << threads;
            EXPECT_TRUE(encode({.chunkFrames = 49, .singleFrames = 49, .noWorkers = true}) == one)
                << "no worker started";
        }
}

// The length told up front only chooses the plan; the stream may end sooner or go on longer.
// Told long, a stream shorter than its first chunk is one instance's; told short, it is cut as a
// stream of unknown length is; told longer than it is, it is still whole and sound.
TEST(Mp3ChunkEncoderTest, AWrongLengthOnlyChoosesThePlan) {
    const Mp3EncoderConfig config{44100, 44100, 2, 128};
    const Mp3ChunkTuning t{4, 49, 49};
    const Pcm shortSrc = MusicLike(44100, 2, 40 * 1152, {});
    const Pcm longSrc = MusicLike(44100, 2, 6 * 44100, {});
    EXPECT_TRUE(EncodeWith(config, t, shortSrc, nullptr, nullptr, 100 * 44100) ==
                EncodeWith(config, kOneInstance, shortSrc))
        << "told long, shorter than the first chunk";
    EXPECT_TRUE(EncodeWith(config, t, longSrc, nullptr, nullptr, 1152) ==
                EncodeWith(config, t, longSrc))
        << "told short, long";
    int64_t emitted = 0;
    const auto toldLonger = EncodeWith(config, t, longSrc, &emitted, nullptr, 60 * 44100);
    const StreamCheck check = CheckStream(toldLonger);
    EXPECT_EQ(check.error, "");
    EXPECT_EQ(check.frames, CheckStream(EncodeWith(config, kOneInstance, longSrc)).frames);
    EXPECT_EQ(emitted, check.frames);
}

} // namespace
