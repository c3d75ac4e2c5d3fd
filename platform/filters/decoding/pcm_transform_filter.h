#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/dshow/base/transform_filter.h"
#include "platform/filters/decoding/pcm_delivery.h"

// A transform whose output is PCM in any amount for each input sample (none while a codec
// fills, several buffers' worth for a long frame), so Receive is its own rather than the
// one-to-one path. The subclass converts; this class hands it each input's bytes and delivers
// what it produced through delivery_, which the subclass starts in StartStreaming.
// Process, Drain and Restart run under receiveLock_.
class PcmTransformFilter : public CTransformFilter {
public:
    using CTransformFilter::CTransformFilter;

    HRESULT Receive(IMediaSample* sample) override {
        if (!output_ || !output_->IsConnected())
            return VFW_E_NOT_CONNECTED;
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)))
            return E_POINTER;
        int32_t length = sample->GetActualDataLength();
        if (length <= 0)
            return S_OK;
        delivery_.NoteInput(sample);
        pcm_.clear();
        HRESULT hr = Process({data, size_t(length)}, pcm_);
        if (FAILED(hr)) {
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        return delivery_.Deliver(output_, pcm_);
    }

    HRESULT EndOfStream() override {
        CAutoLock lock(receiveLock_);
        if (output_ && output_->IsConnected()) {
            pcm_.clear();
            // A stream that could not be drained whole has failed: it does not end as whole.
            if (HRESULT hr = Drain(pcm_); FAILED(hr)) {
                NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
            delivery_.Deliver(output_, pcm_);
        }
        return CTransformFilter::EndOfStream();
    }

    HRESULT EndFlush() override {
        {
            CAutoLock lock(receiveLock_);
            Restart();
            delivery_.Reset();
        }
        return CTransformFilter::EndFlush();
    }

protected:
    // Appends the PCM that `in` gives to `pcm`; a failure (its reason recorded) ends the stream
    // with EC_ERRORABORT and is returned from Receive.
    virtual HRESULT Process(std::span<const uint8_t> in, std::vector<uint8_t>& pcm) = 0;
    // At the end of the stream, while the output is connected: appends what is held back. A
    // failure ends the stream with EC_ERRORABORT instead of its end.
    virtual HRESULT Drain(std::vector<uint8_t>& pcm) = 0;
    // After a flush: forgets what is held back.
    virtual void Restart() = 0;

    PcmDelivery delivery_;

private:
    std::vector<uint8_t> pcm_;
};
