#pragma once

#include "platform/dshow/base/base_pins.h"

// The input pin of a filter that consumes its stream (a renderer or a writer). After the
// filter's OnEndOfStream it reports EC_COMPLETE to the graph, once per run; the graph passes
// completion on when every such filter has reported. A filter with such a pin and no output
// pin counts as a renderer for the graph.
class CSinkInputPin : public CBaseInputPin {
public:
    // `owner` is told about each sample and the end of the stream.
    struct Owner {
        // On the streaming thread, after CheckStreaming succeeded.
        virtual HRESULT OnReceive(IMediaSample* sample) = 0;
        // On the streaming thread. Only VFW_E_WRONG_STATE, a stop that came first, withholds
        // the completion report; a failure still completes the run.
        virtual HRESULT OnEndOfStream() = 0;

    protected:
        ~Owner() = default;
    };

    CSinkInputPin(const char* objectName, CBaseFilter* filter, Owner* owner, CCritSec* lock,
                  HRESULT* hr, const char* pinName);

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT Active() override;   // re-arms the once-per-run completion report
    HRESULT EndFlush() override; // a flush (a seek) re-arms it too

protected:
    Owner* owner_;
    std::atomic<bool> completed_{false};
};
