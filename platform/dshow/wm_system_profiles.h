/*
 * Gives names to profile GUIDs so that callers need not spell them out. Each is an inline
 * constexpr value, so MakeGuid runs at compile time and the files that include this header share
 * one definition of each constant.
 */
#pragma once

#include "platform/com/guid.h"

// The Windows Media system profile identifiers, as
// IConfigAsfWriter::ConfigureFilterUsingProfileGuid takes them.
inline constexpr GUID WMProfile_V40_6KVoice = MakeGuid("{D508978A-11A0-4D15-B0DA-ACDC99D4F890}");
inline constexpr GUID WMProfile_V40_16AMRadio = MakeGuid("{0F4BE81F-D57D-41E1-B2E3-2FAD986BFEC2}");
inline constexpr GUID WMProfile_V40_288FMRadioMono =
    MakeGuid("{7FA57FC8-6EA4-4645-8ABF-B6E5A8F814A1}");
inline constexpr GUID WMProfile_V40_288FMRadioStereo =
    MakeGuid("{22FCF466-AA40-431F-A289-06D0EA1A1E40}");
inline constexpr GUID WMProfile_V40_56DialUpStereo =
    MakeGuid("{E8026F87-E905-4594-A3C7-00D00041D1D9}");
inline constexpr GUID WMProfile_V40_64Audio = MakeGuid("{4820B3F7-CBEC-41DC-9391-78598714C8E5}");
inline constexpr GUID WMProfile_V40_96Audio = MakeGuid("{0EFA0EE3-9E64-41E2-837F-3C0038F327BA}");
inline constexpr GUID WMProfile_V40_128Audio = MakeGuid("{93DDBE12-13DC-4E32-A35E-40378E34279A}");
// Several V70 names repeat a V40 one apart from the version, such as 64Audio, 96Audio, 128Audio
// and 56DialUpStereo, but their GUIDs differ, so the two sets cannot stand in for each other.
inline constexpr GUID WMProfile_V70_6VoiceAudio =
    MakeGuid("{EABA9FBF-B64F-49B3-AA0C-73FBDD150AD0}");
inline constexpr GUID WMProfile_V70_288FMRadioMonoAM =
    MakeGuid("{C012A833-A03B-44A5-96DC-ED95CC65582D}");
inline constexpr GUID WMProfile_V70_288FMRadioMono =
    MakeGuid("{E96D67C9-1A39-4DC4-B900-B1184DC83620}");
inline constexpr GUID WMProfile_V70_56DialUpStereo =
    MakeGuid("{674EE767-0949-4FAC-875E-F4C9C292013B}");
// A separate profile from WMProfile_V70_64Audio below, with its own GUID.
inline constexpr GUID WMProfile_V70_64AudioISDN =
    MakeGuid("{91DEA458-9D60-4212-9C59-D40919C939E4}");
inline constexpr GUID WMProfile_V70_64Audio = MakeGuid("{B29CFFC6-F131-41DB-B5E8-99D8B0B945F4}");
inline constexpr GUID WMProfile_V70_96Audio = MakeGuid("{A9D4B819-16CC-4A59-9F37-693DBB0302D6}");
inline constexpr GUID WMProfile_V70_128Audio = MakeGuid("{C64CF5DA-DF45-40D3-8027-DE698D68DC66}");
