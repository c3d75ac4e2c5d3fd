#pragma once

#include <string>

#include "platform/dshow/base/unknown_base.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/uuids.h"

class CBasePin;
using CMediaType = MediaType;

// A filter: pins by index, the state machine, graph membership and event reporting.
// State changes (Stop, Pause, Run) hold the filter lock; Pause from Stopped activates every
// connected pin (CBasePin::Active), Stop deactivates them (CBasePin::Inactive) and returns
// after every streaming thread has left.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    DECLARE_IUNKNOWN
    // `lock` is the filter lock, owned by the derived filter and living as long as it.
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    // Answers IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // The pins. A pin object lives as long as the filter; its reference count is the filter's.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int index) = 0;

    // IPersist / IMediaFilter
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) override;

    // IBaseFilter
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(std::string_view id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, std::string_view name) override;

    // IAMovieSetup: registers GetSetupData()'s record with the filter mapper; S_FALSE when the
    // filter has none.
    HRESULT Register() override;
    HRESULT Unregister() override;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Reports an event to the graph (IMediaEventSink); E_NOTIMPL outside a graph. An
    // EC_ERRORABORT goes with the calling thread's failure reason (error_reason.h), or with the
    // filter's name and the result when there is none.
    HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

    FILTER_STATE State() const { return state_; }
    bool IsStopped() const { return state_ == State_Stopped; }
    bool IsActive() const { return state_ != State_Stopped; }
    IFilterGraph* Graph() const { return graph_; }
    REFERENCE_TIME StreamStart() const { return start_; }
    CCritSec* FilterLock() const { return lock_; }

protected:
    CCritSec* lock_;
    CLSID clsid_;
    std::atomic<FILTER_STATE> state_{State_Stopped}; // read by streaming threads
    REFERENCE_TIME start_ = 0;
    IFilterGraph* graph_ = nullptr; // not counted: the graph owns the filter
    // The graph's event sink, not counted either: a count held while an event is reported would
    // let the last release of the graph, and so its Stop, run on a streaming thread that it then
    // waits for. The graph outlives its filters' streaming, since its end stops them first.
    std::atomic<IMediaEventSink*> sink_{nullptr};
    std::string name_;
};

// A pin. Connecting (as the output side): CheckConnect, then the first type that both accept
// (the given one; else the receiver's offers, then this pin's own), ReceiveConnection on the
// other side, then CompleteConnect. A failure at any step undoes the connection (BreakConnect).
class CBasePin : public CUnknown, public IPin {
public:
    DECLARE_IUNKNOWN
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
             const char* pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // A pin's count is its filter's.
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    // What derived pins decide.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    // Types this pin offers by position: S_OK, or VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Called when the filter leaves and returns to Stopped, for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);

    // IPin
    HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(std::string* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE& mt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_.Get(); }
    const CMediaType& CurrentMediaType() const { return mt_; }
    CBaseFilter* Filter() const { return filter_; }
    const std::string& Name() const { return pinName_; }
    PIN_DIRECTION Direction() const { return direction_; }
    bool IsStopped() const { return filter_->IsStopped(); }

protected:
    // Tries one type against both sides; on success the connection is made.
    HRESULT AttemptConnection(IPin* receive, const CMediaType* mt);

    CBaseFilter* filter_;
    CCritSec* lock_;
    std::string pinName_;
    PIN_DIRECTION direction_;
    ComPtr<IPin> connected_;
    CMediaType mt_;
    REFERENCE_TIME segmentStart_ = 0, segmentStop_ = INT64_MAX;
    double rate_ = 1.0;
};
