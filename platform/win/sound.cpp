#include "platform/win/sound.h"

#include <pulse/simple.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/resource.h"

namespace {

// Plays a whole buffer and returns when it has been heard. MINITOLUMI_AUDIO=null keeps the
// real-time pace without a device.
bool PlayWhole(const WavePcm& pcm) {
    size_t frameBytes = static_cast<size_t>(pcm.channels) * (pcm.bits / 8);
    if (frameBytes == 0)
        return false;
    const char* output = std::getenv("MINITOLUMI_AUDIO");
    if (output && std::strcmp(output, "null") == 0) {
        auto frames = pcm.samples.size() / frameBytes;
        std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / pcm.rate));
        return true;
    }
    pa_sample_spec spec{};
    spec.format = pcm.bits == 16 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
    spec.rate = pcm.rate;
    spec.channels = static_cast<uint8_t>(pcm.channels);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "MiniTolumi", PA_STREAM_PLAYBACK, nullptr,
                                      "chime", &spec, nullptr, nullptr, &error);
    if (!stream)
        return false;
    bool ok = pa_simple_write(stream, pcm.samples.data(), pcm.samples.size(), &error) == 0 &&
              pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return ok;
}

}  // namespace

BOOL PlaySound(int id, HINSTANCE, DWORD flags) {
    if ((flags & SND_RESOURCE) != SND_RESOURCE)
        return FALSE;
    WavePcm pcm;
    if (!ParseWave(FindProgramResource(ResourceType::Wave, id), &pcm))
        return FALSE;
    if (flags & SND_ASYNC) {
        std::thread([pcm] { PlayWhole(pcm); }).detach();
        return TRUE;
    }
    return PlayWhole(pcm) ? TRUE : FALSE;
}
