#pragma once

#include <cstdint>

#include "platform/dshow/interfaces.h"

// What the decode of one coded audio sample holds that is not the source's audio: encoder
// priming at its start, container padding at its end, or all of it (a packet that only primes
// the decoder). The splitters take it from what the container says (libavformat's skip-samples
// side data and discard flag) and the decoder drops it, so decoded PCM is exactly the source's.
//
// A coded audio sample carries it in its media time (start: samples to drop at the start of its
// decode, end: samples to drop at its end), which coded audio has no other use for; a sample
// wholly to drop is a preroll sample, decoded but not delivered, as the framework means it.
struct AudioTrim {
    uint32_t skip = 0;    // samples (per channel) to drop from the start of the packet's decode
    uint32_t discard = 0; // samples to drop from its end
    bool dropAll = false; // decode it (it primes the decoder) but deliver none of it

    bool Any() const { return skip || discard || dropAll; }
};

inline void SetAudioTrim(IMediaSample* sample, const AudioTrim& trim) {
    if (trim.skip || trim.discard) {
        const int64_t start = trim.skip, end = trim.discard;
        sample->SetMediaTime(&start, &end);
    }
    if (trim.dropAll)
        sample->SetPreroll(true);
}

inline AudioTrim GetAudioTrim(IMediaSample* sample) {
    AudioTrim trim;
    int64_t start = 0, end = 0;
    if (sample->GetMediaTime(&start, &end) == S_OK) {
        auto clamp = [](int64_t v) {
            return v < 0 ? 0u : v > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(v);
        };
        trim.skip = clamp(start);
        trim.discard = clamp(end);
    }
    trim.dropAll = sample->IsPreroll() == S_OK;
    return trim;
}
