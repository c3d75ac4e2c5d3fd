#pragma once

#include <optional>

#include "platform/dshow/media_type.h"

struct AVCodecParameters;

// How an audio stream is named between the splitters, which deliver it as coded, and the
// decoder, which takes it:
// - major type MEDIATYPE_Audio, format type FORMAT_WaveFormatEx;
// - sub type AudioSubtype(tag) when the codec has a RIFF wave format tag (MP3 0x55, MPEG audio
//   0x50, PCM 1, AC-3 0x2000 as MEDIASUBTYPE_DOLBY_AC3, WMA 0x161, ...) that names it first;
//   otherwise (no tag, or a tag another codec owns, as E-AC-3 shares AC-3's) CodecSubtype(codec
//   id), a sub type private to this platform that carries the codec id;
// - the format block: WAVEFORMATEX from the codec parameters (tag, or 0xFFFF when the codec has
//   none; channels; rate; average bytes per second from the bit rate; block align; bits per
//   coded sample), followed by the codec's extradata as the extra bytes.
GUID CodecSubtype(int codecId);

// The media type of a stream with these parameters.
MediaType AudioMediaTypeFromCodec(const AVCodecParameters& par);

// The extensible form (WAVE_FORMAT_EXTENSIBLE, with the stream's channel mask) of a
// little-endian integer or float PCM stream that needs it: more than two channels or more than
// 16 bits. Nullopt for any other stream. A writer that keeps the source's layout takes it; the
// rest take the plain form.
std::optional<MediaType> ExtensiblePcmMediaType(const AVCodecParameters& par);

// The codec id a media type names (by sub type, then by the format block's tag), or
// AV_CODEC_ID_NONE (0). PCM tags map to the PCM codec of the block's bit depth.
int CodecIdFromMediaType(const AM_MEDIA_TYPE& mt);

// Fills codec parameters for a decoder from a media type: id, rate, channels, block align,
// bits, bit rate and extradata (copied). False when the type names no known codec.
bool CodecParametersFromMediaType(const AM_MEDIA_TYPE& mt, AVCodecParameters& par);
