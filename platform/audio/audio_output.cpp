/*
 * Plays PCM sound through PulseAudio or, failing that, through a silent output that only keeps
 * time. OpenAudioOutput makes the choice, and PlayPcmBlocking uses it to write a buffer, drain it
 * and close. The silent output has no thread of its own: it works out the frames heard from a base
 * time and a base count, and a blocked writer sleeps on a condition until that figure is high
 * enough. One mutex guards all of its state, so other threads can interrupt, flush or query it
 * during a wait.
 */
#include "platform/audio/audio_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/runtime_module.h"
#include "platform/dshow/wave_format.h"

namespace {
using Clock = std::chrono::steady_clock;

// Plays into nothing, at the pace a device would: a write returns once all but kLeadMs of what
// has been written would have been heard.
class NullAudioOutput final : public AudioOutput {
public:
    bool Open(const PcmFormat& format) override {
        std::lock_guard lock(mutex_);
        format_ = format;
        written_ = baseFrames_ = 0;
        baseTime_ = Clock::now();
        return IsPlayablePcm(format);
    }

    bool Write(std::span<const uint8_t> bytes) override {
        std::unique_lock lock(mutex_);
        if (interrupted_ || format_.rate == 0)
            return false;
        auto now = Clock::now();
        // Time spent with nothing queued must not count as playing. If 4800 frames were heard a
        // second ago, the count goes on from 4800 now and the idle second is left out.
        if (PlayedLocked(now) >= written_) { // ran dry: the clock starts again from here
            baseTime_ = now;
            baseFrames_ = written_;
        }
        written_ += bytes.size() / format_.BytesPerFrame();
        // At 48000 Hz the lead is 2400 frames, so a first write of 4800 waits for frame 2400 and
        // returns after about 50 ms. A write within the lead gives mark 0 and returns at once.
        uint64_t lead = uint64_t{format_.rate} * kLeadMs / 1000;
        uint64_t mark = written_ > lead ? written_ - lead : 0;
        if (WaitUntilPlayed(lock, mark))
            return true;
        // With the count cut back to what was heard, the next write after Resume finds the output
        // dry and restarts the clock.
        written_ = PlayedLocked(Clock::now()); // what was not heard is dropped
        return false;
    }

    bool Drain() override {
        std::unique_lock lock(mutex_);
        return WaitUntilPlayed(lock, written_);
    }

    void Close() override {}

    uint64_t PlayedFrames() override {
        std::lock_guard lock(mutex_);
        return PlayedLocked(Clock::now());
    }

    void Interrupt() override {
        std::lock_guard lock(mutex_);
        // Stays set through Open and Flush; only Resume clears it.
        interrupted_ = true;
        wake_.notify_all();
    }

    void Resume() override {
        std::lock_guard lock(mutex_);
        interrupted_ = false;
    }

    void Flush() override {
        std::lock_guard lock(mutex_);
        written_ = baseFrames_ = 0;
        baseTime_ = Clock::now();
        // Wakes a waiting writer, whose target has just dropped to 0, so its wait ends as a
        // success.
        wake_.notify_all();
    }

private:
    static constexpr uint64_t kLeadMs = 50;

    // The caller holds mutex_. The result is capped at written_, so the clock never reports frames
    // that were not supplied.
    uint64_t PlayedLocked(Clock::time_point now) const {
        if (format_.rate == 0)
            return 0;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - baseTime_).count();
        uint64_t elapsed = us > 0 ? uint64_t(us) * format_.rate / 1'000'000 : 0;
        return std::min(written_, baseFrames_ + elapsed);
    }

    // Waits until `frames` would have been heard; false when interrupted first.
    bool WaitUntilPlayed(std::unique_lock<std::mutex>& lock, uint64_t frames) {
        while (!interrupted_) {
            auto now = Clock::now();
            uint64_t played = PlayedLocked(now);
            // The target is capped again on each pass because Flush can lower written_ during the
            // wait. It also keeps a rate of 0 from reaching the division below, as nothing can
            // have been written then.
            if (played >= std::min(frames, written_))
                return true;
            // The division rounds down, so one microsecond is added to avoid waking just short of
            // the target: 2400 frames at 48000 Hz give 50001.
            auto remaining = std::chrono::microseconds(
                (std::min(frames, written_) - played) * 1'000'000 / format_.rate + 1);
            wake_.wait_until(lock, now + remaining);
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    PcmFormat format_;
    uint64_t written_ = 0;    // frames written since Open or Flush
    uint64_t baseFrames_ = 0; // frames already heard at baseTime_
    Clock::time_point baseTime_;
    bool interrupted_ = false;
};

bool NullOutputForced() {
    const char* v = std::getenv("MINITOLUMI_AUDIO");
    return v && std::string_view(v) == "null";
}
} // namespace

std::unique_ptr<AudioOutput> CreateNullAudioOutput() {
    return std::make_unique<NullAudioOutput>();
}
std::unique_ptr<AudioOutput> CreatePulseAudioOutput() {
    // The initializer runs once, on the first call, so a failed load is remembered as null and not
    // tried again.
    static AudioOutput* (*create)() = [] {
        std::string error;
        auto entry = reinterpret_cast<AudioOutput* (*)()>(RuntimeModuleEntry(
            "libtolumi_audio_pulse.so", "MiniTolumiCreatePulseAudioOutput", &error));
        // Without it (a library missing on this machine) playback goes to the null output.
        if (!entry)
            std::fprintf(stderr, "MiniTolumi: cannot load the sound output: %s\n", error.c_str());
        return entry;
    }();
    // The module's entry returns a bare pointer, and ownership passes to the caller here.
    return std::unique_ptr<AudioOutput>(create ? create() : nullptr);
}

std::unique_ptr<AudioOutput> OpenAudioOutput(const PcmFormat& format) {
    if (!IsPlayablePcm(format))
        return nullptr;
    if (!NullOutputForced()) {
        auto pulse = CreatePulseAudioOutput();
        if (pulse && pulse->Open(format))
            return pulse;
    }
    // The result of Open needs no test: it applies the same format check that has already passed
    // above.
    auto null = CreateNullAudioOutput();
    null->Open(format);
    return null;
}

HRESULT PlayPcmBlocking(const WAVEFORMATEX& wfx, std::span<const uint8_t> bytes) {
    PcmFormat format{wfx.nSamplesPerSec, wfx.wBitsPerSample, wfx.nChannels};
    // The tag must be plain PCM; an extensible header is refused even when it describes integer
    // samples.
    if (wfx.wFormatTag != WAVE_FORMAT_PCM || !IsPlayablePcm(format))
        return E_INVALIDARG;
    auto output = OpenAudioOutput(format);
    if (!output)
        return E_FAIL;
    // Cuts off a partial last frame: with 4 bytes a frame, 1003 bytes become 1000. The format
    // check above rules out a division by zero.
    size_t whole = bytes.size() / format.BytesPerFrame() * format.BytesPerFrame();
    bool ok = output->Write(bytes.first(whole)) && output->Drain();
    output->Close();
    return ok ? S_OK : E_FAIL;
}
