/*
 * Translates between libavcodec's stream parameters and DirectShow audio media types, in both
 * directions. AudioMediaTypeFromCodec writes a format block and picks a sub type, then reads its
 * own result back through CodecIdFromMediaType to see whether the tag names the right codec.
 * CodecParametersFromMediaType uses the same lookup to rebuild parameters, so a change to how
 * codecs are named must be made on both sides. ExtensiblePcmMediaType stands apart and only
 * describes PCM.
 */
#include "platform/filters/common/codec_mapping.h"

#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace {
// Written to the format block when a codec has no RIFF tag. Reading it back yields no codec, so
// the sub type has to carry the id.
constexpr uint16_t kNoTag = 0xFFFF;
// Data2 and Data3 mark the private codec sub types.
constexpr uint16_t kCodecMarkA = 0x4646; // "FF"
constexpr uint16_t kCodecMarkB = 0x4443; // "CD"

const AVCodecTag* const* RiffAudioTags() {
    // The libavformat lookups take a list of tag tables that ends in a null pointer.
    static const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    return tags;
}

int PcmCodecForBits(uint16_t bits) {
    switch (bits) {
    case 8:
        return AV_CODEC_ID_PCM_U8;
    case 24:
        return AV_CODEC_ID_PCM_S24LE;
    case 32:
        return AV_CODEC_ID_PCM_S32LE;
    default:
        return AV_CODEC_ID_PCM_S16LE;
    }
}
} // namespace

GUID CodecSubtype(int codecId) {
    // Only the first three fields are replaced, so the tail stays that of the ordinary wave sub
    // types and the two marks alone tell a private one apart.
    GUID g = MEDIASUBTYPE_PCM;
    g.Data1 = static_cast<uint32_t>(codecId);
    g.Data2 = kCodecMarkA;
    g.Data3 = kCodecMarkB;
    return g;
}

MediaType AudioMediaTypeFromCodec(const AVCodecParameters& par) {
    unsigned tag = av_codec_get_tag(RiffAudioTags(), par.codec_id);
    WAVEFORMATEX w{};
    w.wFormatTag = tag ? static_cast<uint16_t>(tag) : kNoTag;
    w.nChannels = static_cast<uint16_t>(par.ch_layout.nb_channels);
    w.nSamplesPerSec = static_cast<uint32_t>(par.sample_rate);
    w.wBitsPerSample = static_cast<uint16_t>(par.bits_per_coded_sample);
    w.nBlockAlign = static_cast<uint16_t>(par.block_align);
    if (tag == WAVE_FORMAT_PCM) {
        // PCM block align is computed from whole bytes per sample, not taken from the stream:
        // 24-bit stereo gives 2 * 3 = 6, and at 48,000 Hz 288,000 bytes per second.
        w.nBlockAlign = static_cast<uint16_t>(w.nChannels * ((w.wBitsPerSample + 7) / 8));
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    } else {
        w.nAvgBytesPerSec = static_cast<uint32_t>(par.bit_rate / 8);
    }
    std::span<const uint8_t> extra;
    if (par.extradata && par.extradata_size > 0)
        extra = {par.extradata, static_cast<size_t>(par.extradata_size)};
    MediaType mt = MakeAudioMediaType(WaveFormatBytes(w, extra));
    // A tag that names another codec first (E-AC-3 shares AC-3's) would be read back as that
    // one: such a codec is named by its own sub type. PCM tags name their codec by bit depth.
    if (!tag || (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT &&
                 CodecIdFromMediaType(mt.Raw()) != par.codec_id))
        mt->subtype = CodecSubtype(par.codec_id);
    return mt;
}

std::optional<MediaType> ExtensiblePcmMediaType(const AVCodecParameters& par) {
    uint16_t tag = 0;
    switch (par.codec_id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
        tag = WAVE_FORMAT_PCM;
        break;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        tag = WAVE_FORMAT_IEEE_FLOAT;
        break;
    default:
        return std::nullopt;
    }
    const int channels = par.ch_layout.nb_channels;
    const int bits = av_get_bits_per_sample(par.codec_id);
    // Mono or stereo up to 16 bits is fully described by the plain form. Six channels at 16 bits,
    // or stereo at 24, pass on. The upper bound keeps the count within the block's 16-bit field.
    if (channels <= 0 || channels > 0xFFFF || bits <= 0 || (channels <= 2 && bits <= 16))
        return std::nullopt;
    // The union holds a speaker mask only in native order; for other orders 0 leaves the speakers
    // unnamed.
    const uint64_t mask =
        par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par.ch_layout.u.mask : uint64_t{0};
    // Speakers past the 18 the format names have no bit there: such a layout goes without.
    const uint32_t speakers = mask >> 18 ? 0u : uint32_t(mask);
    // The container size and the meaningful bits may differ: 24-bit audio held in 32-bit samples
    // gives bits 32 and valid 24. An unset or larger raw depth falls back to the container size.
    const int valid = par.bits_per_raw_sample > 0 && par.bits_per_raw_sample < bits
                          ? par.bits_per_raw_sample
                          : bits;
    return MakeAudioMediaType(ExtensibleWaveFormatBytes(tag, uint32_t(par.sample_rate),
                                                        uint16_t(bits), uint16_t(valid),
                                                        uint16_t(channels), speakers));
}

int CodecIdFromMediaType(const AM_MEDIA_TYPE& mt) {
    const GUID& sub = mt.subtype;
    // Tested before the format block, whose tag may be missing or belong to another codec.
    if (sub.Data2 == kCodecMarkA && sub.Data3 == kCodecMarkB)
        return static_cast<int>(sub.Data1);
    auto wfx = WaveFormatOf(mt);
    uint16_t tag = 0;
    if (sub == MEDIASUBTYPE_DOLBY_AC3)
        tag = WAVE_FORMAT_DOLBY_AC3;
    else if (wfx)
        tag = SampleTagOf({mt.pbFormat, mt.cbFormat});
    if (tag == 0 || tag == kNoTag)
        return AV_CODEC_ID_NONE;
    if (tag == WAVE_FORMAT_PCM)
        return PcmCodecForBits(wfx ? wfx->wBitsPerSample : 16);
    if (tag == WAVE_FORMAT_IEEE_FLOAT)
        return wfx && wfx->wBitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    return av_codec_get_id(RiffAudioTags(), tag);
}

bool CodecParametersFromMediaType(const AM_MEDIA_TYPE& mt, AVCodecParameters& par) {
    int id = CodecIdFromMediaType(mt);
    auto wfx = WaveFormatOf(mt);
    if (id == AV_CODEC_ID_NONE || !wfx)
        return false;
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = static_cast<AVCodecID>(id);
    par.codec_tag = wfx->wFormatTag;
    par.sample_rate = static_cast<int>(wfx->nSamplesPerSec);
    // Releases what the old layout may own before it is overwritten. The new one is the default
    // for the channel count, as a speaker mask in the block is not consulted.
    av_channel_layout_uninit(&par.ch_layout);
    av_channel_layout_default(&par.ch_layout, wfx->nChannels);
    par.block_align = wfx->nBlockAlign;
    par.bits_per_coded_sample = wfx->wBitsPerSample;
    par.bit_rate = int64_t{wfx->nAvgBytesPerSec} * 8;
    // Frees any earlier extradata and nulls the pointer, so a failed allocation below leaves the
    // parameters consistent, with no data and size 0.
    av_freep(&par.extradata);
    par.extradata_size = 0;
    size_t extra = mt.cbFormat > kWaveFormatExBytes ? mt.cbFormat - kWaveFormatExBytes : 0;
    if (extra > 0) {
        // libavcodec's readers may run past the end of extradata, so zeroed padding follows it.
        // The padding is not counted in extradata_size.
        par.extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par.extradata)
            return false;
        std::memcpy(par.extradata, mt.pbFormat + kWaveFormatExBytes, extra);
        par.extradata_size = static_cast<int>(extra);
    }
    return true;
}
