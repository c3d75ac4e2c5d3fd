// The PulseAudio output, a module of its own (libtolumi_audio_pulse.so): the sound server's
// client library and the dozen it brings load only when something is played, never for a
// conversion.

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/audio/audio_output.h"

namespace {

// A PulseAudio playback stream on the library's threaded main loop (the output's own thread).
// The writer never blocks inside the library: it writes what the stream can take and otherwise
// waits on its own condition in short steps, so an interrupt is seen within one step whatever
// pace the server asks for data at. Every stream call holds the main loop's lock.
class PulseAudioOutput final : public AudioOutput {
public:
    ~PulseAudioOutput() override { Close(); }

    // Starts the loop thread, connects the context and then the stream, waiting for each to become
    // ready. Any failure after the format check goes through Close or leaves nothing to release,
    // so the object can be opened again. An interrupt set earlier stays in force.
    bool Open(const PcmFormat& format) override {
        Close();
        if (!IsPlayablePcm(format))
            return false;
        format_ = format;
        pa_sample_spec sampleSpec{};
        switch (format.bits) {
        case 8:
            sampleSpec.format = PA_SAMPLE_U8;
            break;
        case 16:
            sampleSpec.format = PA_SAMPLE_S16LE;
            break;
        case 24:
            sampleSpec.format = PA_SAMPLE_S24LE;
            break;
        // Only 32 bits can arrive here, since IsPlayablePcm has refused every other depth.
        default:
            sampleSpec.format = PA_SAMPLE_S32LE;
            break;
        }
        sampleSpec.rate = format.rate;
        sampleSpec.channels = static_cast<uint8_t>(format.channels);

        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "MiniTolumi");
        if (!context_) {
            Close();
            return false;
        }
        // Set before connecting, so that no state change can pass without waking WaitContextReady.
        pa_context_set_state_callback(context_, &PulseAudioOutput::Signal, loop_);
        // NOAUTOSPAWN makes the connection fail when no server is running instead of starting one.
        // The loop thread does not exist yet, so no lock is needed here.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            Close();
            return false;
        }
        // Held across both waits; pa_threaded_mainloop_wait gives it up while sleeping, which lets
        // the loop thread make progress.
        pa_threaded_mainloop_lock(loop_);
        bool ready = WaitContextReady() && OpenStream(sampleSpec);
        pa_threaded_mainloop_unlock(loop_);
        // Close stops the loop thread, which must not be done with the loop's lock held, so the
        // unlock comes first.
        if (!ready) {
            Close();
            return false;
        }
        written_ = 0;
        flushBase_ = 0;
        drained_ = 0;
        return true;
    }

    // Feeds the stream in pieces as room appears. Bytes short of a whole frame at the end are left
    // unwritten.
    bool Write(std::span<const uint8_t> bytes) override {
        const size_t frame = format_.BytesPerFrame();
        while (bytes.size() >= frame) {
            if (interrupted_ || !stream_)
                return false;
            pa_threaded_mainloop_lock(loop_);
            if (!StreamGood()) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            size_t room = pa_stream_writable_size(stream_);
            // Rounded down to whole frames, or the channels would shift: 1000 bytes of room with
            // 6-byte frames takes 996.
            size_t n = std::min(room, bytes.size()) / frame * frame;
            // With no free callback the library copies the data, so the caller may reuse its
            // buffer once Write returns.
            if (n > 0 &&
                pa_stream_write(stream_, bytes.data(), n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_unlock(loop_);
            // The pause comes after the unlock, since the loop thread needs the lock to take in
            // the server's requests for more data.
            if (n == 0) {
                Pause(std::chrono::milliseconds(5));
                continue;
            }
            written_ += n / frame;
            bytes = bytes.subspan(n);
        }
        // An interrupt that comes after the last piece still makes the call fail, though the
        // frames stay queued until a Flush.
        return !interrupted_;
    }

    bool Drain() override {
        if (!stream_)
            return false;
        // The server answers the drain once the last sample has been heard; until then the
        // writer looks in short steps for an interrupt.
        pa_threaded_mainloop_lock(loop_);
        // No callback is given; the loop below polls the operation's state instead.
        pa_operation* op = pa_stream_drain(stream_, nullptr, nullptr);
        pa_threaded_mainloop_unlock(loop_);
        if (!op)
            return false;
        bool done = false;
        for (;;) {
            pa_threaded_mainloop_lock(loop_);
            pa_operation_state_t state = pa_operation_get_state(op);
            bool good = StreamGood();
            // Cancelling only ends the wait for an answer and does not silence what is queued. The
            // state was read before it, so the loop is left through the interrupted_ test below.
            if (interrupted_ && state == PA_OPERATION_RUNNING)
                pa_operation_cancel(op);
            pa_threaded_mainloop_unlock(loop_);
            if (state == PA_OPERATION_DONE) {
                done = true;
                break;
            }
            if (state != PA_OPERATION_RUNNING || interrupted_ || !good)
                break;
            Pause(std::chrono::milliseconds(5));
        }
        pa_threaded_mainloop_lock(loop_);
        // Drops the reference that pa_stream_drain returned, on every way out of the loop.
        pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        // The stream's clock may lag a little behind the end; this lets PlayedFrames report the
        // full count after a drain.
        if (done)
            drained_ = written_.load();
        return done && !interrupted_;
    }

    // The order matters: stopping the loop first ends its thread, so no callback runs and no lock
    // is needed for the rest. The stream goes before its context, and the loop, whose API the
    // context uses, goes last. Cleared pointers make a second call harmless, as when the
    // destructor follows an explicit Close.
    void Close() override {
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    uint64_t PlayedFrames() override {
        if (!stream_)
            return 0;
        pa_usec_t usec = 0;
        pa_threaded_mainloop_lock(loop_);
        // Fails while the stream has no timing data yet, and the count is then reported as 0.
        bool timed = pa_stream_get_time(stream_, &usec) == 0;
        pa_threaded_mainloop_unlock(loop_);
        if (!timed)
            return 0;
        // At 48000 Hz a stream time of 2,000,000 microseconds is 96000 frames; with a flush noted
        // at 48000, 48000 remain. The result is then raised to the drained count and capped at the
        // written one.
        uint64_t heard = usec * format_.rate / 1'000'000;
        uint64_t since = heard > flushBase_ ? heard - flushBase_ : 0;
        return std::min<uint64_t>(std::max<uint64_t>(since, drained_), written_);
    }

    void Interrupt() override {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that it cannot fall between the test and the sleep in Pause,
        // which would lose the wake-up. It is atomic as well because Write and Drain read it
        // without the mutex.
        interrupted_ = true;
        wake_.notify_all();
    }
    void Resume() override { interrupted_ = false; }

    void Flush() override {
        if (!stream_)
            return;
        pa_threaded_mainloop_lock(loop_);
        // Dropping the reference does not cancel the flush; it goes ahead without being waited
        // for.
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
            pa_operation_unref(op);
        pa_usec_t usec = 0;
        // The stream's clock is not restarted, so its present value becomes the new zero for
        // PlayedFrames. If the time cannot be read, the earlier base stays.
        if (pa_stream_get_time(stream_, &usec) == 0)
            flushBase_ = usec * format_.rate / 1'000'000;
        pa_threaded_mainloop_unlock(loop_);
        written_ = 0;
        drained_ = 0;
    }

private:
    // Runs on the loop thread and wakes the waits in Open. The 0 means it does not wait for the
    // woken thread to take note.
    static void Signal(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void SignalStream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // Main loop lock held.
    bool WaitContextReady() {
        // A wake-up says only that something may have changed, so the state is read again each
        // time, until it is ready or has failed for good.
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Main loop lock held.
    bool OpenStream(const pa_sample_spec& sampleSpec) {
        // On a failure from here on the stream is left in stream_, and the Close in Open releases
        // it.
        stream_ = pa_stream_new(context_, "playback", &sampleSpec, nullptr);
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, &PulseAudioOutput::SignalStream, loop_);
        uint32_t frame = format_.BytesPerFrame();
        pa_buffer_attr attr;
        // The largest unsigned value leaves a field to the server; only the target length is set
        // here.
        attr.maxlength = static_cast<uint32_t>(-1);
        // At 48000 Hz with 4-byte frames this is 9600 * 4 = 38400 bytes.
        attr.tlength = format_.rate / 5 * frame; // 200 ms queued at most
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        // The two timing flags keep the stream time fresh for pa_stream_get_time; the third makes
        // the server count its device's delay within the target length.
        auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return false;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Main loop lock held.
    bool StreamGood() const {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Sleeps for one step, or less if interrupted. The loop's lock must not be held, or the
    // library would stand still meanwhile.
    void Pause(std::chrono::milliseconds step) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, step, [this] { return interrupted_.load(); });
    }

    // All three are set by Open and cleared by Close; a null stream_ is how the other methods tell
    // that nothing is open.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    PcmFormat format_;
    std::atomic<uint64_t> written_{0};   // frames written since Open or Flush
    std::atomic<uint64_t> flushBase_{0}; // stream time, in frames, at the last Flush
    std::atomic<uint64_t> drained_{0};   // frames the server has confirmed as heard
    std::atomic<bool> interrupted_{false};
    // Serves only the interrupt flag and its condition; the library's objects are guarded by the
    // main loop's own lock.
    std::mutex mutex_;
    std::condition_variable wake_;
};

} // namespace

// C linkage keeps the name unmangled, so it can be found by its plain string after loading. The
// caller owns the new object.
extern "C" __attribute__((visibility("default"))) AudioOutput* MiniTolumiCreatePulseAudioOutput() {
    return new PulseAudioOutput;
}
