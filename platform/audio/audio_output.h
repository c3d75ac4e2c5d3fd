#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/com/hresult.h"

struct WAVEFORMATEX;

// Interleaved integer PCM as the outputs take it: 8-bit unsigned, 16/24/32-bit signed LE.
struct PcmFormat {
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t channels = 0;
    uint32_t BytesPerFrame() const { return uint32_t{channels} * ((bits + 7u) / 8u); }
    bool operator==(const PcmFormat&) const = default;
};

// A sound device as the renderer and PlaySound use it. One thread writes (Open, Write, Drain,
// Close); Interrupt, Resume, Flush and PlayedFrames may come from any other thread.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    virtual bool Open(const PcmFormat& format) = 0;
    // Blocks at real-time pace until the bytes are queued (a whole number of frames). False when
    // interrupted or when the device failed.
    virtual bool Write(std::span<const uint8_t> bytes) = 0;
    // Blocks until everything written has been played. False when interrupted.
    virtual bool Drain() = 0;
    // Also done by the destructor. On the writer's thread, never under a Write or Drain.
    virtual void Close() = 0;
    // Frames heard since Open or the last Flush.
    virtual uint64_t PlayedFrames() = 0;

    // Makes a blocked Write or Drain return false promptly, and every later one until Resume.
    virtual void Interrupt() = 0;
    virtual void Resume() = 0;
    // Drops what is queued and not yet played; the played count starts again from 0.
    virtual void Flush() = 0;
};

// Keeps real-time pace against the monotonic clock and plays nothing.
std::unique_ptr<AudioOutput> CreateNullAudioOutput();
// A PulseAudio stream; its Open fails when no sound server answers. Loads the PulseAudio module
// on first use; null when it cannot be loaded (said once on standard error).
std::unique_ptr<AudioOutput> CreatePulseAudioOutput();
// An opened output for the format: MINITOLUMI_AUDIO=null gives the null output; otherwise
// PulseAudio, falling back to the null output when no server answers or the module is missing. Null
// only for a format no output takes.
std::unique_ptr<AudioOutput> OpenAudioOutput(const PcmFormat& format);
// 8-bit, 16/24/32-bit integer PCM with 1 to 8 channels at 1 Hz to 384 kHz.
inline bool IsPlayablePcm(const PcmFormat& f) {
    bool bitsOk = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
    return bitsOk && f.channels >= 1 && f.channels <= 8 && f.rate >= 1 && f.rate <= 384000;
}

// Plays a whole PCM buffer and returns after it has been heard (PlaySound's synchronous use).
// E_INVALIDARG for a format that is not integer PCM of 8/16/24/32 bits.
HRESULT PlayPcmBlocking(const WAVEFORMATEX& format, std::span<const uint8_t> bytes);
