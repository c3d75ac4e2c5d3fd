/*
 * Creates DirectShow filters, puts them into a graph, joins their pins and reads the formats those
 * pins offer, with a few path helpers for the graph builders at the end. A filter is created by
 * class identifier or by friendly name, added to the graph, and only then connected through the
 * pins found on it. Failure comes back as null or false for the caller to report, though the
 * source loader shows its own message for some cases. No state is kept between calls; filters,
 * pins and media types are handed over in owning pointers.
 */
#include "pipeline/graph_toolkit.h"

#include <sys/stat.h>

#include "platform/com/ascii.h"
#include "platform/com/com.h"
#include "platform/com/error_reason.h"
#include "platform/dshow/pin_of.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/win/message_box.h"

namespace {

// The first filter of the category whose friendly name is exactly `name`; not yet in a graph.
ComPtr<IBaseFilter> CreateFilterByName(REFCLSID category, std::string_view name) {
    ComPtr<ICreateDevEnum> devices;
    CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                     devices.PutVoid());
    if (!devices)
        return nullptr;
    ComPtr<IEnumMoniker> monikers;
    devices->CreateClassEnumerator(category, monikers.Put(), 0);
    // A category without filters makes this call succeed with S_FALSE and no enumerator, so the
    // pointer is tested and not the result code.
    if (!monikers)
        return nullptr;
    ComPtr<IBaseFilter> filter;
    ComPtr<IMoniker> moniker;
    uint32_t fetched = 0;
    while (monikers->Next(1, moniker.Put(), &fetched) == S_OK && fetched == 1) {
        ComPtr<IPropertyBag> bag;
        moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
        bool match = false;
        if (bag) {
            VARIANT friendly;
            VariantInit(&friendly);
            // The requested type is set before the read so that the property bag returns a string;
            // the comparison has to come before VariantClear, which frees that string.
            friendly.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read("FriendlyName", &friendly, nullptr)))
                match = friendly.bstrVal == name;
            VariantClear(&friendly);
        }
        if (match) {
            // A failed binding leaves no filter, and the caller's add fails.
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
            break;
        }
    }
    return filter;
}

// Tells a sink filter its output file; false when it has no IFileSinkFilter.
bool SetSinkFile(IBaseFilter* filter, std::string_view path) {
    ComPtr<IFileSinkFilter> sink;
    filter->QueryInterface(IID_IFileSinkFilter, sink.PutVoid());
    if (!sink)
        return false;
    sink->SetFileName(path, nullptr);
    return true;
}

// A filter without IFileSourceFilter and a file that fails to load both give false, so callers
// show one message for the two cases.
bool LoadSource(IBaseFilter* source, std::string_view path) {
    ComPtr<IFileSourceFilter> file;
    source->QueryInterface(IID_IFileSourceFilter, file.PutVoid());
    return file && SUCCEEDED(file->Load(path, nullptr));
}

void ShowError(std::string_view text, std::string_view caption) {
    MessageBox(0, WithErrorReason(text), caption, MB_OK);
}

} // namespace

MediaTypePtr FirstOfferedType(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.Put())) || !types)
        return nullptr;
    types->Reset();
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || fetched == 0) {
        // No MediaTypePtr owns the block yet at this point, so whatever a failed Next left in mt
        // is freed by hand.
        DeleteMediaType(mt);
        return nullptr;
    }
    return MediaTypePtr(mt);
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    return PinOf(filter, direction);
}

// A pin is judged by its first offered type alone: one that lists audio only as a later choice is
// passed over, and so is one that offers nothing.
ComPtr<IPin> FindAudioPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    return FindPinWhere(filter, direction, [](IPin* pin) {
        MediaTypePtr first = FirstOfferedType(pin);
        return first && first->majortype == MEDIATYPE_Audio;
    });
}

MediaTypePtr FindOfferedWaveFormat(IPin* pin,
                                   const std::function<bool(const WAVEFORMATEX&)>& matches) {
    if (!pin)
        return nullptr;
    ComPtr<IEnumMediaTypes> types;
    pin->EnumMediaTypes(types.Put());
    if (!types)
        return nullptr;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* raw = nullptr;
        uint32_t fetched = 0;
        types->Next(1, &raw, &fetched);
        // Ownership is taken before any test, so a type that is rejected is freed at the end of
        // its round.
        MediaTypePtr mt(raw);
        if (fetched == 0 || !mt)
            return nullptr;
        std::optional<WAVEFORMATEX> w = WaveFormatOf(*mt);
        // A type that holds no wave format is skipped and the search goes on; only the end of the
        // list gives null.
        if (w && matches(*w))
            return mt;
    }
}

// All four fields must agree. For 16-bit stereo PCM at 44100 Hz, bytesPerSec has to be 44100 * 2 *
// 2 = 176400; a format with the same rate, depth and channels but another byte rate does not
// match.
MediaTypePtr FindWaveFormat(IPin* pin, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                            uint16_t channels) {
    return FindOfferedWaveFormat(pin, [&](const WAVEFORMATEX& w) {
        return w.nSamplesPerSec == static_cast<uint32_t>(rate) &&
               w.nAvgBytesPerSec == static_cast<uint32_t>(bytesPerSec) &&
               w.wBitsPerSample == bits && w.nChannels == channels;
    });
}

// Takes a filter out of the chain and returns the upstream pin it was fed from, free for a new
// connection. The result is null when the filter had no input pin or nothing was connected to it.
// The caller's pointer is cleared in either case.
ComPtr<IPin> UnplugFilter(IFilterGraph* graph, ComPtr<IBaseFilter>& filter) {
    ComPtr<IPin> up;
    if (ComPtr<IPin> in = FindPin(filter.Get(), PINDIR_INPUT)) {
        // The peer must be asked for first, because a disconnected pin no longer knows it.
        // Disconnect releases one end only, hence the second call on the upstream pin.
        in->ConnectedTo(up.Put());
        in->Disconnect();
        if (up)
            up->Disconnect();
    }
    if (graph && filter)
        graph->RemoveFilter(filter.Get());
    filter = nullptr;
    return up;
}

bool ConnectWithType(IFilterGraph* graph, IBaseFilter* upstream, IBaseFilter* downstream,
                     const AM_MEDIA_TYPE* type) {
    ComPtr<IPin> out = FindPin(upstream, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(downstream, PINDIR_INPUT);
    if (!graph || !out || !in)
        return false;
    // ConnectDirect puts no other filter in between, so the two pins must agree by themselves; a
    // null type leaves the choice of format to them.
    return SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), type));
}

bool ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream) {
    ComPtr<IPin> out = FindPin(upstream, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(downstream, PINDIR_INPUT);
    if (!graph || !out || !in)
        return false;
    // Unlike ConnectDirect, Connect may add intermediate filters such as decoders to make the two
    // ends fit, so the graph can hold more filters afterwards.
    return SUCCEEDED(graph->Connect(out.Get(), in.Get()));
}

ComPtr<IBaseFilter> AddFilterByClsid(IFilterGraph* graph, REFCLSID clsid) {
    if (!graph)
        return nullptr;
    ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter.PutVoid())) ||
        !filter)
        return nullptr;
    if (FAILED(graph->AddFilter(filter.Get(), {})))
        return nullptr;
    return filter;
}

ComPtr<IBaseFilter> AddSinkByClsid(IFilterGraph* graph, REFCLSID clsid, std::string_view path) {
    ComPtr<IBaseFilter> filter = AddFilterByClsid(graph, clsid);
    // The filter is already in the graph when the file name is set, so null from here does not
    // mean that the graph is unchanged.
    if (!filter || !SetSinkFile(filter.Get(), path))
        return nullptr;
    return filter;
}

ComPtr<IBaseFilter> AddFilterByName(IFilterGraph* graph, REFCLSID category, std::string_view name) {
    ComPtr<IBaseFilter> filter = CreateFilterByName(category, name);
    if (!filter)
        return nullptr;
    // A null graph is accepted here, unlike in the other add functions: the filter is then
    // returned without belonging to a graph.
    if (graph && FAILED(graph->AddFilter(filter.Get(), name)))
        return nullptr;
    return filter;
}

ComPtr<IBaseFilter> AddSinkByName(IFilterGraph* graph, REFCLSID category, std::string_view name,
                                  std::string_view path) {
    if (!graph)
        return nullptr;
    ComPtr<IBaseFilter> filter = CreateFilterByName(category, name);
    if (!filter || FAILED(graph->AddFilter(filter.Get(), {})))
        return nullptr;
    if (!SetSinkFile(filter.Get(), path))
        return nullptr;
    return filter;
}

ComPtr<IBaseFilter> AddSourceForFile(IGraphBuilder* graph, std::string_view path,
                                     AsfReaderFallback fallback) {
    if (!graph)
        return nullptr;
    const std::string extension = ExtensionLower(path);
    ComPtr<IBaseFilter> source;
    if (extension == ".asf") {
        if (FAILED(CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter, source.PutVoid())) ||
            !source) {
            // The fallback covers only a reader that cannot be created. A reader that exists but
            // fails to load the file ends in the message below, without trying the general source.
            if (fallback == AsfReaderFallback::None)
                return nullptr;
            // The general source comes loaded and in the graph already.
            if (FAILED(graph->AddSourceFilter(path, "Sorce Filter", source.Put())) || !source)
                return nullptr;
            return source;
        }
        // Loading comes before adding, so a file that cannot be read leaves the graph as it was.
        if (!LoadSource(source.Get(), path)) {
            ShowError("ファイルを読み込めません", "エラー No504");
            return nullptr;
        }
        if (FAILED(graph->AddFilter(source.Get(), "ASF Reader")))
            return nullptr;
        return source;
    }
    if (extension == ".cda") {
        if (FAILED(CoCreateInstance(CLSID_CdReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    source.PutVoid())) ||
            !source)
            return nullptr;
        if (!LoadSource(source.Get(), path)) {
            ShowError("ファイルを読み込めません", "エラー No505");
            return nullptr;
        }
        if (FAILED(graph->AddFilter(source.Get(), "WMP CD FILTER"))) {
            ShowError("ＣＤを読み込むフィルターの登録に失敗しました", "エラー No005");
            return nullptr;
        }
        return source;
    }
    // For other extensions the graph picks the source filter, loads the file and adds the filter
    // in this one call.
    if (FAILED(graph->AddSourceFilter(path, "Sorce Filter", source.Put())) || !source)
        return nullptr;
    return source;
}

bool FileExists(std::string_view path) {
    struct stat st {};
    // The view need not end in a null character, which stat requires, hence the copy. A directory
    // counts as not existing.
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty path leaves the destination as it was. "/a/b.wav" gives "b.wav", a path without a slash
// is taken whole, and one ending in a slash gives an empty name.
void FileNamePart(std::string& destination, std::string_view path) {
    if (path.empty())
        return;
    size_t slash = path.rfind('/');
    destination.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileNamePart(std::string_view path) {
    std::string name;
    FileNamePart(name, path);
    return name;
}

void ExtensionLower(std::string_view path, std::string& destination) {
    // The destination is emptied before the path is read, so the path must not be a view into that
    // same string.
    destination.clear();
    if (path.empty())
        return;
    // The empty path has to be gone by now, or size() - 1 would wrap around.
    size_t pos = path.size() - 1;
    // For "Movie.MP4" the scan goes from index 8 back to 5 and yields ".mp4", dot included.
    // Without a dot it stops at index 0 and the whole path comes back in lower case, so callers
    // compare against the full ".ext" form.
    while (pos > 0 && path[pos] != '.')
        --pos;
    destination = AsciiLower(path.substr(pos));
}

std::string ExtensionLower(std::string_view path) {
    std::string extension;
    ExtensionLower(path, extension);
    return extension;
}

// The slash is kept so that a file name can be appended directly: "/a/b.wav" has its last slash at
// index 2 and gives "/a/". A path without a slash gives an empty folder, while an empty path
// leaves the destination untouched.
void DirectoryPart(std::string& destination, std::string_view path) {
    if (path.empty())
        return;
    size_t slash = path.rfind('/');
    destination.assign(slash == std::string_view::npos ? std::string_view{}
                                                       : path.substr(0, slash + 1));
}

std::string DirectoryPart(std::string_view path) {
    std::string folder;
    DirectoryPart(folder, path);
    return folder;
}
