#include "platform/filters/sinks/ogg_timing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
}

#include <algorithm>

OggTiming::~OggTiming() {
    av_vorbis_parse_free(&vorbis_);
}

void OggTiming::Start(const AVCodecParameters& par, bool restamp) {
    av_vorbis_parse_free(&vorbis_);
    codec_ = Codec::None;
    restamp_ = restamp;
    next_ = 0;
    shift_ = 0;
    shiftKnown_ = false;
    if (par.codec_id == AV_CODEC_ID_OPUS) {
        codec_ = Codec::Opus;
        next_ = -int64_t{par.initial_padding};
    } else if (par.codec_id == AV_CODEC_ID_VORBIS && par.extradata) {
        vorbis_ = av_vorbis_parse_init(par.extradata, par.extradata_size);
        if (vorbis_)
            codec_ = Codec::Vorbis;
    }
}

int64_t OggTiming::Samples(std::span<const uint8_t> packet) {
    switch (codec_) {
    case Codec::Opus:
        return OpusPacketSamples(packet);
    case Codec::Vorbis: {
        const int n =
            packet.empty() ? -1 : av_vorbis_parse_frame(vorbis_, packet.data(), int(packet.size()));
        return n < 0 ? -1 : n;
    }
    case Codec::None:
        return -1;
    }
    return -1;
}

void OggTiming::Place(std::span<const uint8_t> packet, uint32_t discard, int64_t* pts,
                      int64_t* duration) {
    if (codec_ == Codec::None)
        return;
    const int64_t samples = Samples(packet);
    if (!restamp_) {
        // The stamps stand, moved so that the stream starts where an Ogg stream does. A length
        // is the packet's own less the padding: some writers give it so already, some not.
        if (!shiftKnown_) {
            shift_ = next_ - *pts;
            shiftKnown_ = true;
        }
        *pts += shift_;
        if (samples >= 0 && discard > 0)
            *duration = samples - std::min<int64_t>(discard, samples);
        return;
    }
    if (samples < 0)
        return; // not a packet this knows: its own stamps stand
    *pts = next_;
    *duration = samples - std::min<int64_t>(discard, samples);
    next_ += samples;
}

int64_t OpusPacketSamples(std::span<const uint8_t> packet) {
    if (packet.empty())
        return -1;
    const uint8_t toc = packet[0];
    const int config = toc >> 3;
    // Frame lengths in samples at 48 kHz: SILK 10, 20, 40, 60 ms; hybrid 10, 20 ms; CELT 2.5, 5,
    // 10, 20 ms.
    static constexpr int kSilk[] = {480, 960, 1920, 2880};
    static constexpr int kHybrid[] = {480, 960};
    static constexpr int kCelt[] = {120, 240, 480, 960};
    const int frame = config < 12   ? kSilk[config % 4]
                      : config < 16 ? kHybrid[config % 2]
                                    : kCelt[config % 4];
    int frames = 0;
    switch (toc & 3) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (packet.size() < 2)
            return -1;
        frames = packet[1] & 0x3F;
        break;
    }
    const int64_t samples = int64_t(frames) * frame;
    return frames == 0 || samples > 5760 ? -1 : samples; // a packet holds at most 120 ms
}
