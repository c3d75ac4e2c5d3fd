#include "platform/filters/audio_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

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
        // Without this new base, idle time would count as playing time: after one silent second at
        // 48000 Hz, the next 48000 frames would seem heard at once.
        if (PlayedLocked(now) >= written_) { // ran dry: the clock starts again from here
            baseTime_ = now;
            baseFrames_ = written_;
        }
        written_ += bytes.size() / format_.BytesPerFrame();
        // At 48000 Hz the lead is 2400 frames, so writing 4800 frames to an idle output waits
        // until 2400 are heard, about 50 ms.
        uint64_t lead = uint64_t{format_.rate} * kLeadMs / 1000;
        uint64_t mark = written_ > lead ? written_ - lead : 0;
        if (WaitUntilPlayed(lock, mark))
            return true;
        // Lowering the count to what was heard also makes the next write find the output dry and
        // restart the clock.
        written_ = PlayedLocked(Clock::now()); // what was not heard is dropped
        return false;
    }

    // Unlike Write, an interrupted drain leaves the count alone, so the clock runs on through the
    // queued frames.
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
        interrupted_ = true;
        wake_.notify_all();
    }

    void Resume() override {
        std::lock_guard lock(mutex_);
        interrupted_ = false;
    }

    // A Write or Drain that is waiting wakes to find its target cut to zero and returns true; the
    // interrupted state is not touched.
    void Flush() override {
        std::lock_guard lock(mutex_);
        written_ = baseFrames_ = 0;
        baseTime_ = Clock::now();
        wake_.notify_all();
    }

private:
    static constexpr uint64_t kLeadMs = 50;

    // Call with mutex_ held. The position is derived from the clock, not stored, and capped at
    // written_ because time goes on after the last frame.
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
            // The target is compared with written_ on each pass, since a Flush during the wait can
            // lower it.
            if (played >= std::min(frames, written_))
                return true;
            // The extra microsecond makes up for the division rounding down: one frame at 48000 Hz
            // lasts 20.8 us, so the wait is 21 us and the frame counts as played on waking.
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

// A PulseAudio playback stream through the simple API, written in short chunks so that an
// interrupt is seen within one chunk. The stream calls stay on the writer's thread; other
// threads only set flags and read the counters the writer keeps.
class PulseAudioOutput final : public AudioOutput {
public:
    ~PulseAudioOutput() override { Close(); }

    bool Open(const PcmFormat& format) override {
        if (!IsPlayablePcm(format))
            return false;
        pa_sample_spec spec{};
        switch (format.bits) {
        case 8: spec.format = PA_SAMPLE_U8; break;
        case 16: spec.format = PA_SAMPLE_S16LE; break;
        case 24: spec.format = PA_SAMPLE_S24LE; break;
        default: spec.format = PA_SAMPLE_S32LE; break;
        }
        spec.rate = format.rate;
        spec.channels = static_cast<uint8_t>(format.channels);
        format_ = format;
        uint32_t frame = format.BytesPerFrame();
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        // Dividing before multiplying keeps the length in whole frames: 48000 Hz 16-bit stereo
        // gives 9600 frames of 4 bytes, 38400 bytes. The fields set to -1 leave the choice to the
        // server.
        attr.tlength = format.rate / 5 * frame; // 200 ms queued at most
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "MiniTolumi", PA_STREAM_PLAYBACK, nullptr, "playback",
                                &spec, nullptr, &attr, &error);
        written_ = 0;
        played_ = 0;
        return stream_ != nullptr;
    }

    bool Write(std::span<const uint8_t> bytes) override {
        if (!stream_)
            return false;
        ApplyFlush();
        // 48000 Hz 16-bit stereo gives chunks of 3840 bytes. Below 50 Hz the division yields 0, so
        // one frame is the minimum and the loop still advances.
        size_t chunk = std::max<size_t>(format_.BytesPerFrame(),
                                        format_.rate / 50 * format_.BytesPerFrame()); // 20 ms
        while (!bytes.empty()) {
            // Chunks already handed over stay queued and counted when an interrupt ends the write.
            if (interrupted_)
                return false;
            size_t n = std::min(chunk, bytes.size());
            int error = 0;
            if (pa_simple_write(stream_, bytes.data(), n, &error) < 0)
                return false;
            written_ += n / format_.BytesPerFrame();
            bytes = bytes.subspan(n);
            UpdatePlayed();
        }
        return true;
    }

    bool Drain() override {
        if (!stream_)
            return false;
        ApplyFlush();
        // Wait out the queued time in short steps so that an interrupt is seen, then let the
        // server confirm.
        for (;;) {
            if (interrupted_)
                return false;
            int error = 0;
            pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            UpdatePlayed();
            // pa_simple_drain blocks without looking at interrupted_, so it is left only the last
            // 20 ms or less.
            if (latency < 20'000)
                break;
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return interrupted_.load(); });
        }
        int error = 0;
        pa_simple_drain(stream_, &error);
        played_ = written_.load();
        return !interrupted_;
    }

    void Close() override {
        if (stream_) {
            pa_simple_free(stream_);
            stream_ = nullptr;
        }
    }

    uint64_t PlayedFrames() override { return played_; }

    void Interrupt() override {
        // Holding the mutex keeps the notification from falling between Drain's check of the flag
        // and its wait, where it would be lost.
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        wake_.notify_all();
    }
    void Resume() override { interrupted_ = false; }
    // Zeroing the counters here lets PlayedFrames drop at once; the stream itself is flushed at
    // the writer's next Write or Drain.
    void Flush() override {
        flushPending_ = true;
        written_ = 0;
        played_ = 0;
    }

private:
    void ApplyFlush() {
        if (flushPending_.exchange(false)) {
            int error = 0;
            pa_simple_flush(stream_, &error);
            // Cleared again because a write still running when Flush was called may have added to
            // the counters since.
            written_ = 0;
            played_ = 0;
        }
    }

    void UpdatePlayed() {
        int error = 0;
        pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        // With 48000 frames written and 100 ms of latency at 48000 Hz, 4800 are still queued and
        // 43200 played. Latency can exceed what was written, hence the floor at zero.
        uint64_t queued = latency * format_.rate / 1'000'000;
        uint64_t w = written_;
        played_ = w > queued ? w - queued : 0;
    }

    pa_simple* stream_ = nullptr;
    PcmFormat format_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> played_{0};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> flushPending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

bool NullOutputForced() {
    const char* v = std::getenv("MINITOLUMI_AUDIO");
    return v && std::string_view(v) == "null";
}
} // namespace

bool IsPlayablePcm(const PcmFormat& f) {
    bool bitsOk = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
    return bitsOk && f.channels >= 1 && f.channels <= 8 && f.rate >= 1 && f.rate <= 384000;
}

std::unique_ptr<AudioOutput> CreateNullAudioOutput() { return std::make_unique<NullAudioOutput>(); }
std::unique_ptr<AudioOutput> CreatePulseAudioOutput() { return std::make_unique<PulseAudioOutput>(); }

std::unique_ptr<AudioOutput> OpenAudioOutput(const PcmFormat& format) {
    if (!IsPlayablePcm(format))
        return nullptr;
    if (!NullOutputForced()) {
        auto pulse = CreatePulseAudioOutput();
        if (pulse->Open(format))
            return pulse;
    }
    auto null = CreateNullAudioOutput();
    null->Open(format);
    return null;
}

HRESULT PlayPcmBlocking(const WAVEFORMATEX& wfx, std::span<const uint8_t> bytes) {
    PcmFormat format{wfx.nSamplesPerSec, wfx.wBitsPerSample, wfx.nChannels};
    if (wfx.wFormatTag != WAVE_FORMAT_PCM || !IsPlayablePcm(format))
        return E_INVALIDARG;
    auto output = OpenAudioOutput(format);
    if (!output)
        return E_FAIL;
    // A trailing partial frame is cut off: 10 bytes of 16-bit stereo play as 8.
    size_t whole = bytes.size() / format.BytesPerFrame() * format.BytesPerFrame();
    bool ok = output->Write(bytes.first(whole)) && output->Drain();
    output->Close();
    return ok ? S_OK : E_FAIL;
}
