#pragma once

#include "platform/dshow/interfaces.h"

// IMediaSeeking for a filter that plays only at the normal rate: SetRate accepts 1.0 alone, and
// GetPositions answers from GetCurrentPosition and GetStopPosition, current first.
class NormalRateSeeking : public IMediaSeeking {
public:
    HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override {
        HRESULT hr = current ? GetCurrentPosition(current) : S_OK;
        if (SUCCEEDED(hr) && stop)
            hr = GetStopPosition(stop);
        return hr;
    }
    HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT GetRate(double* rate) override {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }

protected:
    ~NormalRateSeeking() = default;
};

// IMediaSeeking for a renderer or sink that reports only where it has got to: the filter
// supplies GetCurrentPosition; duration, stop and positioning are E_NOTIMPL.
class CurrentPositionSeeking : public NormalRateSeeking {
public:
    HRESULT GetCapabilities(uint32_t* capabilities) override {
        if (!capabilities)
            return E_POINTER;
        *capabilities = AM_SEEKING_CanGetCurrentPos;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetStopPosition(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetPositions(REFERENCE_TIME*, uint32_t, REFERENCE_TIME*, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override {
        if (stop)
            return E_NOTIMPL;
        return GetCurrentPosition(current);
    }

protected:
    ~CurrentPositionSeeking() = default;
};
