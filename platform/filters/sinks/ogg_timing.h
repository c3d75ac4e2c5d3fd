#pragma once

#include <cstdint>
#include <span>

struct AVCodecParameters;
struct AVVorbisParseContext;

// Ogg keeps a stream's time as sample counts (granule positions), which a reader checks against
// the packets' own lengths, and ends a stream at its last page's granule. The end's padding (a
// packet's discard, as Matroska's DiscardPadding gives it) comes off the last packet's length,
// so that granule ends the stream where the source does. A stream copied from a container that
// stamps coarser units than a sample (WebM and most Matroska files stamp milliseconds) is laid
// out again on its samples: each packet starts where the one before ended and lasts what its
// frames decode to. Either way the stream starts where an Ogg stream does: the first Opus packet
// at minus its pre-skip, the first Vorbis packet at zero. Opus and Vorbis; any other stream keeps
// its stamps. Used on one thread at a time.
class OggTiming {
public:
    OggTiming() = default;
    ~OggTiming();
    OggTiming(const OggTiming&) = delete;
    OggTiming& operator=(const OggTiming&) = delete;

    // For a stream of these parameters (a new stream: the count starts again), whose stamps are
    // to be laid out again on its samples (`restamp`) or kept.
    void Start(const AVCodecParameters& par, bool restamp);

    // A packet's start and length in samples (the muxer's time base, 1 / rate), as rescaled from
    // the source's stamps, are replaced with the exact ones; `discard` is the padding at the
    // packet's end. The stream starts at zero (an Opus stream's pre-skip before it), as a file of
    // its own does.
    void Place(std::span<const uint8_t> packet, uint32_t discard, int64_t* pts, int64_t* duration);

private:
    // The samples a packet decodes to, or -1 when its header does not say.
    int64_t Samples(std::span<const uint8_t> packet);

    enum class Codec { None, Opus, Vorbis } codec_ = Codec::None;
    bool restamp_ = false;
    AVVorbisParseContext* vorbis_ = nullptr;
    int64_t next_ = 0;        // where the next packet starts (the first: where Ogg starts)
    int64_t shift_ = 0;       // kept stamps: what moves them to where Ogg starts
    bool shiftKnown_ = false; // kept stamps: the first packet has come
};

// The samples (at 48 kHz) of an Opus packet, from its table of contents (RFC 6716, 3.1); -1 for a
// packet that is empty or malformed.
int64_t OpusPacketSamples(std::span<const uint8_t> packet);
