/*
 * Cuts a coded Layer III stream into frames with each frame's main data gathered out of the bit
 * reservoir, works out how much reservoir a run of frames needs, and lays frames out again as a
 * new stream. The packer counts positions in payload bytes alone, leaving out headers and side
 * information, and rewrites each frame's back pointer and CRC. Frames go in by stream order, and a
 * placed frame is held until later main data can no longer reach it.
 */
#include "platform/filters/encoders/mp3_frame_packer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Entry 0 is a placeholder: ParseMp3Header turns away indexes 0 and 15 before the lookup.
constexpr std::array<uint32_t, 15> kMpeg1Kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 15> kMpeg2Kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

// Reads big-endian bit fields, as the side information stores them.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint32_t Read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++at_)
            v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
        return v;
    }
    void Skip(int bits) { at_ += size_t(bits); }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

struct SideInfo {
    uint32_t mainDataBegin = 0;
    uint32_t mainDataBits = 0;
};

// The side information starts after the header and the CRC.
uint32_t SideOffset(const Mp3FrameHeader& h) {
    return h.crc ? 6 : 4;
}

// The fields read and skipped fill the side information exactly: MPEG-1 stereo takes 9 + 3 + 8 + 4
// * 59 = 256 bits, the 32 bytes ParseMp3Header counts.
SideInfo ReadSideInfo(const Mp3FrameHeader& h, std::span<const uint8_t> frame) {
    BitReader r(frame.subspan(SideOffset(h), h.headBytes - SideOffset(h)));
    SideInfo s;
    const int granules = h.mpeg1 ? 2 : 1;
    s.mainDataBegin = r.Read(h.mpeg1 ? 9 : 8);
    if (h.mpeg1)
        r.Skip((h.channels == 1 ? 5 : 3) + 4 * h.channels); // private bits, scfsi
    else
        r.Skip(h.channels == 1 ? 1 : 2); // private bits
    // Per granule and channel: part2_3_length (12 bits), then 47 more bits (51 in MPEG-2, whose
    // scalefac_compress is 9 bits wide and which has no preflag).
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < h.channels; ++c) {
            s.mainDataBits += r.Read(12);
            r.Skip(h.mpeg1 ? 47 : 51);
        }
    return s;
}

// CRC-16 (polynomial 0x8005, initial 0xFFFF) over header bytes 2 and 3 and the side information.
uint16_t FrameCrc(std::span<const uint8_t> head) {
    uint16_t crc = 0xFFFF;
    auto feed = [&crc](uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 15) ^ (byte >> i)) & 1;
            crc = uint16_t(crc << 1);
            if (top)
                crc ^= 0x8005;
        }
    };
    feed(head[2]);
    feed(head[3]);
    // Bytes 4 and 5 hold the CRC itself, so feeding resumes at the side information.
    for (size_t i = 6; i < head.size(); ++i)
        feed(head[i]);
    return crc;
}

} // namespace

std::optional<Mp3FrameHeader> ParseMp3Header(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const uint32_t version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
    const uint32_t rateIndex = (b[2] >> 2) & 3, kbpsIndex = b[2] >> 4;
    // Bit rate index 0 is free format, whose frame size cannot be computed from the header; the
    // other values refused are reserved, invalid or a different layer.
    if (version == 1 || layer != 1 || rateIndex == 3 || kbpsIndex == 0 || kbpsIndex == 15)
        return std::nullopt;
    Mp3FrameHeader h;
    h.mpeg1 = version == 3;
    // MPEG-2 halves the MPEG-1 rate and 2.5 quarters it: 44100 gives 22050 and 11025.
    h.rate = kMpeg1Rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.kbps = (h.mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[kbpsIndex];
    h.channels = (b[3] >> 6) == 3 ? 1 : 2;
    h.crc = (b[1] & 1) == 0;
    const uint32_t padding = (b[2] >> 1) & 1;
    // The division rounds down: 128 kbps at 44100 Hz gives 417 bytes, or 418 with padding.
    h.frameBytes = (h.mpeg1 ? 144000 : 72000) * h.kbps / h.rate + padding;
    const uint32_t side = h.mpeg1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    h.headBytes = SideOffset(h) + side;
    if (h.frameBytes < h.headBytes)
        return std::nullopt;
    return h;
}

// Input may be cut anywhere; an incomplete frame waits in buffer_ for the next call. On failure
// the frames before the bad one have been delivered and the bad bytes stay at the front, so
// another call fails at the same place.
bool Mp3FrameSplitter::Append(std::span<const uint8_t> bytes, std::vector<Mp3Frame>& frames) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    bool ok = true;
    while (buffer_.size() - at >= 4) {
        const std::span<const uint8_t> rest(buffer_.data() + at, buffer_.size() - at);
        auto h = ParseMp3Header(rest);
        if (!h) {
            ok = false;
            break;
        }
        if (rest.size() < h->frameBytes)
            break;
        const auto frame = rest.first(h->frameBytes);
        const SideInfo side = ReadSideInfo(*h, frame);
        const auto payload = frame.subspan(h->headBytes);
        const size_t mainBytes = (side.mainDataBits + 7) / 8;
        // A frame may not borrow more than the payload kept so far, so a stream that starts with a
        // borrowing frame fails here; nor may its main data run past its own payload.
        if (side.mainDataBegin > payload_.size() ||
            mainBytes > side.mainDataBegin + payload.size()) {
            ok = false;
            break;
        }
        Mp3Frame f;
        f.frameBytes = h->frameBytes;
        f.mainDataBegin = side.mainDataBegin;
        f.payload.assign(payload.begin(), payload.end());
        f.head.assign(frame.begin(), frame.begin() + h->headBytes);
        // The main data runs from the reservoir on into this frame's own payload.
        const size_t fromReservoir = std::min<size_t>(side.mainDataBegin, mainBytes);
        // With a back pointer of 100 and 300 bytes of main data, 100 come from the end of payload_
        // and 200 from this frame; with 60 bytes, all come from the reservoir.
        const auto reservoirStart = payload_.end() - ptrdiff_t(side.mainDataBegin);
        f.main.assign(reservoirStart, reservoirStart + ptrdiff_t(fromReservoir));
        f.main.insert(f.main.end(), payload.begin(),
                      payload.begin() + ptrdiff_t(mainBytes - fromReservoir));
        frames.push_back(std::move(f));

        payload_.insert(payload_.end(), payload.begin(), payload.end());
        if (payload_.size() > h->maxBackBytes())
            payload_.erase(payload_.begin(), payload_.end() - h->maxBackBytes());
        at += h->frameBytes;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(at));
    return ok;
}

std::vector<uint32_t> Mp3ReservoirNeeds(std::span<const Mp3Frame> frames) {
    // Frame j, given f free bytes before it, leaves payload - main + f for the frames after it;
    // working back from the end, the need before frame j is what frame j itself borrows plus
    // whatever the frames after it still need beyond what frame j leaves unused.
    std::vector<uint32_t> needs(frames.size());
    int64_t after = 0;
    for (size_t j = frames.size(); j-- > 0;) {
        // With payloads of 300 and main data of 250 and then 380, the needs are 30 and 80. The
        // floor of 0 is there because space left in a later frame cannot serve an earlier one.
        after = std::max<int64_t>(0, after + int64_t(frames[j].main.size()) -
                                         int64_t(frames[j].payloadBytes()));
        needs[j] = uint32_t(after);
    }
    return needs;
}

uint32_t Mp3FramePacker::FreeBytes() const {
    // The subtraction cannot wrap: Push refuses main data that would end past the payload.
    return uint32_t(std::min<uint64_t>(maxBack_, payloadEnd_ - dataEnd_));
}

bool Mp3FramePacker::Push(const Mp3Frame& frame, bool asCoded) {
    auto h = ParseMp3Header(frame.head);
    if (!h || frame.head.size() != h->headBytes || frame.frameBytes != h->frameBytes)
        return false;
    if (placed_.empty() && payloadEnd_ == 0)
        maxBack_ = h->maxBackBytes();
    // Main data starts right after the previous frame's, but no further back than maxBack_. With
    // payloadEnd_ 1000, dataEnd_ 400 and maxBack_ 511 it starts at 489, and the 89 bytes skipped
    // stay unused.
    uint64_t start = std::max(dataEnd_, payloadEnd_ - std::min<uint64_t>(payloadEnd_, maxBack_));
    const uint64_t payloadBytes = frame.payloadBytes();
    // A coded back pointer that would reach into main data already placed makes the frame be laid
    // out afresh instead.
    asCoded = asCoded && frame.payload.size() == payloadBytes &&
              frame.mainDataBegin <= payloadEnd_ - start;
    if (asCoded)
        start = payloadEnd_ - frame.mainDataBegin;
    // Main data must end within its own frame's payload. Refusing here comes before any frame is
    // placed or position moved.
    if (start + frame.main.size() > payloadEnd_ + payloadBytes)
        return false;

    Placed p{std::vector<uint8_t>(frame.frameBytes, 0), payloadEnd_, h->headBytes};
    std::memcpy(p.bytes.data(), frame.head.data(), frame.head.size());
    if (asCoded)
        std::memcpy(p.bytes.data() + frame.head.size(), frame.payload.data(), size_t(payloadBytes));
    const uint32_t back = uint32_t(payloadEnd_ - start);
    uint8_t* side = p.bytes.data() + SideOffset(*h);
    // MPEG-1 spreads the 9-bit pointer over two bytes: 301 becomes 150 and a set top bit, while
    // the low 7 bits of the second byte belong to other fields.
    if (h->mpeg1) {
        side[0] = uint8_t(back >> 1);
        side[1] = uint8_t((side[1] & 0x7F) | ((back & 1) << 7));
    } else {
        side[0] = uint8_t(back);
    }
    // The CRC covers the back pointer, so it is computed after that is written.
    if (h->crc) {
        const uint16_t crc = FrameCrc({p.bytes.data(), h->headBytes});
        p.bytes[4] = uint8_t(crc >> 8);
        p.bytes[5] = uint8_t(crc);
    }
    // The frame is placed before WriteMain runs, since its main data may end in its own payload.
    placed_.push_back(std::move(p));
    payloadEnd_ += payloadBytes;
    WriteMain(start, frame.main);
    dataEnd_ = start + frame.main.size();
    return true;
}

void Mp3FramePacker::WriteMain(uint64_t at, std::span<const uint8_t> main) {
    const uint64_t end = at + main.size();
    // Goes from the newest frame back until a payload ends before the data starts. For 400 bytes
    // at 900 and payloads 800 to 1000 and 1000 to 1300, the newer frame gets the last 300 bytes
    // and the older one the first 100.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
        const uint64_t from = it->payloadStart;
        const uint64_t to = from + (it->bytes.size() - it->headBytes);
        if (to <= at)
            break;
        const uint64_t lo = std::max(from, at), hi = std::min(to, end);
        if (lo < hi)
            std::memcpy(it->bytes.data() + it->headBytes + (lo - from), main.data() + (lo - at),
                        size_t(hi - lo));
    }
}

int64_t Mp3FramePacker::Take(std::vector<uint8_t>& out, bool all) {
    // A later frame's main data starts no earlier than this.
    const uint64_t bound =
        std::max(dataEnd_, payloadEnd_ - std::min<uint64_t>(payloadEnd_, maxBack_));
    int64_t taken = 0;
    while (!placed_.empty()) {
        const Placed& p = placed_.front();
        // With a bound of 600, a payload ending at 600 goes out and one ending at 601 stays.
        // Taking all suits the end of the stream, as later main data cannot be written into frames
        // already gone.
        if (!all && p.payloadStart + (p.bytes.size() - p.headBytes) > bound)
            break;
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        placed_.pop_front();
        ++taken;
    }
    return taken;
}
