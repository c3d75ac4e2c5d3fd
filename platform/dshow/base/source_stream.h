#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dshow/base/base_pins.h"

// An output pin with a streaming thread of its own that fills samples and pushes them.
// The thread starts when the pin becomes active (the filter pauses from Stopped) and ends when
// it becomes inactive; Inactive returns only after the thread has left.
//
// The loop: OnThreadStartPlay, then repeatedly get an empty sample, FillBuffer, Deliver.
// FillBuffer's S_FALSE ends the stream: end of stream goes downstream and the thread waits for
// the stop. A failure reports EC_ERRORABORT with that result, ends the stream the same way.
// A delivery refused downstream (S_FALSE or a failure) ends the loop without end of stream.
//
// Seeking: a filter that moves the position calls Restart(), which flushes downstream, stops
// the thread, lets the filter reposition (OnRestart), sends a new segment and starts it again
// when the pin is active.
class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                  const char* pinName);
    ~CSourceStream() override;

    // Fills `sample` (payload, length, times). S_OK: deliver; S_FALSE: end of stream.
    // Runs on the pin's thread; it must not take the filter lock, which Stop holds while it
    // waits for the thread to leave.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    // Runs between flush and restart, on the caller of Restart, with the thread stopped.
    virtual HRESULT OnRestart() { return S_OK; }

    HRESULT Active() override;
    HRESULT Inactive() override;

    // Flush, reposition and resume, as above. Safe while stopped (then only OnRestart runs).
    HRESULT Restart(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop);

    // True once the thread should leave; FillBuffer implementations that block poll it.
    bool StopRequested() const { return stopRequested_; }

protected:
    void ThreadProc();
    HRESULT StartThread();
    void StopThread();

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::mutex threadLock_;
};
