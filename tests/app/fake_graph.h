/*
 * Gives code that drives a media graph three objects whose answers a test sets in plain fields and
 * whose use it reads back. GetEvent takes codes from the front of a queue and pairs each with a
 * made-up first parameter, and FreeEventParams recognises that parameter to record the event as
 * given back. The seeking object reports a settable position and result, and the control object
 * counts stops. Nothing is deleted when a count reaches zero, and nothing is locked.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/interfaces.h"

// Stand-ins for the graph's interfaces, counting what the driver does with them. They live on
// the test's stack; the counts let a test see releases without a real graph.

class FakeEvents final : public IMediaEventEx {
public:
    std::deque<int32_t> queue;
    std::vector<int32_t> freed;
    // Starts at one, for the reference the driver is handed; 0 afterwards means that one and any
    // it added were released.
    int refs = 1;
    HRESULT abortResult = 0; // when set, the first parameter of EC_ERRORABORT
    std::string abortReason; // handed to the taking thread with EC_ERRORABORT, as the graph does

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    // One release too many leaves refs at -1 and returns 0xFFFFFFFF, so a test can still see it.
    uint32_t Release() override { return --refs; }
    // Ignores the timeout: an empty queue answers E_ABORT at once, so a draining loop ends. Code 1
    // comes with first parameter 0x11.
    HRESULT GetEvent(int32_t* code, intptr_t* p1, intptr_t* p2, int32_t) override {
        if (queue.empty())
            return E_ABORT;
        *code = queue.front();
        *p1 = *code == EC_ERRORABORT && abortResult ? abortResult : 0x10 + queue.front();
        *p2 = 0;
        if (*code == EC_ERRORABORT)
            SetErrorReason(abortReason);
        queue.pop_front();
        return S_OK;
    }
    HRESULT WaitForCompletion(int32_t, int32_t*) override { return E_NOTIMPL; }
    HRESULT FreeEventParams(int32_t code, intptr_t p1, intptr_t) override {
        // A wrong parameter still returns S_OK; it only stays out of freed.
        if (p1 == 0x10 + code || (code == EC_ERRORABORT && abortResult && p1 == abortResult))
            freed.push_back(code);
        return S_OK;
    }
    HRESULT SetNotifyWindow(OAHWND, uint32_t, intptr_t) override { return S_OK; }
};

class FakeSeeking final : public IMediaSeeking {
public:
    REFERENCE_TIME position = 0;
    HRESULT positionResult = S_OK;
    int refs = 1;

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT GetCapabilities(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetDuration(REFERENCE_TIME*) override { return E_NOTIMPL; }
    // The position is written even when positionResult is a failure.
    HRESULT GetCurrentPosition(REFERENCE_TIME* p) override {
        *p = position;
        return positionResult;
    }
    HRESULT GetStopPosition(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetPositions(REFERENCE_TIME*, uint32_t, REFERENCE_TIME*, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetPositions(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double*) override { return E_NOTIMPL; }
};

class FakeControl final : public IMediaControl {
public:
    int refs = 1;
    int stops = 0;

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT Run() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Stop() override {
        ++stops;
        return S_OK;
    }
    HRESULT GetState(int32_t, FILTER_STATE*) override { return E_NOTIMPL; }
};
