#pragma once

// A FLAC frame that an encoder coded under another frame number, rewritten as the frame that
// number's place in the stream holds.
//
// A frame's bytes follow from its samples, the format and the level, and from its number: the
// header carries the number (coded in 1 to 6 bytes) and both CRCs cover it. The number's length
// also decides one choice of libavcodec's encoder: a frame whose coding comes to more than
// MaxFlacFrameBytes is written verbatim instead. So a frame coded under a number of fewer bytes
// than its own may be over that bound once it carries its own number; one encoder counting the
// whole stream would have written it verbatim, and so it is rewritten verbatim here.
//
// A frame, from its first byte:
//   0  sync 0xFFF8 (14 bits of sync, a reserved 0, fixed block size)
//   2  block size code (4 bits), sample rate code (4)
//   3  channel assignment (4: 0-7 independent channels, 8 left/side, 9 side/right, 10 mid/side),
//      sample size code (3), reserved 0 (1)
//   4  the frame number, coded as UTF-8 codes a character (1 to 6 bytes)
//      then 1 or 2 bytes of block size for codes 6 and 7, 1 or 2 of rate for codes 12 to 14,
//      then the CRC-8 of the header
//   then one subframe a channel, bit-packed: a 0 bit, its type (6 bits: 0 constant, 1 verbatim,
//   8-12 fixed, 32-63 LPC), a flag for wasted bits (their count follows in unary); zero bits to
//   the byte; the CRC-16 of all before it (2 bytes).

#include <cstdint>
#include <span>
#include <vector>

#include "platform/filters/encoders/flac_chunk_encoder.h"

// The largest frame libavcodec's encoder writes for `samples` per channel: the verbatim frame
// under the longest header (16 bytes), a side channel's extra bit counted for two channels.
uint32_t MaxFlacFrameBytes(uint32_t samples, uint16_t channels, uint16_t bits);

// Appends `frame`, coded by libavcodec's encoder from `pcm` (its samples, interleaved in the
// format's layout) under any number whose code is no longer than `number`'s, as frame `number`:
// the header's number and CRC-8 written again, the CRC-16 updated for the header alone, or the
// verbatim form where the longer header puts the frame over MaxFlacFrameBytes. False, with `out`
// as it was, when `frame` is no such frame.
bool PlaceFlacFrame(std::span<const uint8_t> frame, uint32_t number, const FlacStreamFormat& format,
                    std::span<const uint8_t> pcm, std::vector<uint8_t>& out);

// `frame` as frame `number`: the header's number and both CRCs written again. False when `frame`
// is no fixed-block-size frame.
bool RenumberFlacFrame(std::vector<uint8_t>& frame, uint32_t number);

// `frame` (coded from `pcm`) in its verbatim form, as libavcodec's encoder writes it when the
// coding does not pay: the same header and channel assignment, each channel's wasted low bits
// left out, constant channels as constants. False when `frame` is no frame of that format.
bool VerbatimFlacFrame(std::vector<uint8_t>& frame, const FlacStreamFormat& format,
                       std::span<const uint8_t> pcm);
