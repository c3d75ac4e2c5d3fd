#include "platform/filters/render/dsound_render.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/seeking_base.h"
#include "platform/filters/decoding/pcm_converter.h"

namespace {

// What the pin tells the renderer about flushes and segments, beyond CSinkInputPin::Owner.
struct FlushOwner {
    virtual void OnBeginFlush() = 0;
    virtual void OnEndFlush() = 0;
    virtual void OnNewSegment(REFERENCE_TIME start) = 0;

protected:
    ~FlushOwner() = default;
};

class RendererInputPin final : public CSinkInputPin {
public:
    RendererInputPin(CBaseFilter* filter, Owner* owner, FlushOwner* flush, CCritSec* lock,
                     HRESULT* hr)
        : CSinkInputPin("Audio input pin", filter, owner, lock, hr, "Audio Input pin (rendered)"),
          flush_(flush) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        return PcmFormatOf(mt->Raw()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT BeginFlush() override {
        HRESULT hr = CSinkInputPin::BeginFlush();
        flush_->OnBeginFlush();
        return hr;
    }

    HRESULT EndFlush() override {
        flush_->OnEndFlush();
        return CSinkInputPin::EndFlush();
    }

    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        flush_->OnNewSegment(start);
        return CSinkInputPin::NewSegment(start, stop, rate);
    }

private:
    FlushOwner* flush_;
};

class DSoundRender final : public CBaseFilter,
                           public CurrentPositionSeeking,
                           private CSinkInputPin::Owner,
                           private FlushOwner {
public:
    DECLARE_IUNKNOWN
    DSoundRender(IUnknown* outer, HRESULT* hr)
        : CBaseFilter("DirectSound Renderer", outer, &lock_, CLSID_DSoundRender),
          pin_(this, this, this, &lock_, hr) {}
    ~DSoundRender() override { CloseOutput(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }

    HRESULT Pause() override {
        CAutoLock guard(lock_);
        if (IsStopped() && pin_.IsConnected()) {
            auto format = PcmFormatOf(pin_.CurrentMediaType().Raw());
            std::shared_ptr<AudioOutput> output;
            if (format)
                output = OpenAudioOutput(*format);
            if (!output)
                return VFW_E_TYPE_NOT_ACCEPTED;
            std::lock_guard<std::mutex> play(playLock_);
            output_ = std::move(output);
            format_ = *format;
            stopping_ = false;
            basisSet_ = false;
            basis_ = 0;
            segment_ = 0;
            awaitingSegment_ = false;
        }
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr) && IsStopped()) {
            CloseOutput();
            return hr;
        }
        SetRunning(false);
        return hr;
    }

    HRESULT Run(REFERENCE_TIME start) override {
        CAutoLock guard(lock_);
        HRESULT hr = CBaseFilter::Run(start);
        if (SUCCEEDED(hr))
            SetRunning(true);
        return hr;
    }

    HRESULT Stop() override {
        {
            // Wake the streaming thread first: it may be writing or held by the pause.
            std::lock_guard<std::mutex> play(playLock_);
            stopping_ = true;
            running_ = false;
            if (output_)
                output_->Interrupt();
            wake_.notify_all();
        }
        HRESULT hr = CBaseFilter::Stop();
        CloseOutput();
        return hr;
    }

    // IMediaSeeking: a renderer reports only where playback has got to.
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        std::lock_guard<std::mutex> play(playLock_);
        *position = PositionLocked();
        return S_OK;
    }

private:
    REFERENCE_TIME PositionLocked() {
        // Between a flush and the new segment the place is not known yet: the last one stands.
        if (awaitingSegment_)
            return heldPosition_;
        REFERENCE_TIME heard = 0;
        if (output_ && format_.rate)
            heard = REFERENCE_TIME(output_->PlayedFrames() * kUnitsPerSecond / format_.rate);
        return segment_ + basis_ + heard;
    }

    void SetRunning(bool running) {
        std::lock_guard<std::mutex> play(playLock_);
        running_ = running;
        wake_.notify_all();
    }

    // The device closes with the last reference: a streaming thread still leaving a write
    // holds one, so the stream is never closed under it.
    void CloseOutput() {
        std::shared_ptr<AudioOutput> output;
        std::lock_guard<std::mutex> play(playLock_);
        output = std::move(output_);
    }

    // Waits while paused; the output to play to, or null when stopping (`*refusal`
    // VFW_E_WRONG_STATE) or flushing (S_FALSE).
    std::shared_ptr<AudioOutput> WaitToPlay(HRESULT* refusal) {
        std::unique_lock<std::mutex> play(playLock_);
        wake_.wait(play, [this] { return running_ || stopping_ || flushing_; });
        *refusal = flushing_ ? S_FALSE : VFW_E_WRONG_STATE;
        if (stopping_ || flushing_)
            return nullptr;
        if (!output_)
            *refusal = VFW_E_WRONG_STATE;
        return output_;
    }

    // On the upstream streaming thread.
    HRESULT OnReceive(IMediaSample* sample) override {
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)))
            return E_POINTER;
        int32_t length = sample->GetActualDataLength();
        HRESULT refusal = S_OK;
        std::shared_ptr<AudioOutput> output = WaitToPlay(&refusal);
        if (!output)
            return refusal;
        {
            std::lock_guard<std::mutex> play(playLock_);
            if (!basisSet_) {
                REFERENCE_TIME start = 0, end = 0;
                HRESULT hr = sample->GetTime(&start, &end);
                basis_ = (hr == S_OK || hr == VFW_S_NO_STOP_TIME) ? start : 0;
                basisSet_ = true;
            }
        }
        if (length <= 0)
            return S_OK;
        // Interrupted by a stop or a flush: this sample is not heard and needs no report.
        if (!output->Write({data, size_t(length)}))
            return S_FALSE;
        return S_OK;
    }

    // A stop that overtakes the end of the stream (upstream ends it when a write is refused)
    // leaves the run incomplete, so no completion is reported for it.
    HRESULT OnEndOfStream() override {
        HRESULT refusal = S_OK;
        std::shared_ptr<AudioOutput> output = WaitToPlay(&refusal);
        if (output && output->Drain())
            return S_OK;
        std::lock_guard<std::mutex> play(playLock_);
        return stopping_ ? VFW_E_WRONG_STATE : S_OK;
    }

    void OnBeginFlush() override {
        std::lock_guard<std::mutex> play(playLock_);
        if (!awaitingSegment_)
            heldPosition_ = PositionLocked();
        awaitingSegment_ = true;
        flushing_ = true;
        if (output_) {
            output_->Interrupt();
            output_->Flush();
        }
        wake_.notify_all();
    }

    void OnEndFlush() override {
        std::lock_guard<std::mutex> play(playLock_);
        flushing_ = false;
        basisSet_ = false;
        basis_ = 0;
        if (output_) {
            output_->Flush();
            output_->Resume();
        }
    }

    void OnNewSegment(REFERENCE_TIME start) override {
        std::lock_guard<std::mutex> play(playLock_);
        segment_ = start;
        awaitingSegment_ = false;
    }

    CCritSec lock_;
    RendererInputPin pin_;
    std::mutex playLock_; // guards what follows; never held while writing
    std::condition_variable wake_;
    std::shared_ptr<AudioOutput> output_;
    PcmFormat format_;
    bool running_ = false, stopping_ = false, flushing_ = false;
    bool basisSet_ = false;
    REFERENCE_TIME basis_ = 0;   // start time of the first sample of the segment
    REFERENCE_TIME segment_ = 0; // the segment's start
    bool awaitingSegment_ = false;
    REFERENCE_TIME heldPosition_ = 0;
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinDescriptor kPins[] = {{"Audio Input pin (rendered)", PINDIR_INPUT, kInputTypes}};

} // namespace

const FilterDescriptor kDSoundRenderDescriptor = {
    CLSID_DSoundRender,
    "Default DirectSound Device",
    CLSID_AudioRendererCategory,
    MERIT_PREFERRED,
    kPins,
    &CreateSystemFilter<DSoundRender>,
};
