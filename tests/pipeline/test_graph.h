/*
 * Models a media graph whose objects share one scheme of reference counting. A test gives filters
 * their pins with AddPin and puts the filters in a graph. Connecting runs from the graph to the
 * output pin's Connect and on to the other pin's ReceiveConnection, and ends with each pin holding
 * the other and the agreed type. Ownership runs downward, with counted pointers from graph to
 * filters and from filter to pins, while the pointers back up are plain. Public fields on the pin,
 * filter and graph steer their answers or record what they were told.
 */
#pragma once

// Small filters, pins and a graph for the toolkit and builder tests: just enough of the media
// framework's behaviour to connect pins, enumerate them and count references, with no
// streaming. Every object counts its references so that a test can see a leak or a double
// release.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace testgraph {

// Objects of these fakes alive in the process, to see leaks across an operation.
inline std::atomic<int>& LiveObjects() {
    static std::atomic<int> live{0};
    return live;
}

// The count starts at one, so whoever calls new owns the first reference and must pass it on or
// release it. A leaked object leaves LiveObjects higher than it was before.
template <class Base> class Counted : public Base {
public:
    Counted() { ++LiveObjects(); }
    Counted(const Counted&) = delete;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // Kept in a local because refs_ is gone once the object has deleted itself.
        uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    uint32_t Refs() const { return refs_; }
    // Virtual because Release deletes through this base, and a derived destructor such as
    // TestFilter's has to run too.
    virtual ~Counted() { --LiveObjects(); }

private:
    std::atomic<uint32_t> refs_{1};
};

// Takes the reference before returning, so the caller owns what it receives. The address stored is
// that of T, so a class with several interface bases must cast to the requested one first, or the
// caller would use the wrong base.
template <class T> HRESULT Hand(T* self, void** object) {
    self->AddRef();
    *object = self;
    return S_OK;
}

// An enumerator over a list it holds: Next hands out CopyOut of each item in turn, one
// reference each; Skip stops at the end; Clone is not there.
template <class I, class Out, class Item, auto CopyOut> class ListEnum final : public Counted<I> {
public:
    // The list is taken by value, so pins or types added to the source later do not show up here.
    // A list of ComPtr also keeps its pins alive as long as the enumerator lives.
    explicit ListEnum(std::vector<Item> items) : items_(std::move(items)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == I::kIid)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(uint32_t count, Out* out, uint32_t* fetched) override {
        uint32_t n = 0;
        // With three items, Next(2) gives two and S_OK, and a second Next(2) gives one and
        // S_FALSE. On S_FALSE the caller still owns the items it was given, and fetched tells how
        // many.
        while (n < count && next_ < items_.size())
            out[n++] = CopyOut(items_[next_++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override {
        // With three items and next_ at 2, Skip(5) gives min(3, 7) = 3, so the following Next
        // hands out nothing.
        next_ = std::min(items_.size(), next_ + count);
        return S_OK;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(I**) override { return E_NOTIMPL; }

private:
    std::vector<Item> items_;
    size_t next_ = 0;
};

inline AM_MEDIA_TYPE* CopyOutType(const MediaType& type) {
    return type.CreateCopy();
}
using TypeEnum = ListEnum<IEnumMediaTypes, AM_MEDIA_TYPE*, MediaType, &CopyOutType>;

class TestFilter;

// Either end of a connection. peer_ and type_ are set together and cleared together, and a set
// peer_ is what counts as connected. Direction is reported but not checked when connecting.
class TestPin final : public Counted<IPin> {
public:
    TestPin(TestFilter* owner, PIN_DIRECTION dir, std::string name, std::vector<MediaType> offers)
        : owner_(owner), dir_(dir), name_(std::move(name)), offers_(std::move(offers)) {}

    // Input pins: which types to take; none set takes everything.
    std::function<bool(const AM_MEDIA_TYPE&)> accepts;
    // Connect answers this success code when it succeeds (a partial success, say).
    HRESULT connectResult = S_OK;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IPin)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Tries types in a fixed order: a given type alone, otherwise this pin's own offers and then
    // those the other pin enumerates. The first one taken wins. This pin stores nothing until Take
    // succeeds, so after a failed search it can try again.
    HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override {
        if (!receive)
            return E_POINTER;
        if (peer_)
            return VFW_E_ALREADY_CONNECTED;
        if (mt)
            return Take(receive, *mt);
        // The pins are already joined when connectResult is returned, so a code such as S_FALSE
        // here reports a connection that does exist.
        for (const MediaType& t : offers_)
            if (Take(receive, t.Raw()) == S_OK)
                return connectResult;
        ComPtr<IEnumMediaTypes> theirs;
        receive->EnumMediaTypes(theirs.Put());
        AM_MEDIA_TYPE* t = nullptr;
        uint32_t fetched = 0;
        while (theirs && theirs->Next(1, &t, &fetched) == S_OK) {
            HRESULT hr = Take(receive, *t);
            // Freed before the result is looked at, so the block is released on success as well as
            // on refusal.
            DeleteMediaType(t);
            if (hr == S_OK)
                return connectResult;
        }
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // Called from the other pin's Take. Both refusals come before any field changes, so a refused
    // offer leaves this pin as it was.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) override {
        if (peer_)
            return VFW_E_ALREADY_CONNECTED;
        if (accepts && !accepts(mt))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Together with the pointer Take sets at the other end this makes a cycle: the pins keep
        // each other alive until one of them disconnects.
        peer_ = ComPtr<IPin>(connector);
        type_ = MediaType(mt);
        return S_OK;
    }
    // Clears this end only; the other pin keeps its peer_ and type_ until it is disconnected too.
    HRESULT Disconnect() override {
        if (!peer_)
            return S_FALSE;
        peer_ = nullptr;
        type_ = MediaType();
        return S_OK;
    }
    HRESULT ConnectedTo(IPin** pin) override {
        *pin = peer_.CopyOut();
        return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
    }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
        if (!peer_)
            return VFW_E_NOT_CONNECTED;
        return CopyMediaType(*mt, type_.Raw());
    }
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override {
        *dir = dir_;
        return S_OK;
    }
    HRESULT QueryId(std::string* id) override {
        *id = name_;
        return S_OK;
    }
    // Asks the same accepts as ReceiveConnection, but a refusal is S_FALSE, a success code, so
    // callers must compare with S_OK instead of testing SUCCEEDED.
    HRESULT QueryAccept(const AM_MEDIA_TYPE& mt) override {
        return !accepts || accepts(mt) ? S_OK : S_FALSE;
    }
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override {
        *types = new TypeEnum(offers_);
        return S_OK;
    }
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    bool IsConnected() const { return bool(peer_); }
    const MediaType& Type() const { return type_; }
    const std::vector<MediaType>& Offers() const { return offers_; }

private:
    // One attempt at one type. The other pin goes first because it is the one that can refuse, so
    // a failure leaves nothing to undo here. Any success code comes back as S_OK, which the
    // comparisons in Connect rely on.
    HRESULT Take(IPin* receive, const AM_MEDIA_TYPE& mt) {
        HRESULT hr = receive->ReceiveConnection(this, mt);
        if (FAILED(hr))
            return hr;
        peer_ = ComPtr<IPin>(receive);
        type_ = MediaType(mt);
        return S_OK;
    }

    // Not counted: the filter holds its pins, and a counted pointer back would keep both alive for
    // good. QueryPinInfo therefore needs a living filter.
    TestFilter* owner_;
    PIN_DIRECTION dir_;
    std::string name_;
    std::vector<MediaType> offers_;
    ComPtr<IPin> peer_;
    MediaType type_;
};

inline IPin* CopyOutPin(const ComPtr<TestPin>& pin) {
    return pin.CopyOut();
}
using PinEnum = ListEnum<IEnumPins, IPin*, ComPtr<TestPin>, &CopyOutPin>;

// A filter with the pins a test gives it; optionally a file sink, a file source, or both.
class TestFilter : public Counted<IBaseFilter>, public IFileSinkFilter, public IFileSourceFilter {
public:
    explicit TestFilter(std::string kind = "test") : kind_(std::move(kind)) {}
    // Without this, connected pins would go on holding each other after both filters had gone.
    ~TestFilter() override {
        for (auto& pin : pins_)
            pin->Disconnect();
    }

    bool sink = false;
    bool fileSource = false;
    HRESULT loadResult = S_OK;
    std::string sinkFile;
    std::string loadedFile;
    std::string joinedName;
    // Not counted, because the graph already holds the filter. RemoveFilter clears it through
    // JoinFilterGraph.
    IFilterGraph* joinedGraph = nullptr;
    // Further interfaces a test lets the filter answer (IConfigAsfWriter, IMediaSeeking).
    std::function<HRESULT(REFIID, void**)> extra;

    // Pins are numbered across both directions in the order added, so an input followed by an
    // output gives In0 and Out1. The returned pointer is borrowed; the filter owns the pin.
    TestPin* AddPin(PIN_DIRECTION dir, std::vector<MediaType> offers = {}) {
        auto* pin = new TestPin(this, dir,
                                (dir == PINDIR_INPUT ? "In" : "Out") + std::to_string(pins_.size()),
                                std::move(offers));
        pins_.push_back(ComPtr<TestPin>::Adopt(pin));
        return pin;
    }
    TestPin* Pin(size_t i) { return pins_.at(i).Get(); }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter ||
            iid == IID_IPersist)
            return Hand(static_cast<IBaseFilter*>(this), object);
        if (iid == IID_IFileSinkFilter && sink)
            return Hand(static_cast<IFileSinkFilter*>(this), object);
        if (iid == IID_IFileSourceFilter && fileSource)
            return Hand(static_cast<IFileSourceFilter*>(this), object);
        // Asked last, so it can add interfaces but not replace those answered above. The callback
        // must set object and take the reference itself; when it fails, object ends up null.
        if (extra && SUCCEEDED(extra(iid, object)))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One pair of overrides serves all three interface bases, so a Release through IFileSinkFilter
    // lowers the same count as one through IBaseFilter.
    uint32_t AddRef() override { return Counted<IBaseFilter>::AddRef(); }
    uint32_t Release() override { return Counted<IBaseFilter>::Release(); }

    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = GUID_NULL;
        return S_OK;
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(uint32_t, FILTER_STATE* state) override {
        *state = State_Stopped;
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins** pins) override {
        *pins = new PinEnum(pins_);
        return S_OK;
    }
    HRESULT FindPin(std::string_view, IPin** pin) override {
        *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    // The caller has to release pGraph when it is not null.
    HRESULT QueryFilterInfo(FILTER_INFO* info) override {
        info->achName = joinedName;
        info->pGraph = joinedGraph;
        if (joinedGraph)
            joinedGraph->AddRef();
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph* graph, std::string_view name) override {
        joinedGraph = graph;
        joinedName = std::string(name);
        return S_OK;
    }
    // IFileSinkFilter and IFileSourceFilter share GetCurFile's shape.
    HRESULT SetFileName(std::string_view path, const AM_MEDIA_TYPE*) override {
        sinkFile = std::string(path);
        return S_OK;
    }
    HRESULT Load(std::string_view path, const AM_MEDIA_TYPE*) override {
        if (FAILED(loadResult))
            return loadResult;
        loadedFile = std::string(path);
        return S_OK;
    }
    // One body overrides the method of both file interfaces, so the answer depends on sink and not
    // on the interface used. A filter that is both gives sinkFile.
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE*) override {
        *path = sink ? sinkFile : loadedFile;
        return S_OK;
    }
    const std::string& Kind() const { return kind_; }

private:
    std::string kind_;
    std::vector<ComPtr<TestPin>> pins_;
};

// Defined here because converting owner_ and calling AddRef need the complete TestFilter. The
// caller must release pFilter.
inline HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = dir_;
    info->achName = name_;
    return S_OK;
}

// A graph that holds its filters and connects pins directly; Connect does what ConnectDirect
// does (no intermediate filters). The event queue, control and seeking answer from the same
// object.
class TestGraph final : public Counted<IGraphBuilder>,
                        public IMediaEventEx,
                        public IMediaControl,
                        public IMediaSeeking {
public:
    REFERENCE_TIME duration = 0;
    bool hasSeeking = true;
    // What AddSourceFilter and RenderFile give; null: the file is unknown.
    std::function<ComPtr<IBaseFilter>(std::string_view path)> sourceFor;
    int runs = 0;
    OAHWND notifyWindow = 0;
    uint32_t notifyMessage = 0;
    std::vector<std::string> renderedFiles;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
            return Hand(static_cast<IGraphBuilder*>(this), object);
        if (iid == IID_IMediaEventEx || iid == IID_IMediaEvent)
            return Hand(static_cast<IMediaEventEx*>(this), object);
        if (iid == IID_IMediaControl)
            return Hand(static_cast<IMediaControl*>(this), object);
        if (iid == IID_IMediaSeeking && hasSeeking)
            return Hand(static_cast<IMediaSeeking*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return Counted<IGraphBuilder>::AddRef(); }
    uint32_t Release() override { return Counted<IGraphBuilder>::Release(); }

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, std::string_view name) override {
        if (!filter)
            return E_POINTER;
        // Compares by pointer. Refusing a second add keeps each filter in the list once, so the
        // single erase in RemoveFilter is enough.
        if (std::find(filters_.begin(), filters_.end(), ComPtr<IBaseFilter>(filter)) !=
            filters_.end())
            return VFW_E_CANNOT_CONNECT;
        filters_.push_back(ComPtr<IBaseFilter>(filter));
        filter->JoinFilterGraph(this, name);
        return S_OK;
    }
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        auto it = std::find(filters_.begin(), filters_.end(), ComPtr<IBaseFilter>(filter));
        if (it == filters_.end())
            return VFW_E_NOT_FOUND;
        // Must come before the erase, which may drop the last reference and destroy the filter.
        // Pin connections are not touched here; TestFilter's destructor ends them.
        filter->JoinFilterGraph(nullptr, {});
        filters_.erase(it);
        return S_OK;
    }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(std::string_view, IBaseFilter**) override { return E_NOTIMPL; }
    // The output pin does the work and its code comes back unchanged, so a success other than S_OK
    // reaches the caller.
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in)
            return E_POINTER;
        return out->Connect(in, mt);
    }
    HRESULT Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }

    // IGraphBuilder
    HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    // Only records the name: no filter is added and sourceFor is not asked.
    HRESULT RenderFile(std::string_view file, std::string_view) override {
        renderedFiles.emplace_back(file);
        return S_OK;
    }
    // Every failure leaves filter null. On success the graph holds a reference of its own from
    // AddFilter, and Detach passes the one held here to the caller, who must release it.
    HRESULT AddSourceFilter(std::string_view file, std::string_view name,
                            IBaseFilter** filter) override {
        *filter = nullptr;
        ComPtr<IBaseFilter> source = sourceFor ? sourceFor(file) : nullptr;
        if (!source)
            return VFW_E_UNKNOWN_FILE_TYPE;
        HRESULT hr = AddFilter(source.Get(), name);
        if (FAILED(hr))
            return hr;
        *filter = source.Detach();
        return S_OK;
    }
    HRESULT Abort() override { return S_OK; }

    // IMediaEventEx
    HRESULT GetEvent(int32_t*, intptr_t*, intptr_t*, int32_t) override { return E_ABORT; }
    HRESULT WaitForCompletion(int32_t, int32_t*) override { return E_ABORT; }
    HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT SetNotifyWindow(OAHWND window, uint32_t message, intptr_t) override {
        notifyWindow = window;
        notifyMessage = message;
        return S_OK;
    }

    // IMediaControl
    HRESULT Run() override {
        ++runs;
        return S_OK;
    }
    HRESULT Pause() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT GetState(int32_t, FILTER_STATE* state) override {
        *state = runs ? State_Running : State_Stopped;
        return S_OK;
    }

    // IMediaSeeking
    HRESULT GetCapabilities(uint32_t* caps) override {
        *caps = AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* d) override {
        *d = duration;
        return S_OK;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetStopPosition(REFERENCE_TIME* s) override {
        *s = duration;
        return S_OK;
    }
    HRESULT SetPositions(REFERENCE_TIME*, uint32_t, REFERENCE_TIME*, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetPositions(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double* r) override {
        *r = 1.0;
        return S_OK;
    }

    // Compares addresses only, so a filter that has gone may be asked about.
    bool Holds(const void* filter) const {
        // The address must be that of the IBaseFilter base; a pointer to another interface of the
        // same filter would not match.
        return std::any_of(filters_.begin(), filters_.end(), [&](const ComPtr<IBaseFilter>& f) {
            return static_cast<const void*>(f.Get()) == filter;
        });
    }
    size_t FilterCount() const { return filters_.size(); }
    IBaseFilter* FilterAt(size_t i) const { return filters_.at(i).Get(); }

private:
    std::vector<ComPtr<IBaseFilter>> filters_;
};

// Pin type helpers.
inline MediaType Pcm(uint32_t rate, uint16_t bits, uint16_t channels) {
    return MakePcmMediaType(rate, bits, channels);
}
inline MediaType Wave(uint16_t tag, uint32_t rate, uint32_t bytesPerSec, uint16_t bits,
                      uint16_t channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.nAvgBytesPerSec = bytesPerSec;
    // Whole bytes per sample times channels: 16 bits in stereo give 16 / 8 * 2 = 4, while 4 bits
    // in mono give 4 / 8 = 0 by integer division. bytesPerSec is taken as given, so it need not
    // agree with this.
    w.nBlockAlign = static_cast<uint16_t>(bits / 8 * channels);
    w.wBitsPerSample = bits;
    std::vector<uint8_t> block = WaveFormatBytes(w);
    return MakeAudioMediaType(block);
}
inline MediaType VideoType() {
    return MediaType(MEDIATYPE_Video, GUID_NULL);
}

} // namespace testgraph
