#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com/little_endian.h"
#include "platform/dshow/media_type.h"

// Wave format tags.
inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint16_t WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO1 = 0x0160;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO2 = 0x0161;
inline constexpr uint16_t WAVE_FORMAT_WMAUDIO3 = 0x0162;
inline constexpr uint16_t WAVE_FORMAT_AAC = 0x00FF;
inline constexpr uint16_t WAVE_FORMAT_DOLBY_AC3 = 0x2000;
inline constexpr uint16_t WAVE_FORMAT_FLAC = 0xF1AC;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The wave format as a RIFF "fmt " chunk and a FORMAT_WaveFormatEx block hold it, little-endian:
//
//   offset size field
//   0      2    wFormatTag
//   2      2    nChannels
//   4      4    nSamplesPerSec
//   8      4    nAvgBytesPerSec
//   12     2    nBlockAlign
//   14     2    wBitsPerSample
//   16     2    cbSize (count of extra bytes that follow)
//   18     n    extra bytes
//
// This struct holds the fields; the bytes are always produced and read by the functions below,
// never by casting memory.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
inline constexpr uint32_t kWaveFormatExBytes = 18;

// MPEG Layer-3 format block: the 18 bytes above with cbSize 12, then
//   18 2 wID (1 = MPEGLAYER3_ID_MPEG)
//   20 4 fdwFlags (2 = padding off)
//   24 2 nBlockSize (bytes of one frame at this rate and bit rate)
//   26 2 nFramesPerBlock (1)
//   28 2 nCodecDelay (1393 for the common encoder)
// 30 bytes in all.
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    uint16_t wID;
    uint32_t fdwFlags;
    uint16_t nBlockSize;
    uint16_t nFramesPerBlock;
    uint16_t nCodecDelay;
};
inline constexpr uint32_t kMpegLayer3WaveFormatBytes = 30;

// WAVE_FORMAT_EXTENSIBLE: the 18 bytes above with tag 0xFFFE and cbSize 22, then
//   18 2  wValidBitsPerSample
//   20 4  dwChannelMask (the speakers, one bit each in the order the samples interleave; 0: none)
//   24 16 SubFormat: the GUID of the samples' own tag, {tag-0000-0010-8000-00AA00389B71}
//         (PCM 1, IEEE float 3), stored little-endian as a GUID is
// 40 bytes in all.
inline constexpr uint32_t kWaveFormatExtensibleBytes = 40;

// The extensible form of integer (tag PCM) or float (tag IEEE_FLOAT) samples of `bits` bits, of
// which `validBits` carry the signal.
std::vector<uint8_t> ExtensibleWaveFormatBytes(uint16_t sampleTag, uint32_t rate, uint16_t bits,
                                               uint16_t validBits, uint16_t channels,
                                               uint32_t channelMask);

// The tag that names a block's samples: its own, or for the extensible form the tag its sub
// format names (0 when the sub format is not of that form or the block is short).
uint16_t SampleTagOf(std::span<const uint8_t> block);
// The extensible form's channel mask; 0 for any other block.
uint32_t ChannelMaskOf(std::span<const uint8_t> block);

// Reads the fixed fields of a format block. A block of 16 or 17 bytes (the older PCMWAVEFORMAT)
// reads with cbSize 0; a shorter one gives nullopt.
std::optional<WAVEFORMATEX> ParseWaveFormat(std::span<const uint8_t> block);

// The wave format of a media type: nullopt unless its format type is FORMAT_WaveFormatEx and its
// block holds at least the 16 fixed bytes.
std::optional<WAVEFORMATEX> WaveFormatOf(const AM_MEDIA_TYPE& mt);

// The 18 + extra.size() bytes of a format block; cbSize is set to extra.size().
std::vector<uint8_t> WaveFormatBytes(const WAVEFORMATEX& wfx, std::span<const uint8_t> extra = {});
std::vector<uint8_t> Mp3WaveFormatBytes(const MPEGLAYER3WAVEFORMAT& mp3);
std::optional<MPEGLAYER3WAVEFORMAT> ParseMp3WaveFormat(std::span<const uint8_t> block);

// A complete audio media type: MEDIATYPE_Audio, AudioSubtype(tag) (MEDIASUBTYPE_DOLBY_AC3 for the
// AC-3 tag; for the extensible form the sub type of its samples' tag), FORMAT_WaveFormatEx with
// the given block. Fixed-size samples for PCM.
MediaType MakeAudioMediaType(std::span<const uint8_t> formatBlock);

// PCM: the block alignment and byte rate follow from the other three.
WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels);
MediaType MakePcmMediaType(uint32_t rate, uint16_t bits, uint16_t channels);
