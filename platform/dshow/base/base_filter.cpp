/*
 * Runs a filter's state machine and negotiates the connections of its pins. Pins connect only
 * while the filter is stopped; Pause then activates the connected ones, Run hands them the start
 * time and Stop winds them down. The connecting pin drives the negotiation: it settles on a type,
 * calls the peer's ReceiveConnection and finishes with CompleteConnect, after which both sides
 * hold a counted reference to each other and their own copy of the type. State and connection
 * changes run under the locks given to the constructors, while streaming threads read the atomic
 * state without one.
 */
#include "platform/dshow/base/base_filter.h"

#include <new>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_pins.h"
#include "platform/dshow/base/position_enumerator.h"

namespace {
constinit DebugCategory kLog("basefilter");
} // namespace

// --- CBaseFilter --------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), lock_(lock), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() = default;

// The first three identifiers get the same pointer, because IBaseFilter carries the methods of the
// other two.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    if (iid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(*lock_);
    if (state_ == State_Stopped)
        return S_OK;
    // Stopped first, so that samples arriving while the pins wind down are refused.
    state_ = State_Stopped;
    HRESULT result = S_OK;
    // A failing pin does not end the loop, so the pins after it are still wound down. If pins 0
    // and 2 both fail, the caller gets pin 0's result, and the filter is Stopped either way.
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    }
    return result;
}

// Only the step from Stopped touches the pins; from Running just the state changes. Active is
// called while the state still reads Stopped.
HRESULT CBaseFilter::Pause() {
    CAutoLock lock(*lock_);
    if (state_ == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr)) {
                    // Undoes the pins activated before this one and leaves the state Stopped. If
                    // pin 2 fails, pins 0 and 1 get Inactive but pin 2 does not, so an Active that
                    // fails must clean up after itself.
                    for (int j = 0; j < i; ++j) {
                        CBasePin* done = GetPin(j);
                        if (done && done->IsConnected())
                            done->Inactive();
                    }
                    return hr;
                }
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

// From Stopped it goes through Pause, which takes the same lock again, so the lock has to be
// recursive. On a filter already running only the start time changes.
HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(*lock_);
    if (state_ == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    // Stored before the pins are told, so that a pin's Run can already read it through
    // StreamStart. A pin that fails leaves the state at Paused.
    start_ = start;
    if (state_ != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout is unused: the state is read without the lock, so the call answers at once even
// while Stop holds it.
HRESULT CBaseFilter::GetState(uint32_t, FILTER_STATE* state) {
    if (!state)
        return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    return CreatePinEnumerator(this, pins);
}

// The identifier is the pin's name, the same string that QueryId gives out.
HRESULT CBaseFilter::FindPin(std::string_view id, IPin** pin) {
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    CAutoLock lock(*lock_);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* p = GetPin(i);
        if (p && p->Name() == id)
            return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

// The graph pointer goes out with a reference that the caller must release, although the filter's
// own pointer is uncounted.
HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info)
        return E_POINTER;
    info->achName = name_;
    info->pGraph = graph_;
    if (graph_)
        graph_->AddRef();
    return S_OK;
}

// A null graph means leaving: the name and the event sink are cleared along with it.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, std::string_view name) {
    CAutoLock lock(*lock_);
    graph_ = graph;
    name_ = graph ? std::string(name) : std::string();
    IMediaEventSink* sink = nullptr;
    if (!graph ||
        FAILED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))))
        sink = nullptr;
    else
        sink->Release(); // kept uncounted, as graph_ is
    sink_ = sink;
    return S_OK;
}

// Takes no lock, so a streaming thread can report while another thread holds the filter lock in
// Stop. The sink is read once into a local, so leaving the graph meanwhile cannot turn it null
// between the test and the call.
HRESULT CBaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
    IMediaEventSink* sink = sink_;
    if (!sink)
        return E_NOTIMPL;
    // An abort says at least which filter gave up, when the failing code recorded no reason.
    if (code == EC_ERRORABORT && ErrorReason().empty())
        FailWith(kLog, static_cast<HRESULT>(param1), "%s gave up (result 0x%08X)", ObjectName(),
                 static_cast<uint32_t>(param1));
    return sink->Notify(code, param1, param2);
}

// --- CBasePin -----------------------------------------------------------------------------------

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*,
                   const char* pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), filter_(filter), lock_(lock), pinName_(pinName ? pinName : ""),
      direction_(direction) {}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A peer's reference to this pin therefore keeps the whole filter alive.
uint32_t CBasePin::NonDelegatingAddRef() {
    return filter_->AddRef();
}
uint32_t CBasePin::NonDelegatingRelease() {
    return filter_->Release();
}

// The base offers no types, so unless a derived pin overrides this, Connect has only the
// receiver's offers to try.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return VFW_S_NO_MORE_ITEMS;
}

// Running out of memory must come back as a result, since the connection code undoes its work on a
// failed HRESULT and catches no exception.
HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    try {
        mt_ = *mt;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Refuses to join two inputs or two outputs. The pin must not be null; both callers here check
// that first.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other;
    HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr))
        return hr;
    return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides must cope with having little or nothing to undo. Disconnect calls this with connected_
// still set, but after a failed attempt connected_ is already null.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}
HRESULT CBasePin::Active() {
    return S_OK;
}
HRESULT CBasePin::Inactive() {
    return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) {
    return S_OK;
}

namespace {
// A partial type given to Connect: GUID_NULL fields are wildcards.
bool IsPartial(const AM_MEDIA_TYPE& mt) {
    return mt.majortype == GUID_NULL || mt.subtype == GUID_NULL || mt.formattype == GUID_NULL;
}

// Without a pattern every offer passes, which is how a Connect with no type tries both lists in
// full.
bool MatchesPartial(const AM_MEDIA_TYPE* pattern, const AM_MEDIA_TYPE& mt) {
    if (!pattern)
        return true;
    return GuidMatches(pattern->majortype, mt.majortype) &&
           GuidMatches(pattern->subtype, mt.subtype) &&
           GuidMatches(pattern->formattype, mt.formattype);
}
} // namespace

// The peer and the type are recorded before ReceiveConnection, so this pin can already answer the
// peer's questions about them. BreakConnect is left to Connect, which calls it when it gives up.
HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* mt) {
    // Only S_OK accepts; S_FALSE is a refusal even though SUCCEEDED would pass it.
    if (CheckMediaType(mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    connected_ = ComPtr<IPin>(receive);
    HRESULT hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
        hr = receive->ReceiveConnection(this, mt->Raw());
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receive);
            if (SUCCEEDED(hr))
                return S_OK;
            // By now the peer has accepted and holds its side of the connection, so it must be
            // told to let go. In the earlier failures it has already cleaned up by itself.
            receive->Disconnect();
        }
    }
    // Back to the unconnected state, so that the next candidate type starts afresh.
    connected_ = nullptr;
    mt_ = CMediaType();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The connection rule: a complete type given by the caller is the only one tried; otherwise
// the receiver's offers come first, then this pin's own, each filtered by a partial type given.
// Example: Connect(in, {MEDIATYPE_Audio, GUID_NULL, GUID_NULL}) tries the receiver's audio types.
HRESULT CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
    if (!receive)
        return E_POINTER;
    CAutoLock lock(*lock_);
    if (connected_)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(receive);
    if (FAILED(hr)) {
        // A derived CheckConnect may have kept something from the peer before it failed, so this
        // runs although no connection exists.
        BreakConnect();
        return hr;
    }
    if (mt && !IsPartial(*mt)) {
        CMediaType type(*mt);
        hr = AttemptConnection(receive, &type);
        if (FAILED(hr))
            BreakConnect();
        return hr;
    }
    // The receiver's offers.
    ComPtr<IEnumMediaTypes> types;
    // A receiver that cannot list its types is no error; the search moves on to this pin's own.
    if (SUCCEEDED(receive->EnumMediaTypes(types.Put())) && types) {
        AM_MEDIA_TYPE* offered = nullptr;
        uint32_t fetched = 0;
        while (types->Next(1, &offered, &fetched) == S_OK && fetched == 1) {
            bool ok = false;
            if (MatchesPartial(mt, *offered)) {
                CMediaType type(*offered);
                ok = SUCCEEDED(AttemptConnection(receive, &type));
            }
            // The enumerator hands over ownership of the offered type, so it is freed whether or
            // not the attempt succeeded.
            DeleteMediaType(offered);
            if (ok)
                return S_OK;
        }
    }
    // This pin's own.
    for (int position = 0;; ++position) {
        CMediaType type;
        // Any answer but S_OK ends the list. A derived GetMediaType must give one eventually, or
        // the loop never ends when its types are refused.
        if (GetMediaType(position, &type) != S_OK)
            break;
        if (MatchesPartial(mt, type.Raw()) && SUCCEEDED(AttemptConnection(receive, &type)))
            return S_OK;
    }
    BreakConnect();
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half, called from the connector's AttemptConnection. On failure it undoes only its
// own side; the connector sees the result and clears its own.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) {
    if (!connector)
        return E_POINTER;
    CAutoLock lock(*lock_);
    // This and the stopped check return without BreakConnect, which would tear down a connection
    // that is still in use.
    if (connected_)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(mt);
    if (CheckMediaType(&type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    connected_ = ComPtr<IPin>(connector);
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        connected_ = nullptr;
        mt_ = CMediaType();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// Ends this side only; the peer needs its own Disconnect. S_FALSE means there was nothing to end.
HRESULT CBasePin::Disconnect() {
    CAutoLock lock(*lock_);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!connected_)
        return S_FALSE;
    // Called before the peer is dropped, so an override can still reach it. If it fails, the
    // connection stays as it was.
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    connected_ = nullptr;
    mt_ = CMediaType();
    return S_OK;
}

// The pin comes with a reference that the caller must release, or null when unconnected.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin)
        return E_POINTER;
    CAutoLock lock(*lock_);
    *pin = connected_.CopyOut();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt)
        return E_POINTER;
    CAutoLock lock(*lock_);
    if (!connected_) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(*mt, mt_.Raw());
}

// The caller must release the filter pointer it receives.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info)
        return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(filter_);
    filter_->AddRef();
    info->dir = direction_;
    info->achName = pinName_;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir)
        return E_POINTER;
    *dir = direction_;
    return S_OK;
}

HRESULT CBasePin::QueryId(std::string* id) {
    if (!id)
        return E_POINTER;
    *id = pinName_;
    return S_OK;
}

// A refusal is S_FALSE, which SUCCEEDED accepts, so callers have to compare with S_OK.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE& mt) {
    CMediaType type(mt);
    return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    return CreateMediaTypeEnumerator(this, types);
}

HRESULT CBasePin::EndOfStream() {
    return S_OK;
}

// Only records the values; passing the segment downstream is up to the derived pin.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart_ = start;
    segmentStop_ = stop;
    rate_ = rate;
    return S_OK;
}

// --- Enumerators --------------------------------------------------------------------------------

namespace {

// Tells PositionEnumerator how to walk a filter's pins. The counted reference from Hold keeps the
// filter, and so its pins, alive as long as it is held.
struct PinItems {
    using Enum = IEnumPins;
    using Item = IPin;
    using Owner = CBaseFilter;
    using Keep = ComPtr<IBaseFilter>;
    static constexpr const char* kName = "PinEnumerator";
    static Keep Hold(CBaseFilter* filter) { return Keep(static_cast<IBaseFilter*>(filter)); }
    static bool At(CBaseFilter* filter, int position, IPin** pin) {
        if (position >= filter->GetPinCount())
            return false;
        // A null pin within the count still uses up its position and leaves the output untouched,
        // which is why Free accepts null.
        if (CBasePin* p = filter->GetPin(position)) {
            *pin = static_cast<IPin*>(p);
            p->AddRef();
        }
        return true;
    }
    static void Free(IPin* pin) {
        if (pin)
            pin->Release();
    }
};

// The same for a pin's offered types. Items are separate copies rather than counted objects, so
// Free deletes them, and holding the pin holds its filter.
struct MediaTypeItems {
    using Enum = IEnumMediaTypes;
    using Item = AM_MEDIA_TYPE;
    using Owner = CBasePin;
    using Keep = ComPtr<IPin>;
    static constexpr const char* kName = "MediaTypeEnumerator";
    static Keep Hold(CBasePin* pin) { return Keep(static_cast<IPin*>(pin)); }
    // A copy that cannot be made ends the list, as its end does.
    static bool At(CBasePin* pin, int position, AM_MEDIA_TYPE** type) {
        CMediaType mt;
        if (pin->GetMediaType(position, &mt) != S_OK)
            return false;
        *type = mt.CreateCopy();
        return *type != nullptr;
    }
    static void Free(AM_MEDIA_TYPE* type) { DeleteMediaType(type); }
};

} // namespace

HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** pins) {
    return PositionEnumerator<PinItems>::Create(filter, 0, pins);
}

HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** types) {
    return PositionEnumerator<MediaTypeItems>::Create(pin, 0, types);
}
