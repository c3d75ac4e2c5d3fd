/*
 * Translates between the entries of the quality lists and the numbers of a format. A WAV entry's
 * index encodes its format, while an MP3 entry is a text built from a type the encoder offers and
 * later parsed again by column. The label table and WavEntryFormat must therefore keep one order,
 * and Mp3EntryText and ParseMp3Label one layout. The last two functions pick the MP3 entry to
 * start with.
 */
#include "dialog/quality_lists.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "pipeline/batch_state.h"
#include "pipeline/graph_toolkit.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

// Four labels for each rate, 8 bit before 16 and mono before stereo; WavEntryFormat computes the
// format from this order, so moving a label changes what it selects.
const std::array<const char*, kWavFormatCount> kWavFormatLabels = {
    " 8,000 Hz ,  8ビット , モノラル", " 8,000 Hz ,  8ビット , ステレオ",
    " 8,000 Hz , 16ビット , モノラル", " 8,000 Hz , 16ビット , ステレオ",
    "11,025 Hz ,  8ビット , モノラル", "11,025 Hz ,  8ビット , ステレオ",
    "11,025 Hz , 16ビット , モノラル", "11,025 Hz , 16ビット , ステレオ",
    "22,050 Hz ,  8ビット , モノラル", "22,050 Hz ,  8ビット , ステレオ",
    "22,050 Hz , 16ビット , モノラル", "22,050 Hz , 16ビット , ステレオ",
    "32,000 Hz ,  8ビット , モノラル", "32,000 Hz ,  8ビット , ステレオ",
    "32,000 Hz , 16ビット , モノラル", "32,000 Hz , 16ビット , ステレオ",
    "44,100 Hz ,  8ビット , モノラル", "44,100 Hz ,  8ビット , ステレオ",
    "44,100 Hz , 16ビット , モノラル", "44,100 Hz , 16ビット , ステレオ",
    "48,000 Hz ,  8ビット , モノラル", "48,000 Hz ,  8ビット , ステレオ",
    "48,000 Hz , 16ビット , モノラル", "48,000 Hz , 16ビット , ステレオ",
};

// Index 18 gives rate 18 / 4 = 4, so 44100 Hz; bit 1 is set, so 16 bit; bit 0 is clear, so mono;
// 88200 bytes per second. An index outside the table gives all zeros.
QualityChoice WavEntryFormat(int index) {
    static constexpr int32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000};
    if (index < 0 || index >= kWavFormatCount)
        return {};
    QualityChoice e{};
    e.rate = kRates[index / 4];
    e.bits = (index & 2) ? 16 : 8;
    e.channels = (index & 1) ? 2 : 1;
    e.bytesPerSec = e.rate * e.bits / 8 * e.channels;
    return e;
}

void SetTargetFormat(BatchState& batch, const QualityChoice& choice) {
    batch.targetRate = choice.rate;
    batch.targetBits = choice.bits;
    batch.targetChannels = choice.channels;
    batch.targetBytesPerSec = choice.bytesPerSec;
}

// Keeping the source's format is expressed as a target of all zeros.
void SetWavTarget(BatchState& batch, bool changeWavFormat, int index) {
    SetTargetFormat(batch, changeWavFormat ? WavEntryFormat(index) : QualityChoice{});
}

// The padding fixes the columns, Kbps at 0 to 2 and the rate at 8 to 12, and makes text order
// follow the numbers, since a blank sorts before a digit: " 64" comes before "128".
std::string Mp3EntryText(int32_t kbps, int32_t rate, uint16_t channels) {
    char text[64];
    std::snprintf(text, sizeof text,
                  channels == 1 ? "%3dKbps %5dHz モノラル" : "%3dKbps %5dHz ステレオ", kbps, rate);
    return text;
}

namespace {

// The decimal number at the start of `field`: leading blanks skipped, stops at a non-digit.
int32_t LeadingNumber(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    int32_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0');
    return value;
}

std::string_view Field(std::string_view text, size_t position, size_t length) {
    // substr throws when the position lies beyond the end, so a short text gives an empty field,
    // which LeadingNumber reads as 0.
    if (position >= text.size())
        return {};
    return text.substr(position, length);
}

} // namespace

Mp3Label ParseMp3Label(std::string_view text) {
    Mp3Label label{};
    label.kbps = LeadingNumber(Field(text, 0, 3));
    label.rate = LeadingNumber(Field(text, 8, 5));
    // Text without the stereo ending counts as mono.
    label.channels = text.ends_with("ステレオ") ? 2 : 1;
    return label;
}

QualityChoice Mp3EntryChoice(std::string_view text) {
    const Mp3Label label = ParseMp3Label(text);
    // The bits are fixed at 16, the PCM side of the encoder; 128 Kbps becomes 16000 bytes per
    // second.
    return {label.rate, 16, label.channels, label.kbps * 1000 / 8};
}

Mp3Offers EnumerateMp3Offers() {
    Mp3Offers offers;
    offers.grade = "None Codec";
    ComPtr<IBaseFilter> encoder =
        AddFilterByName(nullptr, CLSID_AudioCompressorCategory, "MPEG Layer-3");
    if (!encoder)
        return offers;
    offers.grade = "(Advanced)";
    ComPtr<IPin> out = FindPin(encoder.Get(), PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> types;
    if (out && SUCCEEDED(out->EnumMediaTypes(types.Put())) && types) {
        types->Reset();
        AM_MEDIA_TYPE* next = nullptr;
        while (types->Next(1, &next, nullptr) == S_OK && next) {
            MediaTypePtr mt(std::exchange(next, nullptr));
            const auto wfx = WaveFormatOf(*mt);
            if (!wfx)
                continue;
            // One 44100 Hz type is enough to raise the grade, whatever the other types are.
            if (wfx->nSamplesPerSec == 44100)
                offers.grade = "(Professional)";
            // 7000 bytes per second become 56 Kbps, which Mp3EntryChoice turns back into 7000; a
            // fraction of a Kbps would be cut off.
            if (wfx->nSamplesPerSec != 12000)
                offers.entries.push_back(Mp3EntryText(
                    static_cast<int32_t>(wfx->nAvgBytesPerSec * 8 / 1000),
                    static_cast<int32_t>(wfx->nSamplesPerSec), wfx->nChannels == 1 ? 1 : 2));
        }
    }
    // The panel's list is sorted by its text; equal texts keep the encoder's order.
    std::stable_sort(offers.entries.begin(), offers.entries.end());
    return offers;
}

// Compares the whole text, padding included; the fallback is answered when the encoder doesn't
// offer that entry.
int32_t FirstRunMp3Index(const std::vector<std::string>& entries, int32_t fallback) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == kFirstRunMp3Label)
            return static_cast<int32_t>(i);
    return fallback;
}

// A stored index counts only while it lies inside the present list; otherwise the first-run entry
// is used, or 0 when that is absent. Without a stored choice, the index is just the fallback.
int32_t StartMp3Index(const std::vector<std::string>& entries, bool stored, int32_t index) {
    if (!stored)
        return FirstRunMp3Index(entries, index);
    if (index >= 0 && static_cast<size_t>(index) < entries.size())
        return index;
    return FirstRunMp3Index(entries, 0);
}
