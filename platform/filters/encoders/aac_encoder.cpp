/*
 * Supplies CodedAudioFilter with what is particular to AAC: the sample rates and bit rates
 * accepted, the libavcodec encoder name and the length of the leading silence. The class keeps no
 * stream state of its own, and its answers depend only on their arguments.
 */
#include "platform/filters/encoders/aac_encoder.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/encoders/coded_audio_filter.h"

namespace {

constexpr int64_t kFrameSamples = 1024;

class AacEncoderFilter final : public CodedAudioFilter {
public:
    AacEncoderFilter() : CodedAudioFilter("AAC Encoder", CLSID_AacEncoder, 192000) {}

protected:
    bool TakesRate(uint32_t rate) const override {
        constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
        for (uint32_t r : kRates)
            if (r == rate)
                return true;
        return false;
    }
    bool TakesBitRate(int64_t bitsPerSecond) const override {
        return bitsPerSecond >= 8000 && bitsPerSecond <= 512000;
    }
    const char* EncoderName() const override { return "aac"; }
    // The priming is one frame: silence and source then fill whole frames.
    uint32_t LeadIn(int64_t expected) const override {
        // Fills the source up to a multiple of 1024: an expected 2500 samples leave 452 over, so
        // 572 of silence make 3072, three frames. The outer remainder turns 1024 into 0 when the
        // length already fits, as 2048 does. An unknown length, zero or less, gets no silence.
        return expected > 0 ? uint32_t((kFrameSamples - expected % kFrameSamples) % kFrameSamples)
                            : 0;
    }
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"XForm In", PINDIR_INPUT, kInputTypes},
                                   {"XForm Out", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

// Added by class identifier only: never tried by intelligent connection.
const FilterDescriptor kAacEncoderDescriptor = {
    CLSID_AacEncoder, "AAC Encoder", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE, kPins,         &CreateUnaggregatedFilter<AacEncoderFilter>};
