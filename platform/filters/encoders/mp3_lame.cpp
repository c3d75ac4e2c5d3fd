#include "platform/filters/encoders/mp3_lame.h"

#include <algorithm>

namespace {

constexpr int kFeedFrames = 8192; // PCM frames per LAME call
constexpr int kFeedOutBytes = kFeedFrames * 5 / 4 + 7200;

// Whether LAME keeps the information frame it was asked for: it leaves it out where a frame
// cannot hold the header, the side information and the 156 bytes of the tag.
bool LameTagFits(const Mp3EncoderConfig& c) {
    const bool mpeg1 = c.outRate >= 32000;
    const uint32_t frameBytes = (mpeg1 ? 144000 : 72000) * c.kbps / c.outRate;
    const uint32_t side = mpeg1 ? (c.channels == 1 ? 17 : 32) : (c.channels == 1 ? 9 : 17);
    return frameBytes >= 4 + side + 156;
}

} // namespace

Lame OpenLame(const Mp3EncoderConfig& c, bool reservoir, const std::function<bool(lame_t)>& prepare,
              bool* tagged) {
    Lame l(lame_init());
    if (!l)
        return nullptr;
    lame_set_in_samplerate(l.get(), int(c.inRate));
    lame_set_out_samplerate(l.get(), int(c.outRate));
    lame_set_num_channels(l.get(), c.channels);
    lame_set_mode(l.get(), c.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(l.get(), vbr_off);
    lame_set_brate(l.get(), int(c.kbps));
    // A plain CBR stream: no Xing/LAME information frame ahead of the audio, unless asked.
    lame_set_bWriteVbrTag(l.get(), 0);
    if (!reservoir)
        lame_set_disable_reservoir(l.get(), 1);
    const bool asked = prepare && prepare(l.get());
    if (tagged)
        *tagged = asked && LameTagFits(c);
    if (lame_init_params(l.get()) < 0)
        return nullptr;
    return l;
}

bool FeedLame(lame_t l, uint16_t channels, std::span<const int16_t> pcm, const LameBytes& coded) {
    std::vector<unsigned char> out(kFeedOutBytes);
    std::vector<short> in;
    const size_t frames = pcm.size() / channels;
    for (size_t done = 0; done < frames;) {
        const int n = int(std::min<size_t>(frames - done, kFeedFrames));
        in.assign(pcm.begin() + ptrdiff_t(done * channels),
                  pcm.begin() + ptrdiff_t((done + size_t(n)) * channels));
        const int bytes =
            channels == 2
                ? lame_encode_buffer_interleaved(l, in.data(), n, out.data(), int(out.size()))
                : lame_encode_buffer(l, in.data(), in.data(), n, out.data(), int(out.size()));
        if (bytes < 0 || !coded(std::span<const uint8_t>(out.data(), size_t(bytes))))
            return false;
        done += size_t(n);
    }
    return true;
}

bool FlushLame(lame_t l, const LameBytes& coded) {
    std::vector<unsigned char> out(kFeedOutBytes);
    const int bytes = lame_encode_flush(l, out.data(), int(out.size()));
    return bytes >= 0 && coded(std::span<const uint8_t>(out.data(), size_t(bytes)));
}

std::vector<uint8_t> LameTag(lame_t l) {
    std::vector<uint8_t> frame(2880); // the largest MPEG audio frame
    const size_t bytes = l ? lame_get_lametag_frame(l, frame.data(), frame.size()) : 0;
    frame.resize(bytes <= frame.size() ? bytes : 0);
    return frame;
}
