#include "platform/filters/encoders/mp3_chunk_joiner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

// Where the reservoir of hard content drifts for minutes, a fresh instance reaches its seam with
// more banked than the joined stream has free; frames without a reservoir then bridge the seam
// until the joined stream has banked enough. They are encoded this many frames at a time.
constexpr int64_t kBridgeFrames = 48;

// The CRC-16 the information frame uses (polynomial 0x8005 reflected, starting at 0).
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t crc = uint16_t(b);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        table[b] = crc;
    }
    return table;
}();

uint16_t TagCrc(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t b : bytes)
        crc = uint16_t((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

} // namespace

void EncodeMp3Chunk(const Mp3EncoderConfig& config, Mp3CodedChunk& chunk, bool reservoir) {
    chunk.ok = false;
    chunk.frames.clear();
    const bool tag = chunk.tagged && reservoir;
    Lame lame = OpenLame(config, reservoir, [&](lame_t l) {
        lame_set_bWriteVbrTag(l, tag ? 1 : 0);
        return tag;
    });
    if (!lame) {
        chunk.failure = "LAME refused the settings of a chunk's encoder";
        return;
    }
    Mp3FrameSplitter splitter;
    bool split = true;
    auto take = [&](std::span<const uint8_t> bytes) {
        return split = splitter.Append(bytes, chunk.frames);
    };
    if (!FeedLame(lame.get(), config.channels, chunk.pcm, take) || !FlushLame(lame.get(), take) ||
        splitter.HasRemainder()) {
        chunk.failure =
            split ? "LAME failed to encode a chunk" : "a chunk's encoder made no Layer III stream";
        return;
    }
    const int64_t before = chunk.lead + (tag ? 1 : 0);
    if (int64_t(chunk.frames.size()) < before + std::max<int64_t>(chunk.keep, 1)) {
        chunk.failure = "a chunk's encoder gave fewer frames than its input holds";
        return;
    }
    if (tag) {
        chunk.tagFrame = std::move(chunk.frames.front());
        chunk.lameTag = LameTag(lame.get());
    }
    chunk.frames.erase(chunk.frames.begin(), chunk.frames.begin() + before);
    if (chunk.keep)
        chunk.frames.resize(size_t(chunk.keep));
    chunk.needs = Mp3ReservoirNeeds(chunk.frames);
    chunk.ok = true;
}

Mp3ChunkJoiner::Mp3ChunkJoiner(const Mp3EncoderConfig& config, size_t maxPieceBytes, bool tagged)
    : config_(config),
      spf_((config.outRate >= 32000 ? 1152 : 576) * int64_t(config.inRate) / config.outRate),
      maxPiece_(maxPieceBytes), tagged_(tagged) {}

bool Mp3ChunkJoiner::Fail(std::string why) {
    if (failure_.empty())
        failure_ = std::move(why);
    return false;
}

bool Mp3ChunkJoiner::Push(const Mp3Frame& frame, bool asCoded) {
    return packer_.Push(frame, asCoded) ||
           Fail("a frame's main data does not fit where the joined stream puts it");
}

bool Mp3ChunkJoiner::PushAsCoded(const Mp3Frame& frame) {
    return Push(frame, true);
}

bool Mp3ChunkJoiner::Join(Mp3CodedChunk chunk) {
    if (!failure_.empty())
        return false;
    if (!chunk.ok)
        return Fail(chunk.failure);
    const std::vector<Mp3Frame>& next = chunk.frames;
    // The chunk's own frames; the trail after them stays for the next joint.
    const size_t limit = chunk.keep ? size_t(chunk.keep - kChunkTrailFrames) : next.size();
    if (chunk.lead == 0) {
        // The stream's first chunk: its instance is the first instance.
        if (chunk.tagged && !Push(chunk.tagFrame, true))
            return false;
        for (size_t j = 0; j < limit; ++j)
            if (!Push(next[j], true))
                return false;
        tail_.assign(next.begin() + ptrdiff_t(limit), next.end());
        tailAsCoded_ = true;
        lameTag_ = std::move(chunk.lameTag);
        return true;
    }
    auto fits = [&](size_t j) { return j < next.size() && packer_.FreeBytes() >= chunk.needs[j]; };
    // The previous chunk goes on through its trail until the joint fits.
    const bool tailAsCoded = tailAsCoded_;
    tailAsCoded_ = false;
    size_t j = 0;
    for (size_t t = 0; j < limit && !fits(j) && t < tail_.size(); ++t, ++j)
        if (!Push(tail_[t], tailAsCoded))
            return false;
    const std::vector<Mp3Frame>* rest = &next;
    Mp3CodedChunk bridge;
    // The first `frames` frames from the seam without a reservoir; 0: the whole chunk.
    auto encodeBridge = [&](size_t frames) {
        bridge.lead = chunk.lead;
        bridge.keep = chunk.keep;
        const size_t samples =
            size_t((chunk.lead + int64_t(frames) + kChunkLookFrames) * spf_) * config_.channels;
        if (frames && samples < chunk.pcm.size()) {
            bridge.pcm.assign(chunk.pcm.begin(), chunk.pcm.begin() + ptrdiff_t(samples));
            bridge.keep = int64_t(frames);
        } else {
            bridge.pcm = chunk.pcm;
        }
        EncodeMp3Chunk(config_, bridge, /*reservoir=*/false);
        if (!bridge.ok)
            return Fail(bridge.failure);
        if (bridge.frames.size() > next.size())
            return Fail("a bridge over a seam is longer than its chunk");
        return true;
    };
    if (j < limit && !fits(j)) {
        if (!encodeBridge(j + kBridgeFrames))
            return false;
        for (; j < limit && !fits(j); ++j) {
            if (j >= bridge.frames.size() && !encodeBridge(0))
                return false;
            if (!Push(bridge.frames[j], false))
                return false;
        }
        if (!fits(j)) {
            if (bridge.frames.size() < next.size() && !encodeBridge(0))
                return false;
            rest = &bridge.frames;
        }
    }
    for (; j < limit; ++j)
        if (!Push((*rest)[j], false))
            return false;
    tail_.assign(rest->begin() + ptrdiff_t(limit), rest->end());
    return true;
}

bool Mp3ChunkJoiner::Take(bool all, std::vector<Mp3Piece>& pieces) {
    if (!failure_.empty())
        return false;
    std::vector<uint8_t> bytes;
    packer_.Take(bytes, all);
    const std::span<const uint8_t> laid(bytes);
    size_t at = 0;
    while (at < laid.size()) {
        Mp3Piece piece;
        size_t end = at;
        while (end < laid.size()) {
            auto h = ParseMp3Header(laid.subspan(end));
            if (!h || (end > at && end + h->frameBytes - at > maxPiece_))
                break;
            const auto frame = laid.subspan(end, h->frameBytes);
            if (!tagged_ || takenBytes_ > 0) { // the information frame holds no audio
                if (tagged_) {                 // its totals and its seek table
                    framePositions_.push_back(
                        uint32_t(std::min<uint64_t>(takenBytes_, UINT32_MAX)));
                    musicCrc_ = TagCrc(frame, musicCrc_);
                }
                ++piece.frames;
            }
            takenBytes_ += h->frameBytes;
            end += h->frameBytes;
        }
        if (end == at)
            return Fail("a joined frame has no valid header");
        piece.bytes.assign(laid.begin() + ptrdiff_t(at), laid.begin() + ptrdiff_t(end));
        pieces.push_back(std::move(piece));
        at = end;
    }
    return true;
}

// LAME's information frame for a stream other than the one its instance coded: the totals it
// holds are set to the stream's. After the frame's side information:
//   0 "Info" or "Xing"  4 flags  8 frames (audio, big-endian)  12 bytes (the whole stream)
//   16 seek table (100 bytes: byte position / stream size * 256 at each percent)
//   120 LAME extension: 141 delay (12 bits) and padding (12 bits), 148 music length (bytes),
//   152 CRC-16 of the audio frames, 154 CRC-16 of every byte of the frame before it (from the
//   frame's header on: 190 bytes for MPEG-1 stereo, fewer for the shorter side information)
std::vector<uint8_t> Mp3ChunkJoiner::InfoFrame(int64_t samples) const {
    std::vector<uint8_t> frame = lameTag_;
    auto h = ParseMp3Header(frame);
    if (!h || frame.size() < h->headBytes + 156u)
        return {};
    uint8_t* t = frame.data() + h->headBytes;
    if (std::memcmp(t, "Info", 4) != 0 && std::memcmp(t, "Xing", 4) != 0)
        return {};
    auto put32 = [](uint8_t* at, uint64_t v) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(v >> (24 - 8 * i));
    };
    const uint64_t frames = framePositions_.size(), bytes = takenBytes_;
    put32(t + 8, frames);
    put32(t + 12, bytes);
    for (int i = 0; i < 100; ++i) {
        const uint64_t at = frames ? framePositions_[size_t(uint64_t(i) * frames / 100)] : 0;
        t[16 + i] = uint8_t(std::min<uint64_t>(255, bytes ? at * 256 / bytes : 0));
    }
    const int64_t delay = (t[141] << 4) | (t[142] >> 4);
    const int64_t padding = std::clamp<int64_t>(int64_t(frames) * spf_ - delay - samples, 0, 4095);
    t[142] = uint8_t((t[142] & 0xF0) | (padding >> 8));
    t[143] = uint8_t(padding);
    put32(t + 148, bytes);
    t[152] = uint8_t(musicCrc_ >> 8);
    t[153] = uint8_t(musicCrc_);
    const uint16_t tagCrc = TagCrc(std::span<const uint8_t>(frame).first(h->headBytes + 154u), 0);
    t[154] = uint8_t(tagCrc >> 8);
    t[155] = uint8_t(tagCrc);
    return frame;
}
