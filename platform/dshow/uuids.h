#pragma once

#include "platform/com/guid.h"

// Class, category, media type and format identifiers of the media framework.

// Framework classes.
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_FilterMapper = MakeGuid("{E436EBB2-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_FilterMapper2 = MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");

// System filters.
inline constexpr CLSID CLSID_AsyncReader = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_AviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_MPEG1Splitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
inline constexpr CLSID CLSID_MMSPLITTER = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
// The general splitter for every other container that the demuxer library recognises.
inline constexpr CLSID CLSID_MediaSplitter = MakeGuid("{B1D4F3A2-6C5E-4E0B-9A61-3F2D7C8E5A10}");
inline constexpr CLSID CLSID_AudioDecoder = MakeGuid("{B1D4F3A3-6C5E-4E0B-9A61-3F2D7C8E5A10}");
inline constexpr CLSID CLSID_Mp3DecoderLegacy = MakeGuid("{38BE3000-DBF4-11D0-860E-00A024CFEF6D}");
inline constexpr CLSID CLSID_ACMWrapper = MakeGuid("{6A08CF80-0E18-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_DSoundRender = MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_FileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr CLSID CLSID_WMAsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr CLSID CLSID_WMAsfWriter = MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");
inline constexpr CLSID CLSID_Mp3Encoder = MakeGuid("{B1D4F3A4-6C5E-4E0B-9A61-3F2D7C8E5A10}");
inline constexpr CLSID CLSID_CdReader = MakeGuid("{CA9067FF-777D-4B65-AA5F-C0B27E3EC75D}");
inline constexpr CLSID CLSID_DumpFilter = MakeGuid("{E917C616-E850-44DF-8025-44C875B77758}");
// Writes a coded audio stream as it is into the container its file's extension names.
inline constexpr CLSID CLSID_StreamWriter = MakeGuid("{B1D4F3A6-6C5E-4E0B-9A61-3F2D7C8E5A10}");
// The encoders the command line's FLAC, Opus and AAC modes build on.
inline constexpr CLSID CLSID_FlacEncoder = MakeGuid("{B1D4F3A7-6C5E-4E0B-9A61-3F2D7C8E5A10}");
inline constexpr CLSID CLSID_OpusEncoder = MakeGuid("{B1D4F3A8-6C5E-4E0B-9A61-3F2D7C8E5A10}");
inline constexpr CLSID CLSID_AacEncoder = MakeGuid("{B1D4F3A9-6C5E-4E0B-9A61-3F2D7C8E5A10}");

// Device categories.
inline constexpr CLSID CLSID_LegacyAmFilterCategory =
    MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioCompressorCategory =
    MakeGuid("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioRendererCategory =
    MakeGuid("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
// The mapper's default category: where RegisterFilter puts a filter given no category.
inline constexpr CLSID CLSID_ActiveMovieFilterClass = CLSID_LegacyAmFilterCategory;

// Major types.
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Video = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIATYPE_NULL = GUID_NULL;

// Sub types of MEDIATYPE_Stream: what a byte stream holds, judged by its content.
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_WAVE = MakeGuid("{E436EB8B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = MakeGuid("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = MakeGuid("{E436EB87-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM =
    MakeGuid("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_Asf = MakeGuid("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// Any other container the demuxer library recognises.
inline constexpr GUID MEDIASUBTYPE_Container = MakeGuid("{B1D4F3A5-6C5E-4E0B-9A61-3F2D7C8E5A10}");

// Audio sub types: {tag-0000-0010-8000-00AA00389B71} for a wave format tag (AudioSubtype()),
// and a few that are not of that form.
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MP3 = MakeGuid("{00000055-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload =
    MakeGuid("{00000050-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;

constexpr GUID AudioSubtype(uint16_t formatTag) {
    GUID g = MEDIASUBTYPE_PCM;
    g.Data1 = formatTag;
    return g;
}

// Format types.
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_None = MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");

// Time formats for IMediaSeeking.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");
