#pragma once

#include "platform/dshow/base/base_pins.h"

class CTransformFilter;

// Input pin of a transform: accepts what CheckInputType accepts (and, when the output is
// connected, what CheckTransform accepts with the output's type); Receive runs the filter's
// Receive under the receive lock; end of stream and flushes pass to the filter.
class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr,
                       const char* pinName);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
    CTransformFilter* transform_;
};

// Output pin of a transform: connects only while the input is connected (else E_UNEXPECTED),
// offers the filter's GetMediaType only then, accepts what CheckTransform accepts, and sizes
// its buffers through the filter's DecideBufferSize during the connection.
class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr,
                        const char* pinName);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

protected:
    CTransformFilter* transform_;
};

// A filter with one input and one output that turns each input sample into one output sample.
// Pin 0 is the input, pin 1 the output; a derived filter may make its own pins in its
// constructor (into input_ and output_), else GetPin makes the default ones.
//
// Streaming contract:
// - StartStreaming when the filter leaves Stopped, StopStreaming when it returns, both only
//   while both pins are connected, with the filter lock and the receive lock held. Stop counts
//   as done only when StopStreaming succeeds (its failure is Stop's result).
// - Receive (on the upstream streaming thread, receive lock held): obtains an output sample
//   carrying the input's times, media times, sync point, preroll and discontinuity flags and
//   data length, calls Transform, and delivers the output sample when Transform answers S_OK;
//   it returns the delivery's result (S_FALSE when downstream refused the sample). Transform's
//   S_FALSE skips the sample (S_OK is returned); a failure is returned and reported to the
//   graph as EC_ERRORABORT.
// - EndOfStream, BeginFlush, EndFlush and NewSegment pass downstream.
class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // What a transform decides.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT Receive(IMediaSample* sample);

    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);

    CTransformInputPin* InputPin() const { return input_; }
    CTransformOutputPin* OutputPin() const { return output_; }

protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    // An output sample prepared from an input sample as Receive describes.
    HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

    CCritSec filterLock_;
    CCritSec receiveLock_;
    CTransformInputPin* input_ = nullptr;   // owned; deleted with the filter
    CTransformOutputPin* output_ = nullptr; // owned; deleted with the filter
    bool eosDelivered_ = false;
    bool streaming_ = false;
};
