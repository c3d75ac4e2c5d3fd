#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/dshow/wm_system_profiles.h"
#include "platform/win/win_types.h"

// The four graph builders, one per mode. Each is called on the UI thread with the source path,
// builds the conversion graph into BatchState (graph, events, control; seeking for WMA), fills
// duration, outputName and, where the output's size is watched, expectedBytes and outputWatch,
// sets the graph to post its events to BatchState.window as WM_GRAPHEVENT, and runs it.
// On failure a builder has shown its message box and returns false; what it created stays in
// BatchState for the driver's teardown.

// The private message every conversion graph posts to the progress window.
inline constexpr UINT WM_GRAPHEVENT = 4649;

// The WAV writer filter of the tolumi1 module, created in-process by this identifier.
inline constexpr CLSID CLSID_WavDestFilter = MakeGuid("{E12F5960-6693-11D5-89B7-CFC0F19DD61C}");

// To PCM WAV, in the decoded format (targetRate 0) or in the BatchState target format.
bool BuildWavGraph(std::string_view path);

// To MP3 at the BatchState target format. `riff`: a RIFF/WAVE file holding the MP3 frames;
// otherwise the encoder's frames as a plain MPEG audio stream.
bool BuildMp3Graph(std::string_view path, bool riff);

// To WMA with the profile at `index` of WmaProfileList; an index above 15 (taken as unsigned)
// leaves the writer's own configuration.
bool BuildWmaGraph(std::string_view path, uint32_t index);

// The audio stream as it is: .mpg/.mpeg → mp2, .vob → ac3, .avi → a RIFF/WAVE file in the
// stream's own codec (wav, or mp3 for a stream without bits per sample); the first audio stream
// of .mp4, .m4v, .mov, .mkv, .webm, .ts, .m2ts, .mts and .flv packet for packet into the file
// type its codec is at home in (HomeExtension, stream_writer.h).
bool BuildExtractGraph(std::string_view path);

// To FLAC at compression `level` (0 to 8), lossless: the decoded samples at their rate, channels
// and depth (24 bits stay 24, floating point becomes 24, 32-bit integers 24, 8 bits 16).
bool BuildFlacGraph(std::string_view path, int32_t level);

// To Opus in an Ogg file (.opus) at `kbps` kbit/s (variable) for a stereo stream, the same per
// channel pair for other channel counts; at 48 kHz unless the source's rate is one Opus codes
// as it is (8, 12, 16 or 24 kHz).
bool BuildOpusGraph(std::string_view path, int32_t kbps);

// To AAC-LC in an MP4 file (.m4a) at `kbps` kbit/s, at the source's rate where AAC has it.
bool BuildAacGraph(std::string_view path, int32_t kbps);

// The command line's quality lists of the three modes above, index first; the default entry of
// each is the Settings default.
inline constexpr int32_t kFlacLevelCount = 9;
inline constexpr std::array<int32_t, 14> OpusBitRateList = {32,  48,  64,  80,  96,  112, 128,
                                                            160, 192, 224, 256, 320, 384, 512};
inline constexpr std::array<int32_t, 10> AacBitRateList = {64,  80,  96,  112, 128,
                                                           160, 192, 224, 256, 320};

struct WmaProfile {
    std::string_view label;
    GUID profile;
};
inline constexpr std::array<WmaProfile, 16> WmaProfileList = {{
    {"V40 6.5Kbps (Voice Audio)", WMProfile_V40_6KVoice},
    {"V40 16Kbps (AM Radio)", WMProfile_V40_16AMRadio},
    {"V40 28.8Kbps (FM Radio Mono)", WMProfile_V40_288FMRadioMono},
    {"V40 28.8Kbps (FM Radio Stereo)", WMProfile_V40_288FMRadioStereo},
    {"V40 56Kbps (DialUp Stereo)", WMProfile_V40_56DialUpStereo},
    {"V40 64Kbps (Near CD Quality)", WMProfile_V40_64Audio},
    {"V40 96Kbps (CD Quality)", WMProfile_V40_96Audio},
    {"V40 128Kbps (CD Quality)", WMProfile_V40_128Audio},
    {"V70 6.5Kbps (Voice Audio)", WMProfile_V70_6VoiceAudio},
    {"V70 28.8Kbps (AM Radio)", WMProfile_V70_288FMRadioMonoAM},
    {"V70 28.8Kbps (FM Radio Mono)", WMProfile_V70_288FMRadioMono},
    {"V70 56Kbps (DialUp Stereo)", WMProfile_V70_56DialUpStereo},
    {"V70 64Kbps (ISDN Stereo)", WMProfile_V70_64AudioISDN},
    {"V70 64Kbps (Near CD Quality)", WMProfile_V70_64Audio},
    {"V70 96Kbps (CD Quality)", WMProfile_V70_96Audio},
    {"V70 128Kbps (CD Quality)", WMProfile_V70_128Audio},
}};
