#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BatchState;

// The WAV and MP3 quality lists of the settings panel, as data: the panel's combo boxes and the
// command line both read them (the WMA profiles stand in pipeline/graph_builders.h).

// A quality choice as the program passes it on: the target wave format a list entry names, made
// once from the entry. All zeros: the decoded format is kept.
struct QualityChoice {
    int32_t rate = 0;
    uint16_t bits = 0;
    uint16_t channels = 0;
    int32_t bytesPerSec = 0;
    bool operator==(const QualityChoice&) const = default;
};

inline constexpr int kWavFormatCount = 24;

// `WavFormatList` labels in index order.
extern const std::array<const char*, kWavFormatCount> kWavFormatLabels;

// Index i: rate = (i div 4)-th of 8000, 11025, 22050, 32000, 44100, 48000; 16 bits when bit 1
// is set, else 8; stereo when bit 0 is set. An index beyond the list gives all zeros.
QualityChoice WavEntryFormat(int index);

// Sets the batch's target wave format to `choice`.
void SetTargetFormat(BatchState& batch, const QualityChoice& choice);

// Sets the batch's target wave format to WAV entry `index`, or, when `changeWavFormat` is false,
// to zeros: the decoded format is kept.
void SetWavTarget(BatchState& batch, bool changeWavFormat, int index);

struct Mp3Label {
    int32_t kbps;
    int32_t rate;
    uint16_t channels;
};

// "%3dKbps %5dHz ステレオ" or "... モノラル" for one channel.
std::string Mp3EntryText(int32_t kbps, int32_t rate, uint16_t channels);

// Reads an `Mp3FormatList` text back: bit rate from the first 3 characters, rate from the 5 at
// positions 9 to 13 (1-based), 2 channels when the text ends with ステレオ.
Mp3Label ParseMp3Label(std::string_view text);

// The choice an `Mp3FormatList` text names (through ParseMp3Label): its byte rate, sample rate
// and channels, 16 bits, the encoder's input.
QualityChoice Mp3EntryChoice(std::string_view text);

// What the "MPEG Layer-3" encoder offers: its entries in the order of the sorted list, and the
// codec grade ("None Codec", "(Advanced)" or "(Professional)"). The calling thread has
// initialised COM.
struct Mp3Offers {
    std::vector<std::string> entries;
    std::string grade;
};
Mp3Offers EnumerateMp3Offers();

// The MP3 choice of a first run (no Mp3Format in the settings): a music format, wherever the
// encoder's list puts it. Its position in `entries` (the sorted list), or `fallback` when the
// encoder does not offer it.
inline constexpr std::string_view kFirstRunMp3Label = "128Kbps 44100Hz ステレオ";
int32_t FirstRunMp3Index(const std::vector<std::string>& entries, int32_t fallback);

// The MP3 entry a panel or a command line starts from: the stored `index` when the settings
// file held one (`stored`) that names an entry of `entries`; otherwise the first-run choice, so
// that an index the list does not have (a hand-edited -1 or 99999) falls back as a missing one
// does, to `index` for a missing one and to entry 0 for one out of the list, when the encoder
// does not offer the first-run format.
int32_t StartMp3Index(const std::vector<std::string>& entries, bool stored, int32_t index);
