/*
 * Runs a push source on one worker thread, which takes empty samples from the allocator, lets the
 * derived class fill them and sends them downstream. Active, Inactive and Restart hold threadLock_
 * while they start or join that thread; the loop itself does not take the lock, so joining under
 * it cannot block. A stop combines stopRequested_ with a decommit of the allocator.
 */
#include "platform/dshow/base/source_stream.h"

#include <system_error>

CSourceStream::CSourceStream(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* hr, const char* pinName)
    : CBaseOutputPin(objectName, filter, lock, hr, pinName) {}

CSourceStream::~CSourceStream() {
    StopThread();
}

HRESULT CSourceStream::Active() {
    std::lock_guard lock(threadLock_);
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    hr = StartThread();
    if (FAILED(hr))
        CBaseOutputPin::Inactive();
    return hr;
}

HRESULT CSourceStream::Inactive() {
    std::lock_guard lock(threadLock_);
    StopThread();
    return CBaseOutputPin::Inactive();
}

// A thread whose loop has ended by itself stays joinable, so this starts no second one until
// StopThread has joined the first.
HRESULT CSourceStream::StartThread() {
    if (thread_.joinable())
        return S_OK;
    // Cleared before the thread exists, else the new loop could see the previous stop and leave at
    // once.
    stopRequested_ = false;
    try {
        thread_ = std::thread(&CSourceStream::ThreadProc, this);
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSourceStream::StopThread() {
    stopRequested_ = true;
    // Wakes a GetBuffer that waits for a free sample; the thread sees the request and leaves.
    if (allocator_)
        allocator_->Decommit();
    if (thread_.joinable())
        thread_.join();
}

void CSourceStream::ThreadProc() {
    HRESULT hr = OnThreadStartPlay();
    if (FAILED(hr)) {
        filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        OnThreadDestroy();
        return;
    }
    while (!stopRequested_) {
        ComPtr<IMediaSample> sample;
        hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
        if (FAILED(hr))
            break; // decommitted: we are being stopped
        hr = FillBuffer(sample.Get());
        // A stop during FillBuffer drops its result, so no sample, error or end of stream goes
        // out.
        if (stopRequested_)
            break;
        if (hr == S_OK) {
            if (Deliver(sample.Get()) != S_OK)
                break; // downstream refused: no end of stream
            continue;
        }
        if (FAILED(hr))
            filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
        sample = nullptr;
        DeliverEndOfStream();
        break;
    }
    OnThreadDestroy();
}

HRESULT CSourceStream::Restart(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop) {
    std::lock_guard lock(threadLock_);
    const bool running = thread_.joinable();
    if (running) {
        DeliverBeginFlush(); // unblocks a delivery waiting downstream
        StopThread();
        // The flush ends only after the join, so no old sample can follow it downstream.
        DeliverEndFlush();
    }
    HRESULT hr = OnRestart();
    if (running && !filter_->IsStopped()) {
        DeliverNewSegment(segmentStart, segmentStop, 1.0);
        // StopThread decommitted the allocator; without this commit GetDeliveryBuffer would fail
        // and end the new loop.
        if (allocator_) {
            HRESULT commit = allocator_->Commit();
            if (FAILED(commit))
                return commit;
        }
        HRESULT start = StartThread();
        if (FAILED(start))
            return start;
    }
    return hr;
}
