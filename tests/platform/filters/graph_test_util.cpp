/*
 * Wires filters by hand into a graph for tests, drives its playback and looks up pins, media types
 * and devices. Constructing a TestGraph installs the system filters, starts COM and creates the
 * graph builder, in that order; adding filters, connecting their pins and running come after. The
 * control, event and seeking interfaces are queried from the one graph pointer at each call. The
 * free functions work on pins and filters alone and report failure as a null, empty or HRESULT
 * result.
 */
#include "graph_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/system_filters.h"

namespace {
void InstallOnce() {
    // The initializer of a local static runs once per process, even with several threads, so later
    // graphs skip the installation.
    static bool done = [] {
        // The process id keeps test processes running side by side on separate registry files. The
        // variable is set without overwriting, so a value from the environment wins.
        std::string registry = (std::filesystem::temp_directory_path() /
                                ("mtfilters-registry-" + std::to_string(::getpid())))
                                   .string();
        ::setenv("MINITOLUMI_REGISTRY", registry.c_str(), 0);
        InstallSystemFilters();
        return true;
    }();
    (void)done;
}
} // namespace

TestGraph::TestGraph() {
    InstallOnce();
    CoInitialize(nullptr);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph_.PutVoid());
}

TestGraph::~TestGraph() {
    // Stopping comes first, while the graph still holds its filters.
    if (graph_)
        Stop();
    // Released by hand because members are destroyed after the destructor body, which would be
    // after CoUninitialize.
    graph_ = nullptr;
    CoUninitialize();
}

ComPtr<IBaseFilter> TestGraph::Add(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter.PutVoid())))
        return nullptr;
    if (FAILED(graph_->AddFilter(filter.Get(), {})))
        return nullptr;
    return filter;
}

ComPtr<IBaseFilter> TestGraph::AddFileSource(const std::string& path, HRESULT* hr) {
    ComPtr<IBaseFilter> filter;
    *hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           filter.PutVoid());
    if (FAILED(*hr))
        return nullptr;
    // Loading comes before AddFilter, so a file that fails to load leaves the graph as it was.
    ComPtr<IFileSourceFilter> load;
    *hr = filter.As(&load);
    if (SUCCEEDED(*hr))
        *hr = load->Load(path, nullptr);
    if (FAILED(*hr))
        return nullptr;
    graph_->AddFilter(filter.Get(), "source");
    return filter;
}

ComPtr<IBaseFilter> TestGraph::AddDump(const std::string& path) {
    ComPtr<IBaseFilter> dump = Add(CLSID_DumpFilter);
    ComPtr<IFileSinkFilter> sink;
    if (!dump || FAILED(dump.As(&sink)) || FAILED(sink->SetFileName(path, nullptr)))
        return nullptr;
    return dump;
}

HRESULT TestGraph::Run() {
    ComPtr<IMediaControl> control;
    graph_.As(&control);
    return control ? control->Run() : E_NOINTERFACE;
}

HRESULT TestGraph::Stop() {
    ComPtr<IMediaControl> control;
    graph_.As(&control);
    return control ? control->Stop() : E_NOINTERFACE;
}

int32_t TestGraph::WaitForCompletion(int32_t timeoutMs) {
    ComPtr<IMediaEvent> events;
    graph_.As(&events);
    int32_t code = 0;
    // 0 also covers a graph without the event interface, not just a time-out.
    if (!events || FAILED(events->WaitForCompletion(timeoutMs, &code)))
        return 0;
    return code;
}

REFERENCE_TIME TestGraph::Duration() {
    ComPtr<IMediaSeeking> seeking;
    graph_.As(&seeking);
    // -1 is what the caller gets when the graph has no seeking interface.
    REFERENCE_TIME d = -1;
    if (seeking)
        seeking->GetDuration(&d);
    return d;
}

REFERENCE_TIME TestGraph::Position() {
    ComPtr<IMediaSeeking> seeking;
    graph_.As(&seeking);
    REFERENCE_TIME p = -1;
    if (seeking)
        seeking->GetCurrentPosition(&p);
    return p;
}

HRESULT TestGraph::Seek(REFERENCE_TIME position) {
    ComPtr<IMediaSeeking> seeking;
    graph_.As(&seeking);
    if (!seeking)
        return E_NOINTERFACE;
    // Only the start position moves; the stop position is passed as null with NoPositioning, which
    // leaves it alone.
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
}

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put())) || !e)
        return pins;
    IPin* pin = nullptr;
    uint32_t got = 0;
    while (e->Next(1, &pin, &got) == S_OK) {
        // Next hands over a reference with the pin. Adopt takes it over, so pins of the other
        // direction are released at the end of the turn.
        auto p = ComPtr<IPin>::Adopt(pin);
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == direction)
            pins.push_back(p);
    }
    return pins;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    auto pins = Pins(filter, direction);
    return pins.empty() ? nullptr : pins.front();
}

MediaType FirstOffered(IPin* pin) {
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.Put())) || !e)
        return MediaType();
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t got = 0;
    if (e->Next(1, &mt, &got) != S_OK || !mt)
        return MediaType();
    // The enumerator allocates the type and the caller must free it, so it is taken into a
    // MediaType before DeleteMediaType.
    MediaType copy(*mt);
    DeleteMediaType(mt);
    return copy;
}

std::optional<MediaType> FirstOfferedWave(IPin* pin,
                                          const std::function<bool(const WAVEFORMATEX&)>& matches) {
    ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.Put())) || !types)
        return std::nullopt;
    types->Reset();
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t got = 0;
    while (types->Next(1, &mt, &got) == S_OK && got == 1) {
        MediaType copy(*mt);
        // Freed before the match is tested, so neither the early return nor the next turn leaks
        // it.
        DeleteMediaType(mt);
        // Types without a wave format give a null here and are passed over before `matches` is
        // called.
        auto wfx = WaveFormatOf(copy.Raw());
        if (wfx && matches(*wfx))
            return copy;
    }
    return std::nullopt;
}

ComPtr<IPin> DecodedAudioPin(TestGraph& g, IBaseFilter* source, IPin* rendererIn) {
    ComPtr<IPin> up;
    // Connect may put a splitter and decoder in between, and ConnectedTo then tells which pin
    // ended up feeding the renderer. Disconnect breaks only the side it is called on, so both pins
    // need it. The filters upstream stay in the graph and connected, ready for the caller to link
    // the returned pin elsewhere.
    if (FAILED(g.Builder()->Connect(FirstPin(source, PINDIR_OUTPUT).Get(), rendererIn)) ||
        FAILED(rendererIn->ConnectedTo(up.Put())) || FAILED(rendererIn->Disconnect()) ||
        FAILED(up->Disconnect()))
        return nullptr;
    return up;
}

ComPtr<IBaseFilter> CreateByFriendlyName(REFCLSID category, const std::string& name) {
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE and no enumerator, which FAILED does not catch, hence the
    // separate null test.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.PutVoid())) ||
        FAILED(devices->CreateClassEnumerator(category, monikers.Put(), 0)) || !monikers)
        return nullptr;
    ComPtr<IBaseFilter> filter;
    IMoniker* m = nullptr;
    uint32_t got = 0;
    // A match whose BindToObject yields no filter leaves `filter` empty, so the search goes on to
    // the next moniker.
    while (!filter && monikers->Next(1, &m, &got) == S_OK && got == 1) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Adopt(m);
        ComPtr<IPropertyBag> bag;
        VARIANT friendly;
        // Initialized before the reads so that VariantClear is valid even when the bag or the name
        // could not be had.
        VariantInit(&friendly);
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) &&
            SUCCEEDED(bag->Read("FriendlyName", &friendly, nullptr)) && friendly.bstrVal == name)
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
        VariantClear(&friendly);
    }
    return filter;
}

ComPtr<IPin> FirstAudioOutput(IBaseFilter* filter) {
    for (auto& pin : Pins(filter, PINDIR_OUTPUT))
        if (FirstOffered(pin.Get())->majortype == MEDIATYPE_Audio)
            return pin;
    return nullptr;
}

HRESULT ConnectFirst(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
    auto out = FirstPin(up, PINDIR_OUTPUT);
    auto in = FirstPin(down, PINDIR_INPUT);
    if (!out || !in)
        return VFW_E_NOT_FOUND;
    // ConnectDirect adds no filters in between, and the null type leaves the two pins to agree on
    // one.
    return graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}
