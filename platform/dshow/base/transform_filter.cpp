/*
 * Implements a filter with two pins that turns input samples into output samples. The pins forward
 * connection, media type and streaming calls to hooks on the filter. A sample enters at the input
 * pin's Receive, which takes receiveLock_ and calls the filter's Receive; that prepares an output
 * sample, runs Transform and delivers through the output pin. Stop and Pause take filterLock_
 * first and receiveLock_ second, and that order must be kept. streaming_ pairs StartStreaming with
 * StopStreaming, and eosDelivered_ remembers an end of stream already sent.
 */
#include "platform/dshow/base/transform_filter.h"

#include <new>

// --- CTransformInputPin -------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* hr, const char* pinName)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), hr, pinName), transform_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = transform_->CheckInputType(mt);
    if (hr != S_OK)
        return hr;
    // Reads the member instead of calling GetPin, so an output pin not made yet simply counts as
    // unconnected.
    CTransformOutputPin* out = transform_->output_;
    if (out && out->IsConnected())
        return transform_->CheckTransform(mt, &out->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    return transform_->SetMediaType(PINDIR_INPUT, mt);
}

// The filter's hook runs first and can refuse the peer before the base class looks at it.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The hook's result is ignored: a filter is told of the disconnection but cannot prevent it.
    transform_->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is passed back as well as failures, so a sample that arrives during a flush never
    // reaches Transform.
    if (hr != S_OK)
        return hr;
    CAutoLock lock(transform_->receiveLock_);
    // A stop may have run while this sample waited for the lock.
    if (transform_->IsStopped())
        return VFW_E_WRONG_STATE;
    return transform_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // Waits for a sample still being transformed, so the end of stream cannot overtake it.
    CAutoLock lock(transform_->receiveLock_);
    return transform_->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
    // Takes the filter lock and not receiveLock_: a Receive blocked downstream may hold
    // receiveLock_, and this flush is what has to free it.
    CAutoLock lock(*lock_);
    if (!IsConnected() || !transform_->output_ || !transform_->output_->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // This pin starts to refuse samples before downstream flushes, so nothing new follows the
    // flush down.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return transform_->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(*lock_);
    if (!IsConnected() || !transform_->output_ || !transform_->output_->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The reverse of BeginFlush: downstream leaves its flush first, and only then does this pin
    // accept samples again.
    HRESULT hr = transform_->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return transform_->NewSegment(start, stop, rate);
}

// --- CTransformOutputPin ------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* hr, const char* pinName)
    : CBaseOutputPin(objectName, filter, filter->FilterLock(), hr, pinName), transform_(filter) {}

namespace {
// Also false when the pin has not been made, so callers may use InputPin() without a null check
// once this is true.
bool InputConnected(CTransformFilter* f) {
    return f->InputPin() && f->InputPin()->IsConnected();
}
} // namespace

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    // An output type is judged against the current input type, so without a connected input there
    // is nothing to compare it with.
    if (!InputConnected(transform_))
        return E_UNEXPECTED;
    return transform_->CheckTransform(&transform_->InputPin()->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!InputConnected(transform_))
        return E_UNEXPECTED;
    return transform_->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    return transform_->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    if (!InputConnected(transform_))
        return E_UNEXPECTED;
    HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    return transform_->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    return CBaseOutputPin::EnumMediaTypes(types);
}

// --- CTransformFilter ---------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &filterLock_, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete input_;
    delete output_;
}

int CTransformFilter::GetPinCount() {
    return 2;
}

// The first call makes both pins, whichever index is asked for: GetPin(1) on a new filter creates
// input and output and returns the output. A pin that could not be made stays null and is tried
// again on the next call. An index other than 0 or 1 gives null.
CBasePin* CTransformFilter::GetPin(int index) {
    CAutoLock lock(filterLock_);
    if (!input_) {
        HRESULT hr = S_OK;
        input_ =
            new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, "XForm In");
        // A constructor reports failure through hr, so a pin can exist and still be unusable; it
        // is deleted here.
        if (input_ && FAILED(hr)) {
            delete input_;
            input_ = nullptr;
        }
    }
    if (!output_) {
        HRESULT hr = S_OK;
        output_ =
            new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, "XForm Out");
        if (output_ && FAILED(hr)) {
            delete output_;
            output_ = nullptr;
        }
    }
    switch (index) {
    case 0:
        return input_;
    case 1:
        return output_;
    }
    return nullptr;
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lock(filterLock_);
    if (state_ == State_Stopped)
        return S_OK;
    const FILTER_STATE previous = state_;
    // Set before the pins go inactive, so that a Receive waiting for receiveLock_ finds the filter
    // stopped when it gets the lock.
    state_ = State_Stopped;
    // Pins inactive first: a GetBuffer or Receive blocked inside wakes up and leaves.
    if (input_ && input_->IsConnected())
        input_->Inactive();
    if (output_ && output_->IsConnected())
        output_->Inactive();
    // Taken only after the pins are inactive. A Receive blocked on a buffer holds this lock, and
    // waiting for it earlier would deadlock.
    CAutoLock receive(receiveLock_);
    HRESULT hr = S_OK;
    // streaming_ keeps StopStreaming from running without an earlier successful StartStreaming.
    if (streaming_ && input_ && input_->IsConnected() && output_ && output_->IsConnected())
        hr = StopStreaming();
    if (FAILED(hr)) {
        // Not stopped until streaming has stopped.
        state_ = previous;
        return hr;
    }
    streaming_ = false;
    eosDelivered_ = false;
    return S_OK;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(filterLock_);
    if (state_ != State_Stopped)
        return CBaseFilter::Pause();
    const bool inputConnected = input_ && input_->IsConnected();
    const bool outputConnected = output_ && output_->IsConnected();
    if (inputConnected && outputConnected) {
        // StartStreaming comes before the base class activates the pins, so the transform is ready
        // when the first sample arrives.
        CAutoLock receive(receiveLock_);
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
        streaming_ = true;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        // Undoes StartStreaming, since the filter did not leave Stopped. The caller gets the error
        // of the pause, not the result of this cleanup.
        if (streaming_) {
            CAutoLock receive(receiveLock_);
            StopStreaming();
            streaming_ = false;
        }
        return hr;
    }
    // With nothing upstream the stream is over before it starts.
    if (!inputConnected && outputConnected && !eosDelivered_) {
        output_->DeliverEndOfStream();
        eosDelivered_ = true;
    }
    return S_OK;
}

// A derived filter overrides this or Receive. Left as it is, the first sample makes Receive report
// E_UNEXPECTED to the graph.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}
HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}
HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}

// On success the caller owns one reference to the sample in `out`; on failure `out` is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    *out = nullptr;
    IMediaSample* sample = nullptr;
    HRESULT hr = output_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // The result of GetTime decides what is copied: both times, the start alone when there is no
    // stop time, or nothing when the input carries no time.
    REFERENCE_TIME start = 0, end = 0;
    hr = in->GetTime(&start, &end);
    if (hr == S_OK)
        sample->SetTime(&start, &end);
    else if (hr == VFW_S_NO_STOP_TIME)
        sample->SetTime(&start, nullptr);
    int64_t mediaStart = 0, mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        sample->SetMediaTime(&mediaStart, &mediaEnd);
    // Each flag is written either way, so a buffer used before does not keep an old one. Anything
    // but S_OK from the input counts as false.
    sample->SetSyncPoint(in->IsSyncPoint() == S_OK);
    sample->SetPreroll(in->IsPreroll() == S_OK);
    sample->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    // Longer than the output buffer: the length stays 0 and Transform decides.
    sample->SetActualDataLength(in->GetActualDataLength());
    *out = sample;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    if (!output_ || !output_->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Drops this method's reference on every return, so a skipped or failed sample can go back to
    // the allocator.
    ComPtr<IMediaSample> out;
    HRESULT hr = InitializeOutputSample(sample, out.Put());
    if (FAILED(hr))
        return hr;
    hr = Transform(sample, out.Get());
    if (hr == S_OK)
        return output_->Deliver(out.Get());
    // S_FALSE from Receive would tell upstream to stop sending, so a skipped sample has to be
    // answered with S_OK.
    if (hr == S_FALSE)
        return S_OK; // skipped
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!output_)
        return VFW_E_NOT_CONNECTED;
    eosDelivered_ = true;
    return output_->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    return output_ ? output_->DeliverBeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CTransformFilter::EndFlush() {
    // More data may follow a flush, so the stream no longer counts as ended.
    eosDelivered_ = false;
    return output_ ? output_->DeliverEndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return output_ ? output_->DeliverNewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// The default connection hooks accept everything and keep nothing; a transform overrides those it
// needs.
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
    return S_OK;
}
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
