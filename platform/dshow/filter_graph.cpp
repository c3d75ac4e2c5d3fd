#include "platform/dshow/filter_graph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ascii.h"
#include "platform/com/com.h"
#include "platform/com/debug_log.h"
#include "platform/com/error_reason.h"
#include "platform/dshow/com_object.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/notify_window.h"
#include "platform/dshow/uuids.h"

namespace {

// How many filters intelligent connection may chain between the two pins it was given.
constexpr int kMaxConnectDepth = 5;

constinit DebugCategory kLog("graph");

ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> u;
    if (p)
        p->QueryInterface(IID_IUnknown, u.PutVoid());
    return u;
}

ComPtr<IBaseFilter> PinFilter(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

std::optional<PIN_DIRECTION> Direction(IPin* pin) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)))
        return std::nullopt;
    return dir;
}

ComPtr<IPin> Peer(IPin* pin) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Put())))
        return nullptr;
    return peer;
}

// The filter's pins, all or of one direction, in its order.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, std::optional<PIN_DIRECTION> dir = {}) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.Put())) || !e)
        return pins;
    e->Reset();
    for (;;) {
        ComPtr<IPin> pin;
        uint32_t fetched = 0;
        if (e->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1 || !pin)
            break;
        if (!dir || Direction(pin.Get()) == dir)
            pins.push_back(std::move(pin));
    }
    return pins;
}

std::vector<MediaType> OfferedTypes(IPin* pin) {
    std::vector<MediaType> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.Put())) || !e)
        return types;
    e->Reset();
    for (;;) {
        AM_MEDIA_TYPE* mt = nullptr;
        uint32_t fetched = 0;
        if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt)
            break;
        types.emplace_back(*mt);
        DeleteMediaType(mt);
    }
    return types;
}

// "filter.pin", for the debug log.
std::string PinLabel(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return "?";
    std::string label = "?";
    if (info.pFilter) {
        FILTER_INFO fi{};
        if (SUCCEEDED(info.pFilter->QueryFilterInfo(&fi))) {
            label = fi.achName;
            if (fi.pGraph)
                fi.pGraph->Release();
        }
        info.pFilter->Release();
    }
    return label + "." + info.achName;
}

std::string TypeLabel(const AM_MEDIA_TYPE* mt) {
    if (!mt)
        return "any type";
    return GuidToString(mt->majortype) + "/" + GuidToString(mt->subtype);
}

bool IsRenderer(IBaseFilter* filter, bool mustBeConnected) {
    bool anyInput = false, connectedInput = false;
    for (const auto& pin : Pins(filter)) {
        auto dir = Direction(pin.Get());
        if (dir == PINDIR_OUTPUT)
            return false;
        if (dir == PINDIR_INPUT) {
            anyInput = true;
            connectedInput = connectedInput || Peer(pin.Get());
        }
    }
    return anyInput && (!mustBeConnected || connectedInput);
}

ComPtr<IMediaSeeking> SeekingOf(IBaseFilter* filter, uint32_t capability) {
    ComPtr<IMediaSeeking> s;
    if (FAILED(filter->QueryInterface(IID_IMediaSeeking, s.PutVoid())) || !s)
        return nullptr;
    uint32_t caps = 0;
    if (FAILED(s->GetCapabilities(&caps)) || (caps & capability) != capability)
        return nullptr;
    return s;
}

std::string LowerExtension(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return {};
    return AsciiLower(name.substr(dot));
}

struct Event {
    int32_t code;
    intptr_t param1;
    intptr_t param2;
    std::string reason; // an abort's failure reason, from the thread that reported it
};

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl, IMediaEventEx,
                                           IMediaEventSink, IMediaSeeking> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
            return Give(static_cast<IGraphBuilder*>(this), object);
        if (iid == IID_IMediaControl)
            return Give(static_cast<IMediaControl*>(this), object);
        if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
            return Give(static_cast<IMediaEventEx*>(this), object);
        if (iid == IID_IMediaEventSink)
            return Give(static_cast<IMediaEventSink*>(this), object);
        if (iid == IID_IMediaSeeking)
            return Give(static_cast<IMediaSeeking*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* filter, std::string_view name) override {
        if (!filter)
            return E_POINTER;
        std::lock_guard lock(lock_);
        ComPtr<IUnknown> id = Identity(filter);
        if (IndexOf(id.Get()))
            return E_INVALIDARG; // already in this graph
        bool madeUp = name.empty();
        std::string base = madeUp ? DefaultName(filter) : std::string(name);
        std::string unique = base;
        for (int n = 1; NameTaken(unique); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            unique = base + suffix;
        }
        HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique);
        if (FAILED(hr))
            return hr;
        filters_.push_back(Entry{ComPtr<IBaseFilter>(filter), id.Get(), unique});
        return (!madeUp && unique != base) ? VFW_S_DUPLICATE_NAME : S_OK;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (!filter)
            return E_POINTER;
        std::lock_guard lock(lock_);
        if (state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return RemoveImpl(filter);
    }

    HRESULT EnumFilters(IEnumFilters** result) override {
        if (!result)
            return E_POINTER;
        std::lock_guard lock(lock_);
        std::vector<ComPtr<IBaseFilter>> items;
        for (const Entry& e : filters_)
            items.push_back(e.filter);
        *result = new SnapshotEnumerator<IEnumFilters, IBaseFilter>(std::move(items));
        return S_OK;
    }

    HRESULT FindFilterByName(std::string_view name, IBaseFilter** filter) override {
        if (!filter)
            return E_POINTER;
        *filter = nullptr;
        std::lock_guard lock(lock_);
        for (const Entry& e : filters_) {
            if (e.name == name) {
                *filter = e.filter.CopyOut();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in)
            return E_POINTER;
        std::lock_guard lock(lock_);
        if (!InGraph(out) || !InGraph(in))
            return VFW_E_NOT_IN_GRAPH;
        if (Direction(out) != PINDIR_OUTPUT || Direction(in) != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        ClearErrorReason();
        return Concluded(DirectConnect(out, in, mt), [&] {
            return PinLabel(out) + " does not connect to " + PinLabel(in) + " with " +
                   TypeLabel(mt);
        });
    }

    HRESULT Disconnect(IPin* pin) override {
        if (!pin)
            return E_POINTER;
        return pin->Disconnect();
    }

    // ---- IGraphBuilder ----

    HRESULT Connect(IPin* out, IPin* in) override {
        if (!out || !in)
            return E_POINTER;
        std::lock_guard lock(lock_);
        if (!InGraph(out) || !InGraph(in))
            return VFW_E_NOT_IN_GRAPH;
        if (Direction(out) != PINDIR_OUTPUT || Direction(in) != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        if (Peer(out) || Peer(in))
            return VFW_E_ALREADY_CONNECTED;
        abort_ = false;
        ClearErrorReason();
        HRESULT hr = ConnectVia(out, in, 0);
        DEBUG_LOG(kLog, LogLevel::Debug, "connect %s -> %s: 0x%08X", PinLabel(out).c_str(),
                  PinLabel(in).c_str(), static_cast<uint32_t>(hr));
        return Concluded(
            hr, [&] { return "no filter connects " + PinLabel(out) + " to " + PinLabel(in); });
    }

    // Connects `out` to a new audio renderer, through whatever filters the mapper offers, then
    // renders every output pin that the inserted filters left free in the same way.
    HRESULT Render(IPin* out) override {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(lock_);
        if (!InGraph(out))
            return VFW_E_NOT_IN_GRAPH;
        if (Direction(out) != PINDIR_OUTPUT)
            return VFW_E_INVALID_DIRECTION;
        if (Peer(out))
            return VFW_E_ALREADY_CONNECTED;
        abort_ = false;
        ClearErrorReason();
        HRESULT hr = RenderPinOnce(out);
        if (FAILED(hr))
            return Concluded(hr, [&] { return "nothing plays what " + PinLabel(out) + " offers"; });
        bool partial = false;
        std::vector<ComPtr<IUnknown>> tried{Identity(out)};
        for (;;) {
            auto pending = FreeOutputsDownstreamOf(out, tried);
            if (pending.empty())
                break;
            for (auto& pin : pending) {
                tried.push_back(Identity(pin.Get()));
                if (FAILED(RenderPinOnce(pin.Get())))
                    partial = true;
            }
        }
        ClearErrorReason();
        return partial ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    HRESULT RenderFile(std::string_view file, std::string_view) override {
        std::lock_guard lock(lock_);
        ComPtr<IBaseFilter> source;
        HRESULT hr = AddSourceFilter(file, file, source.Put());
        if (FAILED(hr))
            return hr;
        bool any = false, partial = false;
        for (auto& pin : Pins(source.Get(), PINDIR_OUTPUT)) {
            if (Peer(pin.Get()))
                continue;
            hr = Render(pin.Get());
            if (FAILED(hr)) {
                partial = true;
            } else {
                any = true;
                partial = partial || hr == VFW_S_PARTIAL_RENDER;
            }
        }
        if (!any) {
            RemoveImpl(source.Get());
            return Concluded(VFW_E_CANNOT_RENDER,
                             [&] { return "no stream of " + std::string(file) + " plays"; });
        }
        ClearErrorReason();
        return partial ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    // The source by extension: the ASF reader for Windows Media files, the File Source (which
    // hands the bytes to whatever splitter intelligent connection finds) for the rest.
    HRESULT AddSourceFilter(std::string_view file, std::string_view name,
                            IBaseFilter** filter) override {
        if (!filter)
            return E_POINTER;
        *filter = nullptr;
        ClearErrorReason();
        std::string ext = LowerExtension(file);
        const CLSID& clsid = (ext == ".asf" || ext == ".wma" || ext == ".wmv") ? CLSID_WMAsfReader
                                                                               : CLSID_AsyncReader;
        ComPtr<IBaseFilter> source;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      source.PutVoid());
        if (FAILED(hr))
            return hr;
        ComPtr<IFileSourceFilter> load;
        hr = source.As(&load);
        if (FAILED(hr))
            return hr;
        hr = load->Load(file, nullptr);
        if (FAILED(hr))
            return Concluded(hr, [&] { return "no source reads " + std::string(file); });
        hr = AddFilter(source.Get(), name.empty() ? file : name);
        if (FAILED(hr))
            return hr;
        *filter = source.Detach();
        return S_OK;
    }

    HRESULT Abort() override {
        abort_ = true;
        return S_OK;
    }

    // ---- IMediaControl ----
    //
    // Every state change reaches the filters downstream first: renderers, then the filters
    // feeding them, sources last. Stopping a renderer first makes its pending Receive return, and
    // each filter's Stop decommits its allocators, so by the time a source's Stop joins its
    // streaming thread nothing downstream can block that thread any more. Pausing and running
    // downstream first means no sample reaches a filter that is not yet ready for it.

    HRESULT Run() override {
        std::lock_guard lock(lock_);
        if (state_ == State_Running)
            return S_OK;
        if (state_ == State_Stopped) {
            HRESULT hr = Pause();
            if (FAILED(hr))
                return hr;
        }
        if (HRESULT hr = ChangeAll([](IBaseFilter* f) { return f->Run(0); }); FAILED(hr))
            return hr;
        state_ = State_Running;
        return S_OK;
    }

    HRESULT Pause() override {
        std::lock_guard lock(lock_);
        if (state_ == State_Paused)
            return S_OK;
        if (state_ == State_Stopped)
            ResetCompletion();
        if (HRESULT hr = ChangeAll([](IBaseFilter* f) { return f->Pause(); }); FAILED(hr))
            return hr;
        state_ = State_Paused;
        return S_OK;
    }

    // Returns once every filter has stopped, and so every streaming thread has left.
    HRESULT Stop() override {
        std::lock_guard lock(lock_);
        return StopAll();
    }

    HRESULT GetState(int32_t, FILTER_STATE* state) override {
        if (!state)
            return E_POINTER;
        std::lock_guard lock(lock_);
        *state = state_;
        return S_OK;
    }

    // ---- IMediaEventSink ----

    // Any thread. Takes only the event lock, never the graph lock, so a streaming thread may
    // report while another thread's Stop waits for it. An EC_ERRORABORT takes the reporting
    // thread's failure reason with it.
    HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) override {
        std::string reason = code == EC_ERRORABORT ? TakeErrorReason() : std::string();
        std::unique_lock lock(eventLock_);
        if (code == EC_COMPLETE) {
            if (completionQueued_)
                return S_OK;
            auto* reporter = reinterpret_cast<IBaseFilter*>(param2);
            bool known = reporter && std::find(renderers_.begin(), renderers_.end(), reporter) !=
                                         renderers_.end();
            if (known) {
                if (std::find(completed_.begin(), completed_.end(), reporter) != completed_.end())
                    return S_OK; // a second report of the same renderer
                completed_.push_back(reporter);
            } else {
                ++anonymousCompletes_;
            }
            QueueCompletionIfDone(lock);
            return S_OK;
        }
        if (code == EC_COMPLETE_WITHDRAWN) {
            // Once passed on, a completion stands until the graph counts afresh.
            if (!completionQueued_)
                std::erase(completed_, reinterpret_cast<IBaseFilter*>(param2));
            return S_OK;
        }
        QueueLocked(lock, Event{code, param1, param2, std::move(reason)});
        return S_OK;
    }

    // ---- IMediaEvent(Ex) ----

    // An EC_ERRORABORT becomes the calling thread's failure reason (none when it came without).
    HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2,
                     int32_t msTimeout) override {
        if (!code || !param1 || !param2)
            return E_POINTER;
        *code = 0;
        *param1 = *param2 = 0;
        std::unique_lock lock(eventLock_);
        if (!WaitFor(lock, msTimeout, [&] { return !events_.empty(); }))
            return E_ABORT;
        Event e = std::move(events_.front());
        events_.pop_front();
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        if (e.code == EC_ERRORABORT)
            SetErrorReason(std::move(e.reason));
        return S_OK;
    }

    // Watches for the completion without taking events off the queue.
    HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code) override {
        if (!code)
            return E_POINTER;
        *code = 0;
        std::unique_lock lock(eventLock_);
        if (!WaitFor(lock, msTimeout, [&] { return completionCode_ != 0; }))
            return E_ABORT;
        *code = completionCode_;
        return S_OK;
    }

    // No event here carries an allocated parameter.
    HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }

    HRESULT SetNotifyWindow(OAHWND window, uint32_t message, intptr_t instanceData) override {
        std::unique_lock lock(eventLock_);
        window_ = window;
        message_ = message;
        instance_ = instanceData;
        // Events already waiting would otherwise never be announced.
        bool announce = window_ != 0 && !events_.empty();
        lock.unlock();
        if (announce)
            Post(window, message, instanceData);
        return S_OK;
    }

    // ---- IMediaSeeking ----

    HRESULT GetCapabilities(uint32_t* capabilities) override {
        if (!capabilities)
            return E_POINTER;
        std::lock_guard lock(lock_);
        uint32_t caps = 0;
        for (const Entry& e : filters_) {
            ComPtr<IMediaSeeking> s;
            uint32_t c = 0;
            if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, s.PutVoid())) && s &&
                SUCCEEDED(s->GetCapabilities(&c)))
                caps |= c;
        }
        *capabilities = caps;
        return S_OK;
    }

    // The largest duration of the filters that know theirs.
    HRESULT GetDuration(REFERENCE_TIME* duration) override {
        if (!duration)
            return E_POINTER;
        std::lock_guard lock(lock_);
        bool any = false;
        REFERENCE_TIME best = 0;
        for (const Entry& e : filters_) {
            REFERENCE_TIME d = 0;
            if (auto s = SeekingOf(e.filter.Get(), AM_SEEKING_CanGetDuration);
                s && SUCCEEDED(s->GetDuration(&d))) {
                best = any ? std::max(best, d) : d;
                any = true;
            }
        }
        *duration = best;
        return any ? S_OK : E_NOTIMPL;
    }

    // The smallest position among the renderers that report one: what has been played or
    // written everywhere. 0 when none reports.
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        std::lock_guard lock(lock_);
        bool any = false;
        REFERENCE_TIME best = 0;
        for (const Entry& e : filters_) {
            if (!IsRenderer(e.filter.Get(), false))
                continue;
            REFERENCE_TIME p = 0;
            if (auto s = SeekingOf(e.filter.Get(), AM_SEEKING_CanGetCurrentPos);
                s && SUCCEEDED(s->GetCurrentPosition(&p))) {
                best = any ? std::min(best, p) : p;
                any = true;
            }
        }
        *position = best;
        return S_OK;
    }

    HRESULT GetStopPosition(REFERENCE_TIME* stop) override {
        if (!stop)
            return E_POINTER;
        std::lock_guard lock(lock_);
        bool any = false;
        REFERENCE_TIME best = 0;
        for (const Entry& e : filters_) {
            REFERENCE_TIME p = 0;
            if (auto s = SeekingOf(e.filter.Get(), AM_SEEKING_CanGetStopPos);
                s && SUCCEEDED(s->GetStopPosition(&p))) {
                best = any ? std::max(best, p) : p;
                any = true;
            }
        }
        if (!any)
            return GetDuration(stop);
        *stop = best;
        return S_OK;
    }

    // Goes to every filter that can move its stream; they flush downstream and start a new
    // segment there. Completion is counted afresh, as the streams run again.
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop,
                         uint32_t stopFlags) override {
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) && !current)
            return E_POINTER;
        if ((stopFlags & AM_SEEKING_PositioningBitsMask) && !stop)
            return E_POINTER;
        std::lock_guard lock(lock_);
        // Counted afresh before the filters move their streams: a new segment may end before
        // they return. A report of the old segment made meanwhile is withdrawn by its sink's
        // flush; none is passed on until every filter has moved.
        CompletionState before = SaveCompletion();
        ResetCompletion(true);
        bool any = false;
        HRESULT result = S_OK;
        for (const Entry& e : filters_) {
            auto s = SeekingOf(e.filter.Get(), AM_SEEKING_CanSeekAbsolute);
            if (!s)
                continue;
            REFERENCE_TIME c = current ? *current : 0, t = stop ? *stop : 0;
            HRESULT hr = s->SetPositions(current ? &c : nullptr, currentFlags, stop ? &t : nullptr,
                                         stopFlags);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
            any = true;
        }
        std::unique_lock events(eventLock_);
        if (!any || FAILED(result)) {       // as it was: the streams did not all move
            int32_t code = completionCode_; // an abort reported meanwhile stands
            RestoreCompletion(before);
            if (completionCode_ == 0)
                completionCode_ = code;
        }
        seeking_ = false;
        QueueCompletionIfDone(events);
        return any ? result : E_NOTIMPL;
    }

    HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override {
        if (current) {
            HRESULT hr = GetCurrentPosition(current);
            if (FAILED(hr))
                return hr;
        }
        if (stop)
            return GetStopPosition(stop);
        return S_OK;
    }

    HRESULT SetRate(double rate) override {
        if (rate <= 0)
            return E_INVALIDARG;
        std::lock_guard lock(lock_);
        HRESULT result = S_OK;
        for (const Entry& e : filters_) {
            if (auto s = SeekingOf(e.filter.Get(), AM_SEEKING_CanSeekAbsolute)) {
                HRESULT hr = s->SetRate(rate);
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
        if (SUCCEEDED(result))
            rate_ = rate;
        return result;
    }

    HRESULT GetRate(double* rate) override {
        if (!rate)
            return E_POINTER;
        std::lock_guard lock(lock_);
        *rate = rate_;
        return S_OK;
    }

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        IUnknown* identity; // not counted: `filter` keeps the object alive
        std::string name;
    };

    ~FilterGraph() override {
        std::lock_guard lock(lock_);
        StopAll();
        while (!filters_.empty())
            RemoveImpl(filters_.back().filter.Get());
    }

    // ---- filters ----

    Entry* IndexOf(IUnknown* identity) {
        for (Entry& e : filters_)
            if (e.identity == identity)
                return &e;
        return nullptr;
    }

    bool InGraph(IPin* pin) {
        ComPtr<IBaseFilter> f = PinFilter(pin);
        return f && IndexOf(Identity(f.Get()).Get());
    }

    bool NameTaken(const std::string& name) const {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const Entry& e) { return e.name == name; });
    }

    // A system filter is named after its friendly name, anything else "Filter".
    static std::string DefaultName(IBaseFilter* filter) {
        CLSID clsid{};
        if (SUCCEEDED(filter->GetClassID(&clsid)))
            for (const FilterDescriptor* d : SystemFilters())
                if (d && d->clsid == clsid && d->friendlyName)
                    return d->friendlyName;
        return "Filter";
    }

    // Breaks every connection of the filter on both sides, leaves the graph and drops the
    // graph's reference. Lock held.
    HRESULT RemoveImpl(IBaseFilter* filter) {
        ComPtr<IUnknown> id = Identity(filter);
        auto it = std::find_if(filters_.begin(), filters_.end(),
                               [&](const Entry& e) { return e.identity == id.Get(); });
        if (it == filters_.end())
            return VFW_E_NOT_FOUND;
        for (auto& pin : Pins(it->filter.Get())) {
            if (auto peer = Peer(pin.Get())) {
                peer->Disconnect();
                pin->Disconnect();
            }
        }
        ComPtr<IBaseFilter> keep = std::move(it->filter);
        filters_.erase(it);
        keep->JoinFilterGraph(nullptr, {});
        return S_OK;
    }

    int IndexOfFilter(IBaseFilter* filter) {
        ComPtr<IUnknown> id = Identity(filter);
        for (size_t i = 0; i < filters_.size(); ++i)
            if (filters_[i].identity == id.Get())
                return static_cast<int>(i);
        return -1;
    }

    // The filters that the outputs of filter `i` feed.
    std::vector<int> DownstreamOf(size_t i) {
        std::vector<int> out;
        for (auto& pin : Pins(filters_[i].filter.Get(), PINDIR_OUTPUT))
            if (auto peer = Peer(pin.Get()))
                if (int j = IndexOfFilter(PinFilter(peer.Get()).Get()); j >= 0)
                    out.push_back(j);
        return out;
    }

    // Every filter after all the filters it feeds; filters caught in a cycle, which a sound
    // graph never has, go last in the order they were added.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst() {
        size_t n = filters_.size();
        std::vector<std::vector<int>> down(n);
        for (size_t i = 0; i < n; ++i)
            down[i] = DownstreamOf(i);
        std::vector<bool> placed(n, false);
        std::vector<ComPtr<IBaseFilter>> order;
        for (bool progress = true; progress;) {
            progress = false;
            for (size_t i = 0; i < n; ++i) {
                if (placed[i])
                    continue;
                bool ready = std::all_of(down[i].begin(), down[i].end(),
                                         [&](int j) { return placed[j] || size_t(j) == i; });
                if (ready) {
                    placed[i] = true;
                    order.push_back(filters_[i].filter);
                    progress = true;
                }
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (!placed[i])
                order.push_back(filters_[i].filter);
        return order;
    }

    // Is `candidate` upstream of (or the same as) `filter`? Connecting into it would close a
    // cycle.
    bool IsUpstreamOf(IBaseFilter* candidate, IBaseFilter* filter, int depth = 0) {
        if (depth > 64)
            return true;
        if (Identity(candidate) == Identity(filter))
            return true;
        for (auto& pin : Pins(filter, PINDIR_INPUT))
            if (auto peer = Peer(pin.Get()))
                if (auto up = PinFilter(peer.Get());
                    up && IsUpstreamOf(candidate, up.Get(), depth + 1))
                    return true;
        return false;
    }

    // A state change of every filter, downstream first; the first failure stops them all and is
    // returned.
    template <class Change> HRESULT ChangeAll(Change change) {
        for (auto& f : DownstreamFirst()) {
            HRESULT hr = change(f.Get());
            if (FAILED(hr)) {
                KeepErrorReason keep; // the failed change's, not what the stop meets
                StopAll();
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT StopAll() {
        HRESULT result = S_OK;
        for (auto& f : DownstreamFirst()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        state_ = State_Stopped;
        return result;
    }

    // ---- connection ----

    // The end of a building call, for the caller's thread's failure reason: a success leaves
    // none (what failed on the way was recovered from); a failure keeps the one a filter gave,
    // or gets `why` when no filter gave one.
    template <class Why> static HRESULT Concluded(HRESULT hr, Why why) {
        if (SUCCEEDED(hr))
            ClearErrorReason();
        else if (ErrorReason().empty())
            FailWith(kLog, hr, "%s", why().c_str());
        return hr;
    }

    HRESULT DirectConnect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
        HRESULT hr = out->Connect(in, mt);
        DEBUG_LOG(kLog, LogLevel::Debug, "  direct %s -> %s (%s): 0x%08X", PinLabel(out).c_str(),
                  PinLabel(in).c_str(), TypeLabel(mt).c_str(), static_cast<uint32_t>(hr));
        return hr;
    }

    static void DisconnectBoth(IPin* out) {
        if (auto peer = Peer(out))
            peer->Disconnect();
        out->Disconnect();
    }

    // Connects `out` to `in`, directly or through filters: first the graph's own filters with a
    // free input pin, then new filters from the mapper for each type `out` offers, by merit.
    // Whatever a failed attempt added or connected is taken away again. Lock held.
    HRESULT ConnectVia(IPin* out, IPin* in, int depth) {
        if (abort_)
            return E_ABORT;
        if (SUCCEEDED(DirectConnect(out, in, nullptr)))
            return S_OK;
        if (depth >= kMaxConnectDepth)
            return VFW_E_CANNOT_CONNECT;
        ComPtr<IBaseFilter> outFilter = PinFilter(out), inFilter = PinFilter(in);

        std::vector<ComPtr<IBaseFilter>> present;
        for (const Entry& e : filters_)
            present.push_back(e.filter);
        for (auto& f : present) {
            if (Identity(f.Get()) == Identity(inFilter.Get()) ||
                IsUpstreamOf(f.Get(), outFilter.Get()))
                continue;
            if (TryThrough(out, f.Get(), in, depth))
                return S_OK;
        }

        std::vector<MediaType> types = OfferedTypes(out);
        if (types.empty())
            types.emplace_back(); // a pin that offers nothing: any filter may take it
        std::vector<CLSID> tried;
        for (const MediaType& mt : types) {
            DEBUG_LOG(kLog, LogLevel::Debug, "  %s offers %s", PinLabel(out).c_str(),
                      TypeLabel(&mt.Raw()).c_str());
            for (const MapperFilter& cand :
                 MatchingFilters(MERIT_DO_NOT_USE + 1, mt->majortype, mt->subtype)) {
                if (std::find(tried.begin(), tried.end(), cand.clsid) != tried.end())
                    continue;
                tried.push_back(cand.clsid);
                // A filter with no output pin can never lead on to `in`; creating one (a
                // renderer opening its device) would be wasted.
                if (std::none_of(cand.pins.begin(), cand.pins.end(),
                                 [](const MapperPin& p) { return p.output; }))
                    continue;
                if (abort_)
                    return E_ABORT;
                ComPtr<IBaseFilter> f;
                HRESULT hr = CoCreateInstance(cand.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IBaseFilter, f.PutVoid());
                DEBUG_LOG(kLog, LogLevel::Debug, "  trying \"%s\" (merit 0x%X): 0x%08X",
                          cand.friendlyName.c_str(), cand.merit, static_cast<uint32_t>(hr));
                if (FAILED(hr))
                    continue;
                if (FAILED(AddFilter(f.Get(), cand.friendlyName)))
                    continue;
                if (TryThrough(out, f.Get(), in, depth))
                    return S_OK;
                RemoveImpl(f.Get());
            }
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // out -> a free input of `middle`, then one of middle's outputs on to `in`. Undoes its own
    // connection when no output gets there.
    bool TryThrough(IPin* out, IBaseFilter* middle, IPin* in, int depth) {
        for (auto& input : Pins(middle, PINDIR_INPUT)) {
            if (Peer(input.Get()))
                continue;
            if (FAILED(DirectConnect(out, input.Get(), nullptr)))
                continue;
            // Outputs are looked at after the connection: a splitter makes them from the stream.
            for (auto& output : Pins(middle, PINDIR_OUTPUT)) {
                if (Peer(output.Get()))
                    continue;
                if (SUCCEEDED(ConnectVia(output.Get(), in, depth + 1)))
                    return true;
            }
            DisconnectBoth(out);
        }
        return false;
    }

    HRESULT RenderPinOnce(IPin* out) {
        ComPtr<IBaseFilter> renderer;
        HRESULT hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, renderer.PutVoid());
        if (FAILED(hr))
            return hr;
        if (hr = AddFilter(renderer.Get(), {}); FAILED(hr))
            return hr;
        auto inputs = Pins(renderer.Get(), PINDIR_INPUT);
        hr = inputs.empty() ? VFW_E_CANNOT_RENDER : ConnectVia(out, inputs[0].Get(), 0);
        DEBUG_LOG(kLog, LogLevel::Debug, "render %s: 0x%08X", PinLabel(out).c_str(),
                  static_cast<uint32_t>(hr));
        if (FAILED(hr)) {
            RemoveImpl(renderer.Get());
            return VFW_E_CANNOT_RENDER;
        }
        return S_OK;
    }

    // Free output pins of the filters downstream of `out`, not yet tried.
    std::vector<ComPtr<IPin>> FreeOutputsDownstreamOf(IPin* out,
                                                      const std::vector<ComPtr<IUnknown>>& tried) {
        std::vector<ComPtr<IPin>> free;
        std::vector<ComPtr<IUnknown>> seen;
        std::vector<ComPtr<IBaseFilter>> queue;
        if (auto peer = Peer(out))
            queue.push_back(PinFilter(peer.Get()));
        while (!queue.empty()) {
            ComPtr<IBaseFilter> f = std::move(queue.back());
            queue.pop_back();
            ComPtr<IUnknown> id = Identity(f.Get());
            if (!f || std::find(seen.begin(), seen.end(), id) != seen.end())
                continue;
            seen.push_back(id);
            for (auto& pin : Pins(f.Get(), PINDIR_OUTPUT)) {
                if (auto peer = Peer(pin.Get())) {
                    queue.push_back(PinFilter(peer.Get()));
                } else if (std::find(tried.begin(), tried.end(), Identity(pin.Get())) ==
                           tried.end()) {
                    free.push_back(pin);
                }
            }
        }
        return free;
    }

    // ---- events ----

    // Counts afresh which renderers must report completion. Lock held; calls into filters
    // before taking the event lock.
    // `seeking`: hold the completion back until the seek has reached every filter.
    void ResetCompletion(bool seeking = false) {
        std::vector<IBaseFilter*> renderers;
        for (const Entry& e : filters_)
            if (IsRenderer(e.filter.Get(), true))
                renderers.push_back(e.filter.Get());
        std::lock_guard lock(eventLock_);
        renderers_ = std::move(renderers);
        completed_.clear();
        anonymousCompletes_ = 0;
        completionQueued_ = false;
        completionCode_ = 0;
        seeking_ = seeking;
    }

    struct CompletionState {
        std::vector<IBaseFilter*> renderers, completed;
        size_t anonymous;
        bool queued;
        int32_t code;
    };

    CompletionState SaveCompletion() {
        std::lock_guard lock(eventLock_);
        return {renderers_, completed_, anonymousCompletes_, completionQueued_, completionCode_};
    }

    // Event lock held.
    void RestoreCompletion(const CompletionState& state) {
        renderers_ = state.renderers;
        completed_ = state.completed;
        anonymousCompletes_ = state.anonymous;
        completionQueued_ = state.queued;
        completionCode_ = state.code;
    }

    // Event lock held on entry; released when the completion is queued.
    void QueueCompletionIfDone(std::unique_lock<std::mutex>& lock) {
        if (seeking_ || completionQueued_ ||
            completed_.size() + anonymousCompletes_ < renderers_.size())
            return;
        completionQueued_ = true;
        QueueLocked(lock, Event{EC_COMPLETE, S_OK, 0, {}});
    }

    // Event lock held on entry; released before posting, which must not run under it.
    void QueueLocked(std::unique_lock<std::mutex>& lock, Event e) {
        const int32_t code = e.code;
        events_.push_back(std::move(e));
        if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) {
            if (completionCode_ == 0)
                completionCode_ = code;
        }
        OAHWND window = window_;
        uint32_t message = message_;
        intptr_t instance = instance_;
        lock.unlock();
        eventCv_.notify_all();
        if (window)
            Post(window, message, instance);
    }

    static void Post(OAHWND window, uint32_t message, intptr_t instance) {
        if (NotifyWindowPoster poster = GetNotifyWindowPoster())
            poster(window, message, 0, instance);
    }

    // msTimeout < 0: no limit; 0: look only.
    template <class Pred>
    bool WaitFor(std::unique_lock<std::mutex>& lock, int32_t msTimeout, Pred ready) {
        if (msTimeout < 0) {
            eventCv_.wait(lock, ready);
            return true;
        }
        return eventCv_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    }

    // Guards filters_, state_ and every call into filters for building, state and seeking.
    // Recursive: the builder's operations are made of one another and run under it whole
    // (RenderFile runs AddSourceFilter and Render, which add filters and connect pins).
    std::recursive_mutex lock_;
    std::vector<Entry> filters_;
    FILTER_STATE state_ = State_Stopped;
    double rate_ = 1.0;
    std::atomic<bool> abort_{false};

    // Guards everything below. Never held while calling a filter or the poster.
    std::mutex eventLock_;
    std::condition_variable eventCv_;
    std::deque<Event> events_;
    std::vector<IBaseFilter*> renderers_; // compared by address only, never called
    std::vector<IBaseFilter*> completed_;
    size_t anonymousCompletes_ = 0;
    bool completionQueued_ = false;
    bool seeking_ = false; // a seek is reaching the filters; completion waits for its end
    int32_t completionCode_ = 0;
    OAHWND window_ = 0;
    uint32_t message_ = 0;
    intptr_t instance_ = 0;
};

} // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* graph = new (std::nothrow) FilterGraph;
    if (!graph)
        return E_OUTOFMEMORY;
    HRESULT hr = graph->QueryInterface(iid, object);
    graph->Release();
    return hr;
}
