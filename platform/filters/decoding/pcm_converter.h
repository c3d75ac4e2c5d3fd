#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/dshow/media_type.h"

struct SwrContext;

// Converts interleaved integer PCM between rates, sample sizes and channel counts. 8-bit is
// unsigned, the rest signed little-endian; 24-bit samples are packed in 3 bytes. One channel
// to two copies the channel to both; two to one averages them. A false answer leaves its reason
// for the calling thread (error_reason.h). Used on one thread at a time.
class PcmConverter {
public:
    PcmConverter() = default;
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // False when either format is not integer PCM the outputs take.
    bool Configure(const PcmFormat& in, const PcmFormat& out);
    // Converts whole input frames and appends the result to `out`. A trailing partial frame of
    // `in` is ignored.
    bool Convert(std::span<const uint8_t> in, std::vector<uint8_t>& out);
    // Appends what the resampler still holds (at the end of the stream).
    bool Flush(std::vector<uint8_t>& out);
    // Forgets the stream so far (after a seek).
    void Reset();

    const PcmFormat& InputFormat() const { return in_; }
    const PcmFormat& OutputFormat() const { return out_; }

private:
    bool Run(const uint8_t* in, int frames, std::vector<uint8_t>& out);

    PcmFormat in_, out_;
    SwrContext* swr_ = nullptr; // null when the formats are equal (a copy)
    std::vector<uint8_t> unpacked_;
    std::vector<uint8_t> converted_;
};

// Sample format helpers shared with the decoder: the swresample format that carries `bits`
// (24-bit travels as 32-bit), and the packing of such 32-bit samples into 3 bytes.
int SampleFormatForBits(uint16_t bits);
void Pack24(const uint8_t* s32, size_t samples, std::vector<uint8_t>& out);
void Unpack24(const uint8_t* s24, size_t samples, std::vector<uint8_t>& out);

struct AM_MEDIA_TYPE;
// The PCM format of an integer PCM media type (audio, PCM tag, a wave format block whose block
// alignment fits), or nullopt.
std::optional<PcmFormat> PcmFormatOf(const AM_MEDIA_TYPE& mt);

// How a stream's samples are laid out beyond their rate, size and channels: integer or 32-bit
// float, and the speakers they go to (a WAVE_FORMAT_EXTENSIBLE channel mask; 0 for none).
struct PcmLayout {
    bool floating = false;
    uint32_t channelMask = 0;
    bool operator==(const PcmLayout&) const = default;
};

// Whether a format and layout need the extensible form: float, more than two channels or more
// than 16 bits.
bool NeedsExtensibleForm(const PcmFormat& format, const PcmLayout& layout);

// The format and layout of a PCM media type: integer PCM as PcmFormatOf takes it, 32-bit IEEE
// float, or either in the extensible form; nullopt for any other.
std::optional<std::pair<PcmFormat, PcmLayout>> PcmLayoutOf(const AM_MEDIA_TYPE& mt);

// The media type of a format and layout: the extensible form where it is needed, the plain one
// (MakePcmMediaType) otherwise.
MediaType MakePcmLayoutMediaType(const PcmFormat& format, const PcmLayout& layout);
