/*
 * Converts wave formats between struct fields and little-endian byte blocks, and wraps such blocks
 * in audio media types. Readers go through ParseWaveFormat first, then check the block's length
 * themselves before touching bytes past the fixed fields. Builders end in WaveFormatBytes, which
 * lays out the 18 fixed bytes and appends the extra ones. The functions share no state, so they
 * can be called in any order.
 */
#include "platform/dshow/wave_format.h"

#include <algorithm>
#include <iterator>

#include "platform/dshow/uuids.h"

std::optional<WAVEFORMATEX> ParseWaveFormat(std::span<const uint8_t> block) {
    if (block.size() < 16)
        return std::nullopt;
    const uint8_t* p = block.data();
    WAVEFORMATEX w{};
    w.wFormatTag = GetLe16(p);
    w.nChannels = GetLe16(p + 2);
    w.nSamplesPerSec = GetLe32(p + 4);
    w.nAvgBytesPerSec = GetLe32(p + 8);
    w.nBlockAlign = GetLe16(p + 12);
    w.wBitsPerSample = GetLe16(p + 14);
    // The stored count is not compared with the block's real length, so code that reads extra
    // bytes must check block.size() as well.
    w.cbSize = block.size() >= kWaveFormatExBytes ? GetLe16(p + 16) : 0;
    return w;
}

std::optional<WAVEFORMATEX> WaveFormatOf(const AM_MEDIA_TYPE& mt) {
    // Other format types lay out pbFormat differently, so the bytes are read only after the format
    // type matches.
    if (!(mt.formattype == FORMAT_WaveFormatEx) || !mt.pbFormat)
        return std::nullopt;
    return ParseWaveFormat({mt.pbFormat, mt.cbFormat});
}

std::vector<uint8_t> WaveFormatBytes(const WAVEFORMATEX& wfx, std::span<const uint8_t> extra) {
    std::vector<uint8_t> out(kWaveFormatExBytes + extra.size());
    uint8_t* p = out.data();
    PutLe16(p, wfx.wFormatTag);
    PutLe16(p + 2, wfx.nChannels);
    PutLe32(p + 4, wfx.nSamplesPerSec);
    PutLe32(p + 8, wfx.nAvgBytesPerSec);
    PutLe16(p + 12, wfx.nBlockAlign);
    PutLe16(p + 14, wfx.wBitsPerSample);
    // The count comes from `extra`, and wfx.cbSize is ignored, so callers need not keep that field
    // in step.
    PutLe16(p + 16, static_cast<uint16_t>(extra.size()));
    std::copy(extra.begin(), extra.end(), out.begin() + kWaveFormatExBytes);
    return out;
}

std::vector<uint8_t> ExtensibleWaveFormatBytes(uint16_t sampleTag, uint32_t rate, uint16_t bits,
                                               uint16_t validBits, uint16_t channels,
                                               uint32_t channelMask) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    // Bits round up to whole bytes: 2 channels of 20 bits take 2 * ((20 + 7) / 8) = 6 bytes.
    // validBits plays no part in the size.
    w.nBlockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    const GUID sub = AudioSubtype(sampleTag);
    // 2 bytes of valid bits, 4 of mask and 16 of GUID; offset 6 here is offset 24 of the finished
    // block.
    uint8_t extra[22];
    PutLe16(extra, validBits);
    PutLe32(extra + 2, channelMask);
    PutLe32(extra + 6, sub.Data1);
    PutLe16(extra + 10, sub.Data2);
    PutLe16(extra + 12, sub.Data3);
    std::copy(std::begin(sub.Data4), std::end(sub.Data4), extra + 14);
    return WaveFormatBytes(w, extra);
}

uint16_t SampleTagOf(std::span<const uint8_t> block) {
    auto wfx = ParseWaveFormat(block);
    if (!wfx)
        return 0;
    if (wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return wfx->wFormatTag;
    if (block.size() < kWaveFormatExtensibleBytes || wfx->cbSize < 22)
        return 0;
    const uint8_t* sub = block.data() + 24;
    const uint32_t tag = GetLe32(sub);
    // Tag 0 supplies the fixed part of the GUID to compare with. The range check on `tag` keeps
    // the cast below from dropping high bits: 0x00010001 would otherwise pass as 1, PCM.
    const GUID base = AudioSubtype(0);
    const bool ofTagForm = tag <= 0xFFFF && GetLe16(sub + 4) == base.Data2 &&
                           GetLe16(sub + 6) == base.Data3 &&
                           std::equal(std::begin(base.Data4), std::end(base.Data4), sub + 8);
    return ofTagForm ? static_cast<uint16_t>(tag) : 0;
}

uint32_t ChannelMaskOf(std::span<const uint8_t> block) {
    auto wfx = ParseWaveFormat(block);
    // The mask ends at byte 24, so a block cut off inside the sub format still yields its mask,
    // though SampleTagOf gives 0 for it.
    if (!wfx || wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE || block.size() < 24 || wfx->cbSize < 6)
        return 0;
    return GetLe32(block.data() + 20);
}

std::vector<uint8_t> Mp3WaveFormatBytes(const MPEGLAYER3WAVEFORMAT& mp3) {
    uint8_t extra[12];
    PutLe16(extra, mp3.wID);
    PutLe32(extra + 2, mp3.fdwFlags);
    PutLe16(extra + 6, mp3.nBlockSize);
    PutLe16(extra + 8, mp3.nFramesPerBlock);
    PutLe16(extra + 10, mp3.nCodecDelay);
    return WaveFormatBytes(mp3.wfx, extra);
}

std::optional<MPEGLAYER3WAVEFORMAT> ParseMp3WaveFormat(std::span<const uint8_t> block) {
    auto wfx = ParseWaveFormat(block);
    // Only the length is tested, not the tag or cbSize; the caller decides from the tag that the
    // block is MP3.
    if (!wfx || block.size() < kMpegLayer3WaveFormatBytes)
        return std::nullopt;
    const uint8_t* p = block.data() + kWaveFormatExBytes;
    MPEGLAYER3WAVEFORMAT m{};
    m.wfx = *wfx;
    m.wID = GetLe16(p);
    m.fdwFlags = GetLe32(p + 2);
    m.nBlockSize = GetLe16(p + 6);
    m.nFramesPerBlock = GetLe16(p + 8);
    m.nCodecDelay = GetLe16(p + 10);
    return m;
}

MediaType MakeAudioMediaType(std::span<const uint8_t> formatBlock) {
    MediaType mt;
    AM_MEDIA_TYPE& raw = mt.Raw();
    raw.majortype = MEDIATYPE_Audio;
    raw.formattype = FORMAT_WaveFormatEx;
    auto wfx = ParseWaveFormat(formatBlock);
    // Extensible PCM therefore gets the same sub type and fixed sample size as plain PCM, while
    // its block stays extensible. An unreadable block gives tag 0 and still returns a type.
    uint16_t tag = wfx ? SampleTagOf(formatBlock) : 0;
    raw.subtype = tag == WAVE_FORMAT_DOLBY_AC3 ? MEDIASUBTYPE_DOLBY_AC3 : AudioSubtype(tag);
    raw.bFixedSizeSamples = tag == WAVE_FORMAT_PCM;
    raw.lSampleSize = (tag == WAVE_FORMAT_PCM && wfx) ? wfx->nBlockAlign : 0;
    mt.SetFormat(formatBlock);
    return mt;
}

WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    // For 44100 Hz, 16 bits and 2 channels: alignment 4, rate 176400 bytes per second.
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.cbSize = 0;
    return w;
}

MediaType MakePcmMediaType(uint32_t rate, uint16_t bits, uint16_t channels) {
    return MakeAudioMediaType(WaveFormatBytes(MakePcmFormat(rate, bits, channels)));
}
