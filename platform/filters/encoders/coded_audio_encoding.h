#pragma once

// One libavcodec audio encoder over integer PCM, for the encoders whose packets a container
// muxer lays out (Opus in Ogg, AAC in MP4): samples in as they come, packets out in order with
// their times in samples, counted from the source's first sample (priming before zero).
//
// `leadIn` samples of silence go ahead of the source's first sample; the packets' times leave
// them out as they leave out the encoder's own priming, so a container that states the start
// (an edit list, a pre-skip) skips both. Used on one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

struct AVCodecParameters;

struct CodedAudioConfig {
    std::string codec; // libavcodec's encoder name ("libopus", "aac")
    uint32_t rate = 48000;
    uint16_t channels = 2;
    uint16_t bits = 16; // of the PCM given: 16, or 24 packed in 3 bytes
    int64_t bitRate = 128000;
    uint32_t leadIn = 0;
};

class CodedAudioEncoding {
public:
    // One packet: its bytes, its start and its length in samples at the encoder's rate, and the
    // samples at the end of its decode that are the encoder's padding, not the source's (the
    // last packet's, where the encoder says so).
    using Emit = std::function<HRESULT(std::span<const uint8_t> packet, int64_t pts,
                                       int64_t duration, uint32_t discard)>;

    CodedAudioEncoding(const CodedAudioConfig& config, Emit emit);
    ~CodedAudioEncoding();
    CodedAudioEncoding(const CodedAudioEncoding&) = delete;
    CodedAudioEncoding& operator=(const CodedAudioEncoding&) = delete;

    // False when the encoder refuses the configuration.
    bool Open();
    // The stream's codec parameters (extradata, priming) as a muxer takes them; after Open.
    bool CopyParameters(AVCodecParameters* par) const;
    // Samples the encoder primes with (before the source's first one).
    int64_t Priming() const;
    // Interleaved PCM; a partial sample frame waits for the next call.
    HRESULT Encode(std::span<const uint8_t> pcm);
    // Codes what is held and drains the encoder.
    HRESULT Finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};
