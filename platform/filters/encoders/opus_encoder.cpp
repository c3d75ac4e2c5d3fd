/*
 * Fits Opus to the shared CodedAudioFilter by overriding its questions about rates, bit rates and
 * encoder name, and publishes the descriptor that creates the filter.
 */
#include "platform/filters/encoders/opus_encoder.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/encoders/coded_audio_filter.h"

namespace {

class OpusEncoderFilter final : public CodedAudioFilter {
public:
    OpusEncoderFilter() : CodedAudioFilter("Opus Encoder", CLSID_OpusEncoder, 128000) {}

protected:
    bool TakesRate(uint32_t rate) const override {
        // The sampling rates libopus itself accepts; 44100, for one, gives false.
        return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
    }
    // The channel count is not known here; libopus refuses more than 256 kbit/s a channel.
    bool TakesBitRate(int64_t bitsPerSecond) const override {
        // The ceiling assumes eight channels, 2048000 in all: 600000 passes here even for stereo,
        // where libopus stops at 512000.
        return bitsPerSecond >= 500 && bitsPerSecond <= 8 * 256000;
    }
    const char* EncoderName() const override { return "libopus"; }
    // Zero whatever the argument: the identification header's pre-skip already declares the
    // encoder's priming.
    uint32_t LeadIn(int64_t) const override { return 0; }
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
// The null subtype is a wildcard, naming no particular coded format.
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"XForm In", PINDIR_INPUT, kInputTypes},
                                   {"XForm Out", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

// Added by class identifier only: never tried by intelligent connection.
const FilterDescriptor kOpusEncoderDescriptor = {
    CLSID_OpusEncoder, "Opus Encoder", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE,  kPins,          &CreateUnaggregatedFilter<OpusEncoderFilter>};
