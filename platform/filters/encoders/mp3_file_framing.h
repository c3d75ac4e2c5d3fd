#pragma once

#include <lame/lame.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

// What a plain MP3 file holds around the encoder's frames, so that players show the exact
// length and decoders give back exactly the samples encoded: the tags (ID3v2) ahead of the
// audio, and LAME's information frame (Xing/Info with the LAME extension: encoder delay,
// padding, length) as the first frame, written back once the stream is whole. A stream that
// goes into a container of its own (the RIFF form) gets neither.
class Mp3FileFraming {
public:
    // Before lame_init_params. When `downstream` writes a plain file it can write back to (it
    // answers IStream), LAME reserves the information frame and `head` goes ahead of it;
    // otherwise nothing changes. Returns whether the file is framed.
    bool Prepare(IPin* downstream, lame_t lame, std::vector<uint8_t> head);
    bool Framed() const { return stream_ != nullptr; }
    // The bytes to deliver ahead of the encoder's first frame; empty when there are none.
    std::span<const uint8_t> Head() const { return head_; }
    // After the last frame was delivered: writes the final information frame over the one LAME
    // reserved. S_OK when the file is not framed, or `frame` is empty (LAME reserved none: its
    // frames at a low bit rate are too small to hold one).
    HRESULT Finish(std::span<const uint8_t> frame);
    void Reset();

private:
    ComPtr<IStream> stream_;
    std::vector<uint8_t> head_;
};
