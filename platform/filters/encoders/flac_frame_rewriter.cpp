/*
 * Gives a coded FLAC frame a new frame number without decoding it. The number's length varies, so
 * the header is rebuilt with its own CRC-8, the body is copied behind it, and the closing CRC-16
 * is renewed: PlaceFlacFrame derives it from the old one, RenumberFlacFrame sums the whole frame
 * again. VerbatimFlacFrame codes the body anew from the PCM, which PlaceFlacFrame uses when the
 * renumbered frame would exceed MaxFlacFrameBytes. All three return false, with their output
 * untouched, when the header does not parse.
 */
#include "platform/filters/encoders/flac_frame_rewriter.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include <array>
#include <bit>
#include <cstring>

namespace {

// Where a frame's header holds its number and its CRC-8.
struct HeaderLayout {
    size_t numberBytes = 0;
    size_t crc8At = 0; // the header is the bytes up to and with it
};

// The coded number's length from its first byte, as UTF-8 lays out lengths (up to 7 bytes).
size_t CodedNumberBytes(uint8_t first) {
    if (first < 0x80)
        return 1;
    // n leading ones and then a zero mean n bytes: 0xC4 gives 2. A continuation byte (0x80 to
    // 0xBF) or 0xFF matches nothing and gives 0.
    for (size_t n = 2; n <= 7; ++n)
        if ((first & (0xFF00 >> (n + 1)) & 0xFF) == ((0xFF00 >> n) & 0xFF))
            return n;
    return 0;
}

// From two bytes on, n bytes carry 5n + 1 bits: 0x7FF takes two, 0x800 three. Six carry 31, so v
// must stay below 2^31.
size_t CodedNumberBytesOf(uint32_t v) {
    size_t bytes = 1;
    while (bytes < 6 && v >= (bytes == 1 ? 0x80u : 1u << (5 * bytes + 1)))
        ++bytes;
    return bytes;
}

void PutCodedNumber(uint8_t* out, uint32_t v) {
    const size_t bytes = CodedNumberBytesOf(v);
    if (bytes == 1) {
        out[0] = uint8_t(v);
        return;
    }
    // 300 takes two bytes: 0xC0 | 4 = 0xC4, then 0x80 | 44 = 0xAC.
    out[0] = uint8_t((0xFF00 >> bytes) | (v >> (6 * (bytes - 1))));
    for (size_t i = 1; i < bytes; ++i)
        out[i] = uint8_t(0x80 | ((v >> (6 * (bytes - 1 - i))) & 0x3F));
}

// Accepts only frames of the fixed block size form (0xFF 0xF8), whose coded number counts frames;
// after 0xF9 it would count samples.
bool ParseHeader(std::span<const uint8_t> frame, HeaderLayout& h) {
    if (frame.size() < 8 || frame[0] != 0xFF || frame[1] != 0xF8)
        return false;
    h.numberBytes = CodedNumberBytes(frame[4]);
    if (h.numberBytes == 0 || h.numberBytes > 6)
        return false;
    const int sizeCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
    const size_t extra = (sizeCode == 6   ? 1
                          : sizeCode == 7 ? 2
                                          : 0) +
                         (rateCode == 12                     ? 1
                          : rateCode == 13 || rateCode == 14 ? 2
                                                             : 0);
    h.crc8At = 4 + h.numberBytes + extra;
    // Room for the CRC-8 and the two bytes of CRC-16, so the callers' subtractions for the body's
    // length cannot wrap.
    return frame.size() >= h.crc8At + 3;
}

constexpr size_t kMaxHeaderBytes = 16;

// `frame`'s header as frame `number`'s, into `out` (kMaxHeaderBytes); returns its length.
size_t RewriteHeader(std::span<const uint8_t> frame, const HeaderLayout& h, uint32_t number,
                     uint8_t* out) {
    std::memcpy(out, frame.data(), 4);
    PutCodedNumber(out + 4, number);
    const size_t numberBytes = CodedNumberBytesOf(number);
    const size_t extra = h.crc8At - 4 - h.numberBytes;
    std::memcpy(out + 4 + numberBytes, frame.data() + 4 + h.numberBytes, extra);
    const size_t crc8At = 4 + numberBytes + extra;
    out[crc8At] = uint8_t(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, out, crc8At));
    return crc8At + 1;
}

// FLAC's CRC-16 (polynomial x^16 + x^15 + x^2 + 1, most significant bit first, from zero) is
// linear: crc(A B) = crc(A) x^(8 |B|) ^ crc(B), all modulo the polynomial. So a frame whose
// header changes keeps its body's part of the CRC, and only the headers' parts are reckoned, each
// carried over the body's length by a product with x^(8 |B|), taken from x^(8 2^j) in O(log |B|).
uint16_t Crc16(const uint8_t* bytes, size_t n) {
    // libavutil keeps this CRC byte-swapped; swapped back, bit k is the coefficient of x^k, as
    // MulMod expects.
    return av_bswap16(uint16_t(av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, bytes, n)));
}

// Multiplies bit by bit from the top of b; whenever x^16 appears it is replaced by 0x8005, the
// polynomial's lower terms. So 0x0100 times itself, which is x^16, gives 0x8005.
constexpr uint16_t MulMod(uint16_t a, uint16_t b) {
    uint16_t r = 0;
    for (int i = 15; i >= 0; --i) {
        r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x8005) : uint16_t(r << 1);
        if ((b >> i) & 1)
            r ^= a;
    }
    return r;
}

constexpr std::array<uint16_t, 64> kZeroBytesPowers = [] {
    std::array<uint16_t, 64> t{};
    t[0] = 0x0100; // x^8
    for (size_t j = 1; j < t.size(); ++j)
        t[j] = MulMod(t[j - 1], t[j - 1]);
    return t;
}();

// The CRC register `crc` after `n` more zero bytes.
uint16_t Crc16AfterZeros(uint16_t crc, uint64_t n) {
    // Five zero bytes are binary 101, so entries 0 and 2 apply: x^8 times x^32 is x^40. The
    // table's 64 entries cover each bit of n.
    for (size_t j = 0; n != 0; ++j, n >>= 1)
        if (n & 1)
            crc = MulMod(crc, kZeroBytesPowers[j]);
    return crc;
}

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Bit fields, most significant bit first.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(int bits, uint32_t v) { // bits <= 32
        for (int i = bits - 1; i >= 0; --i)
            PutBit((v >> i) & 1);
    }
    void PutSigned(int bits, int32_t v) {
        Put(bits, uint32_t(v) & (bits == 32 ? ~0u : (1u << bits) - 1));
    }
    // Zero bits up to the next byte.
    void Align() {
        while (used_ != 0)
            PutBit(0);
    }

private:
    void PutBit(uint32_t b) {
        acc_ = uint8_t(acc_ << 1 | b);
        if (++used_ == 8) {
            out_.push_back(acc_);
            acc_ = 0;
            used_ = 0;
        }
    }
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int used_ = 0;
};

int32_t SampleAt(const uint8_t* p, uint16_t bits) {
    if (bits == 16)
        return int16_t(uint16_t(p[0] | p[1] << 8));
    // The three bytes fill the top of the word, so the arithmetic shift extends the sign: FF FF FF
    // becomes -1.
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

// Appends the subframes of `pcm` in verbatim form under channel assignment `assignment`.
void PutVerbatimSubframes(BitWriter& w, const FlacStreamFormat& f, std::span<const uint8_t> pcm,
                          int assignment) {
    const size_t step = f.bits / 8u, frameBytes = step * f.channels;
    const size_t n = pcm.size() / frameBytes;
    std::vector<int32_t> channel(n);
    for (int c = 0; c < f.channels; ++c) {
        int extraBit = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* at = pcm.data() + i * frameBytes;
            const int32_t left = SampleAt(at, f.bits);
            const int32_t right = f.channels == 2 ? SampleAt(at + step, f.bits) : 0;
            switch (assignment) {
            case 8: // left, side
                channel[i] = c == 0 ? left : left - right;
                break;
            case 9: // side, right
                channel[i] = c == 0 ? left - right : right;
                break;
            case 10: // mid, side
                // The bit lost by halving equals the side's low bit: left 5 and right 2 give mid 3
                // and side 3, and 2 * 3 + 1 restores the sum 7.
                channel[i] = c == 0 ? (left + right) >> 1 : left - right;
                break;
            default:
                channel[i] = SampleAt(at + size_t(c) * step, f.bits);
                break;
            }
        }
        // A difference needs one more bit: 32767 - (-32768) = 65535 does not fit a signed 16-bit
        // sample.
        if ((assignment == 8 || assignment == 10) ? c == 1 : assignment == 9 && c == 0)
            extraBit = 1;
        // Wasted bits: the low zero bits every sample shares.
        uint32_t all = 0;
        for (int32_t v : channel)
            all |= uint32_t(v);
        // An all-zero channel would count 32 wasted bits; it takes none and is coded as a
        // constant.
        const int wasted = all != 0 ? std::countr_zero(all) : 0;
        const int bits = f.bits + extraBit - wasted;
        bool constant = true;
        for (size_t i = 1; i < n && constant; ++i)
            constant = channel[i] == channel[0];
        w.Put(1, 0);
        w.Put(6, constant ? 0 : 1);
        w.Put(1, wasted != 0);
        // The count is unary: 3 wasted bits are written as 001.
        if (wasted != 0)
            w.Put(wasted, 1);
        for (size_t i = 0; i < (constant ? std::min<size_t>(n, 1) : n); ++i)
            w.PutSigned(bits, channel[i] >> wasted);
    }
}

} // namespace

uint32_t MaxFlacFrameBytes(uint32_t samples, uint16_t channels, uint16_t bits) {
    // A stereo frame may carry a side channel, hence one more bit per sample pair: 4608 samples of
    // 16 bits take 33 * 4608 bits, 19008 bytes, and 19032 with the headers and CRC.
    const uint64_t dataBits =
        uint64_t(channels == 2 ? 2 * bits + 1 : uint32_t(channels) * bits) * samples;
    return uint32_t(16 + channels * ((7 + bits + 7) / 8) + (dataBits + 7) / 8 + 2);
}

bool PlaceFlacFrame(std::span<const uint8_t> frame, uint32_t number, const FlacStreamFormat& format,
                    std::span<const uint8_t> pcm, std::vector<uint8_t>& out) {
    HeaderLayout h;
    if (!ParseHeader(frame, h))
        return false;
    const size_t oldHeaderBytes = h.crc8At + 1;
    const size_t bodyBytes = frame.size() - oldHeaderBytes - 2;
    const size_t frameBytes = size_t(format.bits / 8u) * format.channels;
    const uint32_t samples = uint32_t(pcm.size() / std::max<size_t>(frameBytes, 1));
    std::array<uint8_t, kMaxHeaderBytes> header{};
    const size_t headerBytes = RewriteHeader(frame, h, number, header.data());
    if (frame.size() - oldHeaderBytes + headerBytes >
        MaxFlacFrameBytes(samples, format.channels, format.bits)) {
        // VerbatimFlacFrame keeps the new header and replaces the rest; the old body comes along
        // because ParseHeader requires bytes after the CRC-8.
        std::vector<uint8_t> verbatim(header.begin(), header.begin() + long(headerBytes));
        verbatim.insert(verbatim.end(), frame.begin() + long(oldHeaderBytes), frame.end());
        if (!VerbatimFlacFrame(verbatim, format, pcm))
            return false;
        out.insert(out.end(), verbatim.begin(), verbatim.end());
        return true;
    }
    const uint16_t oldCrc = uint16_t(frame[frame.size() - 2] << 8 | frame[frame.size() - 1]);
    // The body's part is the same in both CRCs and cancels, so they differ by the XOR of the
    // header CRCs carried over the body. This holds even when the headers differ in length.
    const uint16_t headersCrc =
        Crc16(frame.data(), oldHeaderBytes) ^ Crc16(header.data(), headerBytes);
    out.insert(out.end(), header.begin(), header.begin() + long(headerBytes));
    out.insert(out.end(), frame.begin() + long(oldHeaderBytes), frame.end() - 2);
    PutBe16(out, oldCrc ^ Crc16AfterZeros(headersCrc, bodyBytes));
    return true;
}

bool RenumberFlacFrame(std::vector<uint8_t>& frame, uint32_t number) {
    HeaderLayout h;
    if (!ParseHeader(frame, h))
        return false;
    std::array<uint8_t, kMaxHeaderBytes> header{};
    const size_t headerBytes = RewriteHeader(frame, h, number, header.data());
    std::vector<uint8_t> out(header.begin(), header.begin() + long(headerBytes));
    out.insert(out.end(), frame.begin() + long(h.crc8At) + 1, frame.end() - 2);
    PutBe16(out, Crc16(out.data(), out.size()));
    frame.swap(out);
    return true;
}

// `pcm` must hold this frame's own samples. The header stays, number and CRC-8 included, because
// it does not depend on how the body is coded.
bool VerbatimFlacFrame(std::vector<uint8_t>& frame, const FlacStreamFormat& format,
                       std::span<const uint8_t> pcm) {
    HeaderLayout h;
    const size_t frameBytes = size_t(format.bits / 8u) * format.channels;
    if (!ParseHeader(frame, h) || frameBytes == 0 || pcm.empty() || pcm.size() % frameBytes != 0)
        return false;
    // Values 0 to 7 are the channel count minus one; 8 to 10 are the stereo forms with a side
    // channel and need two channels.
    const int assignment = frame[3] >> 4;
    if (assignment >= 8 ? assignment > 10 || format.channels != 2
                        : assignment + 1 != format.channels)
        return false;
    std::vector<uint8_t> out(frame.begin(), frame.begin() + long(h.crc8At) + 1);
    out.reserve(out.size() + pcm.size() + size_t(format.channels) * 5 + 2);
    BitWriter w(out);
    PutVerbatimSubframes(w, format, pcm, assignment);
    // A partly filled byte is still inside the writer; without this it would be missing from both
    // the frame and its CRC-16.
    w.Align();
    PutBe16(out, Crc16(out.data(), out.size()));
    frame.swap(out);
    return true;
}
