#pragma once

// MPEG audio Layer III frames taken apart and laid out again, for joining streams that separate
// encoder instances made.
//
// A Layer III frame is a 4-byte header, a CRC-16 when the protection bit is clear, the side
// information, then payload bytes up to the frame's size. The main data of a frame (scale factors
// and Huffman code of every granule and channel, sum of part2_3_length bits) need not lie in its
// own payload: it begins main_data_begin bytes before the payload, in the unused payload of
// earlier frames (the bit reservoir), and ends within the frame's own payload.
//
//   header bits   31-21 sync  20-19 version (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5)  18-17 layer (1 = III)
//                 16 no CRC  15-12 bit rate  11-10 rate  9 padding  7-6 mode (3 = mono)
//   side info     MPEG-1: 17 bytes mono, 32 stereo; main_data_begin 9 bits (at most 511),
//                         two granules
//                 MPEG-2/2.5: 9 bytes mono, 17 stereo; main_data_begin 8 bits (at most 255),
//                         one granule
//   frame bytes   MPEG-1: 144000 * kbps / rate + padding; MPEG-2/2.5: 72000 * kbps / rate + padding

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

struct Mp3FrameHeader {
    bool mpeg1 = true;
    uint32_t rate = 0;
    uint32_t kbps = 0;
    uint16_t channels = 2;
    uint32_t frameBytes = 0; // the whole frame
    uint32_t headBytes = 0;  // header, CRC and side information
    bool crc = false;
    uint32_t maxBackBytes() const { return mpeg1 ? 511 : 255; }
};

// The header at the start of `bytes`, or nullopt when it is no Layer III header.
std::optional<Mp3FrameHeader> ParseMp3Header(std::span<const uint8_t> bytes);

// One frame with its main data gathered out of the reservoir.
struct Mp3Frame {
    std::vector<uint8_t> head;    // header, CRC and side information
    std::vector<uint8_t> main;    // the main data, whole bytes (the last byte's spare bits kept)
    std::vector<uint8_t> payload; // the payload bytes as coded
    uint32_t mainDataBegin = 0;   // as coded
    uint32_t frameBytes = 0;
    uint32_t payloadBytes() const { return frameBytes - uint32_t(head.size()); }
};

// Cuts a stream, given in pieces of any size, into frames. A frame comes out once all its bytes
// have arrived. Fails on bytes that are not a frame or main data outside what came before.
class Mp3FrameSplitter {
public:
    bool Append(std::span<const uint8_t> bytes, std::vector<Mp3Frame>& frames);
    // Whether bytes of an incomplete frame are left.
    bool HasRemainder() const { return !buffer_.empty(); }

private:
    std::vector<uint8_t> buffer_;  // bytes of the incomplete frame
    std::vector<uint8_t> payload_; // the last payload bytes of complete frames (the reservoir)
};

// For frames[j..] to fit after a joint, the least free reservoir bytes the joint must leave
// (each entry no more than the frames' own layout had there). Entry j of the result is for
// frames[j]; the frames are laid out as Mp3FramePacker does.
std::vector<uint32_t> Mp3ReservoirNeeds(std::span<const Mp3Frame> frames);

// Lays frames out one after another, each frame's main data as early as the reservoir allows,
// and rewrites main_data_begin (and the CRC) to match. Unused payload bytes are zero.
class Mp3FramePacker {
public:
    // Reservoir bytes the next frame may borrow.
    uint32_t FreeBytes() const;
    // Appends one frame; false, with nothing changed, when its main data does not fit.
    // `asCoded`: where the frames before it are those its encoder made them, it keeps its own
    // main_data_begin and payload bytes, so a stream of one encoder comes out byte for byte.
    bool Push(const Mp3Frame& frame, bool asCoded = false);
    // Appends to `out` the frames no later frame can write into (all when `all`); returns how
    // many frames it appended.
    int64_t Take(std::vector<uint8_t>& out, bool all);

private:
    struct Placed {
        std::vector<uint8_t> bytes;
        uint64_t payloadStart; // in payload coordinates: every frame's payload end to end
        uint32_t headBytes;
    };
    void WriteMain(uint64_t at, std::span<const uint8_t> main);

    std::deque<Placed> placed_;
    uint64_t payloadEnd_ = 0; // end of the last frame's payload
    uint64_t dataEnd_ = 0;    // end of the last frame's main data
    uint32_t maxBack_ = 511;
};
