/*
 * Finds a WAVE resource, parses it to PCM and plays it to its end, either on the caller's thread
 * or on a detached one that gets its own copy of the description.
 */
#include "platform/win/sound.h"

#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/dshow/wave_format.h"
#include "platform/win/resource.h"

namespace {

bool PlayWhole(const WavePcm& pcm) {
    WAVEFORMATEX format{};
    format.wFormatTag = 1; // PCM
    format.nChannels = pcm.channels;
    format.nSamplesPerSec = pcm.rate;
    format.wBitsPerSample = pcm.bits;
    // For 2 channels of 16 bits a frame is 2 * 16 / 8 = 4 bytes, so 44100 frames a second make
    // 176400 bytes.
    format.nBlockAlign = static_cast<uint16_t>(pcm.channels * pcm.bits / 8);
    format.nAvgBytesPerSec = pcm.rate * format.nBlockAlign;
    return PlayPcmBlocking(format, pcm.samples) >= 0;
}

} // namespace

BOOL PlaySound(int id, HINSTANCE, DWORD flags) {
    // SND_RESOURCE is two bits, and both must be set.
    if ((flags & SND_RESOURCE) != SND_RESOURCE)
        return FALSE;
    WavePcm pcm;
    if (!ParseWave(FindProgramResource(ResourceType::Wave, id), &pcm))
        return FALSE;
    if (flags & SND_ASYNC) {
        std::thread([pcm] { PlayWhole(pcm); }).detach(); // the resource outlives the thread
        return TRUE;
    }
    return PlayWhole(pcm) ? TRUE : FALSE;
}
