#pragma once

// The media framework's interfaces. Conventions, as everywhere in the framework:
// - Every method that hands out an interface pointer adds a reference that the caller releases.
// - Names and paths are UTF-8; an empty string_view stands for "no name".
// - Methods may be called from any thread unless a comment says otherwise.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IMemAllocator;
struct IMediaSample;
struct IMoniker;

enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IPersist : IUnknown {
    static constexpr IID kIid = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IMediaFilter : IPersist {
    static constexpr IID kIid = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
    // Stop returns once every streaming thread of the filter has left its pins.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is the stream time origin; filters here pace by their device, not by it.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) = 0;

protected:
    ~IMediaFilter() = default;
};

struct FILTER_INFO {
    std::string achName;
    IFilterGraph* pGraph; // with a reference when set; the caller releases it
};

struct IBaseFilter : IMediaFilter {
    static constexpr IID kIid = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(std::string_view id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph calls this on AddFilter (graph set) and RemoveFilter (null). The filter keeps no
    // reference to the graph, which owns the filter.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, std::string_view name) = 0;

protected:
    ~IBaseFilter() = default;
};

struct PIN_INFO {
    IBaseFilter* pFilter; // with a reference; the caller releases it
    PIN_DIRECTION dir;
    std::string achName;
};

struct IPin : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
    // Output pin: connect to `receive`, with exactly `mt` when given (fields that are GUID_NULL in
    // it are wildcards), else with the first type either side offers that the other accepts.
    virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
    // Input pin: accept a connection from `connector` with `mt`.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) = 0;
    // Breaks this side only; S_FALSE when not connected.
    virtual HRESULT Disconnect() = 0;
    // VFW_E_NOT_CONNECTED and null when not connected.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills `mt` (which must own nothing) with a copy; the caller frees it (FreeMediaType).
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(std::string* id) = 0;
    // S_OK when the pin would accept the type, S_FALSE otherwise.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    // Input pins: the end of the stream, delivered on the streaming thread after the last sample.
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

struct IEnumPins : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
    // S_OK when all `count` were fetched, S_FALSE when fewer.
    virtual HRESULT Next(uint32_t count, IPin** pins, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** clone) = 0;

protected:
    ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
    static constexpr IID kIid = MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
    // Each type handed out is a CreateMediaType record that the caller deletes (DeleteMediaType).
    virtual HRESULT Next(uint32_t count, AM_MEDIA_TYPE** types, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers;
    int32_t cbBuffer;
    int32_t cbAlign;
    int32_t cbPrefix;
};

// Sample flags for IMemAllocator::GetBuffer.
inline constexpr uint32_t AM_GBF_NOWAIT = 0x4;

struct IMediaSample : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual int32_t GetSize() = 0;
    // S_OK with both times, VFW_S_NO_STOP_TIME with the start only, VFW_E_SAMPLE_TIME_NOT_SET.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Null `start` clears the times.
    virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0; // S_OK or S_FALSE
    virtual HRESULT SetSyncPoint(bool sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool preroll) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    // S_OK with a CreateMediaType copy the caller deletes; S_FALSE and null when none is attached.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    // Null removes the attached type.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool discontinuity) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* end) = 0; // VFW_E_MEDIA_TIME_NOT_SET
    virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* end) = 0;

protected:
    ~IMediaSample() = default;
};

struct IMemAllocator : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
    // VFW_E_ALREADY_COMMITTED while committed; VFW_E_BUFFERS_OUTSTANDING while samples are out.
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request,
                                  ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes every waiting GetBuffer with VFW_E_NOT_COMMITTED; buffers are freed once all return.
    virtual HRESULT Decommit() = 0;
    // Waits for a free buffer unless AM_GBF_NOWAIT. The sample comes with its times cleared.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              uint32_t flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // On the upstream filter's streaming thread. S_FALSE: take no more samples until a flush.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

// Stream seek origins.
inline constexpr uint32_t STREAM_SEEK_SET = 0;
inline constexpr uint32_t STREAM_SEEK_CUR = 1;
inline constexpr uint32_t STREAM_SEEK_END = 2;
inline constexpr uint32_t STGC_DEFAULT = 0;

struct IStream : IUnknown {
    static constexpr IID kIid = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
    virtual HRESULT Read(void* buffer, uint32_t bytes, uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, uint32_t bytes, uint32_t* written) = 0;
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
    // Makes what was written durable (STGC_DEFAULT).
    virtual HRESULT Commit(uint32_t flags) = 0;

protected:
    ~IStream() = default;
};

struct IFileSinkFilter : IUnknown {
    static constexpr IID kIid = MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
    virtual HRESULT SetFileName(std::string_view path, const AM_MEDIA_TYPE* mt) = 0;
    // E_FAIL when no name is set. `mt` may be null.
    virtual HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) = 0;

protected:
    ~IFileSinkFilter() = default;
};

struct IFileSourceFilter : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT Load(std::string_view path, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) = 0;

protected:
    ~IFileSourceFilter() = default;
};

// Random access to a byte stream, answered by the File Source's output pin.
struct IAsyncReader : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");
    // Reads up to `length` bytes at `position` into `buffer`. S_OK when all were read, S_FALSE
    // when the stream ended first (`*read` says how many), a failure on an I/O error.
    virtual HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) = 0;
    virtual HRESULT Length(int64_t* total, int64_t* available) = 0;
    // While flushing, reads fail with VFW_E_WRONG_STATE so a blocked reader can give up.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    ~IAsyncReader() = default;
};

// Seeking capabilities and flags.
inline constexpr uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr uint32_t AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr uint32_t AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr uint32_t AM_SEEKING_CanGetDuration = 0x20;

inline constexpr uint32_t AM_SEEKING_NoPositioning = 0x0;
inline constexpr uint32_t AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr uint32_t AM_SEEKING_RelativePositioning = 0x2;
inline constexpr uint32_t AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr uint32_t AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr uint32_t AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr uint32_t AM_SEEKING_ReturnTime = 0x8;

// Times are REFERENCE_TIME (TIME_FORMAT_MEDIA_TIME, the only format).
struct IMediaSeeking : IUnknown {
    static constexpr IID kIid = MakeGuid("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
    virtual HRESULT GetCapabilities(uint32_t* capabilities) = 0;
    virtual HRESULT GetDuration(REFERENCE_TIME* duration) = 0;
    // The position of the stream that has reached the renderer or sink.
    virtual HRESULT GetCurrentPosition(REFERENCE_TIME* position) = 0;
    virtual HRESULT GetStopPosition(REFERENCE_TIME* stop) = 0;
    // Either pointer may be null when its flags are AM_SEEKING_NoPositioning.
    virtual HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags,
                                 REFERENCE_TIME* stop, uint32_t stopFlags) = 0;
    virtual HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;

protected:
    ~IMediaSeeking() = default;
};

struct IMediaControl : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Returns once every filter has stopped and every streaming thread has left.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(int32_t msTimeout, FILTER_STATE* state) = 0;

protected:
    ~IMediaControl() = default;
};

// Event codes.
inline constexpr int32_t EC_COMPLETE = 0x01;
inline constexpr int32_t EC_USERABORT = 0x02;
inline constexpr int32_t EC_ERRORABORT = 0x03;
inline constexpr int32_t EC_TIME = 0x04;
inline constexpr int32_t EC_REPAINT = 0x05;
inline constexpr int32_t EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr int32_t EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr int32_t EC_ERROR_STILLPLAYING = 0x08;
inline constexpr int32_t EC_SHUTTING_DOWN = 0x0C;
inline constexpr int32_t EC_CLOCK_CHANGED = 0x0D;
inline constexpr int32_t EC_PAUSED = 0x0E;
inline constexpr int32_t EC_STATE_CHANGE = 0x32;
// Between a sink and the graph only: the sink (param2) was flushed, so a completion it reported
// before belongs to the old segment and no longer counts. Never passed to the application.
inline constexpr int32_t EC_COMPLETE_WITHDRAWN = 0x7F01;

// Filters report events to the graph through it (the graph answers it to QueryInterface).
struct IMediaEventSink : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
    // A renderer or sink reports EC_COMPLETE once after its end of stream; the graph passes one
    // EC_COMPLETE to the application when every renderer of the graph has done so.
    virtual HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

struct IMediaEvent : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
    // E_ABORT when no event arrives within the time (0: look and return). Free the parameters
    // with FreeEventParams.
    virtual HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2,
                             int32_t msTimeout) = 0;
    // Waits for EC_COMPLETE, EC_USERABORT or EC_ERRORABORT (-1: no limit); E_ABORT on time-out.
    virtual HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code) = 0;
    virtual HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) = 0;

protected:
    ~IMediaEvent() = default;
};

// A window, as the notification target: the value the windowing layer hands out.
using OAHWND = intptr_t;

struct IMediaEventEx : IMediaEvent {
    static constexpr IID kIid = MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
    // After this, every queued event posts (window, message, 0, instanceData) through the
    // notify-window poster (notify_window.h). A window of 0 stops the posting.
    virtual HRESULT SetNotifyWindow(OAHWND window, uint32_t message, intptr_t instanceData) = 0;

protected:
    ~IMediaEventEx() = default;
};

struct IEnumFilters : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
    virtual HRESULT Next(uint32_t count, IBaseFilter** filters, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** clone) = 0;

protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
    static constexpr IID kIid = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
    // The graph holds a reference to each filter it contains. With no name the graph makes one
    // up; a name already in use is made unique and VFW_S_DUPLICATE_NAME is returned.
    virtual HRESULT AddFilter(IBaseFilter* filter, std::string_view name) = 0;
    // Disconnects the filter's pins first. Only while stopped (VFW_E_NOT_STOPPED).
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(std::string_view name, IBaseFilter** filter) = 0;
    // Connects exactly these two pins (no filters inserted), with `mt` when given.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
    // Disconnects one side (as IPin::Disconnect).
    virtual HRESULT Disconnect(IPin* pin) = 0;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    static constexpr IID kIid = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
    // Direct first; then through registered filters by merit (splitters, decoders), the filters
    // tried staying in the graph only when the whole chain connects.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Renders an output pin to a renderer (audio only here); VFW_S_PARTIAL_RENDER when some of
    // a filter's streams could not be rendered.
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(std::string_view file, std::string_view playlist) = 0;
    // Picks the source filter for the file by extension and content, loads it and adds it under
    // `name`. The caller releases `*filter`.
    virtual HRESULT AddSourceFilter(std::string_view file, std::string_view name,
                                    IBaseFilter** filter) = 0;
    virtual HRESULT Abort() = 0;

protected:
    ~IGraphBuilder() = default;
};

// Merits.
inline constexpr uint32_t MERIT_PREFERRED = 0x800000;
inline constexpr uint32_t MERIT_NORMAL = 0x600000;
inline constexpr uint32_t MERIT_UNLIKELY = 0x400000;
inline constexpr uint32_t MERIT_DO_NOT_USE = 0x200000;
inline constexpr uint32_t MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr uint32_t MERIT_HW_COMPRESSOR = 0x100050;

// Registration records (version 1): a filter's pins and the types each takes.
struct REGPINTYPES {
    const GUID* clsMajorType;
    const GUID* clsMinorType; // GUID_NULL or null: any sub type
};

struct REGFILTERPINS {
    const char* strName;
    bool bRendered;
    bool bOutput;
    bool bZero;
    bool bMany;
    const CLSID* clsConnectsToFilter;
    const char* strConnectsToPin;
    uint32_t nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

struct REGFILTER2 {
    uint32_t dwVersion; // 1
    uint32_t dwMerit;
    uint32_t cPins;
    const REGFILTERPINS* rgPins;
};

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const char* strName;
    uint32_t dwMerit;
    uint32_t nPins;
    const AMOVIESETUP_PIN* lpPin;
};

struct IEnumMoniker;

struct IFilterMapper2 : IUnknown {
    static constexpr IID kIid = MakeGuid("{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
    // Registers under `category` (null: the default category) in the persistent registry.
    // `instance` empty: the class identifier's text is the instance key.
    virtual HRESULT RegisterFilter(REFCLSID clsid, std::string_view name, IMoniker** moniker,
                                   const CLSID* category, std::string_view instance,
                                   const REGFILTER2& filter) = 0;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the filter was not registered there.
    virtual HRESULT UnregisterFilter(const CLSID* category, std::string_view instance,
                                     REFCLSID clsid) = 0;
    // Registered and system filters with merit >= `minMerit` (never MERIT_DO_NOT_USE ones unless
    // `minMerit` is at or below it) with an input pin that takes (major, sub); GUID_NULL matches
    // anything. Ordered by merit, highest first.
    virtual HRESULT EnumMatchingFilters(IEnumMoniker** result, uint32_t minMerit,
                                        const GUID& inputMajor, const GUID& inputSub) = 0;

protected:
    ~IFilterMapper2() = default;
};

// A VARIANT reduced to what property bags here carry.
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_BSTR = 8;
struct VARIANT {
    uint16_t vt;
    int32_t lVal;
    std::string bstrVal; // UTF-8
};
inline void VariantInit(VARIANT* v) {
    *v = VARIANT{};
}
inline void VariantClear(VARIANT* v) {
    *v = VARIANT{};
}

struct IPropertyBag : IUnknown {
    static constexpr IID kIid = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
    virtual HRESULT Read(std::string_view name, VARIANT* value, void* errorLog) = 0;
    virtual HRESULT Write(std::string_view name, const VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

struct IMoniker : IUnknown {
    static constexpr IID kIid = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
    // Creates the object the moniker names.
    virtual HRESULT BindToObject(void* bindContext, IMoniker* left, REFIID iid, void** object) = 0;
    // IID_IPropertyBag: the entry's properties ("FriendlyName", "CLSID").
    virtual HRESULT BindToStorage(void* bindContext, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT GetDisplayName(void* bindContext, IMoniker* left, std::string* name) = 0;

protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    static constexpr IID kIid = MakeGuid("{00000102-0000-0000-C000-000000000046}");
    virtual HRESULT Next(uint32_t count, IMoniker** monikers, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** clone) = 0;

protected:
    ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
    static constexpr IID kIid = MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
    // S_FALSE and a null enumerator when the category holds nothing.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** result,
                                          uint32_t flags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

struct IAMovieSetup : IUnknown {
    static constexpr IID kIid = MakeGuid("{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}");
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;

protected:
    ~IAMovieSetup() = default;
};

// The file type a sink writes a coded stream in as it stands, asked before the sink is named or
// connected so that the output file can be named after it. The Stream Writer answers it.
struct IHomeContainer : IUnknown {
    static constexpr IID kIid = MakeGuid("{3B9E7C14-58D2-4A61-8F0B-C47A2E9D1366}");
    // The extension (no dot) of the file type a stream of type `mt` is at home in. "wav" means
    // PCM that a RIFF/WAVE "fmt " chunk describes as it stands; a type the sink knows no better
    // home for gets its catch-all container. E_POINTER for a null argument.
    virtual HRESULT GetHomeExtension(const AM_MEDIA_TYPE* mt, std::string* extension) = 0;

protected:
    ~IHomeContainer() = default;
};

// What a builder tells an encoder of the platform before the encoder's pins connect: its quality
// on the encoder's own scale and the length the source states. The FLAC, Opus and AAC encoders
// answer it.
struct IAudioEncoderSettings : IUnknown {
    static constexpr IID kIid = MakeGuid("{8E2A5C71-0B4D-4F96-A3E8-6D1F72C94B05}");
    // FLAC: the compression level, 0 to 8. Opus and AAC: the average bit rate in bits per
    // second. E_INVALIDARG outside the encoder's range.
    virtual HRESULT SetQuality(int32_t value) = 0;
    // The stream's length in 100-ns units as the source states it; 0 when it is unknown. A
    // stream that turns out longer or shorter is still encoded whole.
    virtual HRESULT SetExpectedDuration(int64_t duration) = 0;

protected:
    ~IAudioEncoderSettings() = default;
};

struct IConfigAsfWriter : IUnknown {
    static constexpr IID kIid = MakeGuid("{45086030-F7E4-486A-B504-826BB5792A3B}");
    // Only while stopped and unconnected; an unknown profile gives E_INVALIDARG.
    virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) = 0;
    virtual HRESULT GetCurrentProfileGuid(GUID* profile) = 0;

protected:
    ~IConfigAsfWriter() = default;
};

inline constexpr IID IID_IPersist = IPersist::kIid;
inline constexpr IID IID_IMediaFilter = IMediaFilter::kIid;
inline constexpr IID IID_IBaseFilter = IBaseFilter::kIid;
inline constexpr IID IID_IPin = IPin::kIid;
inline constexpr IID IID_IEnumPins = IEnumPins::kIid;
inline constexpr IID IID_IEnumMediaTypes = IEnumMediaTypes::kIid;
inline constexpr IID IID_IMediaSample = IMediaSample::kIid;
inline constexpr IID IID_IMemAllocator = IMemAllocator::kIid;
inline constexpr IID IID_IMemInputPin = IMemInputPin::kIid;
inline constexpr IID IID_IStream = IStream::kIid;
inline constexpr IID IID_IFileSinkFilter = IFileSinkFilter::kIid;
inline constexpr IID IID_IFileSourceFilter = IFileSourceFilter::kIid;
inline constexpr IID IID_IAsyncReader = IAsyncReader::kIid;
inline constexpr IID IID_IMediaSeeking = IMediaSeeking::kIid;
inline constexpr IID IID_IMediaControl = IMediaControl::kIid;
inline constexpr IID IID_IMediaEventSink = IMediaEventSink::kIid;
inline constexpr IID IID_IMediaEvent = IMediaEvent::kIid;
inline constexpr IID IID_IMediaEventEx = IMediaEventEx::kIid;
inline constexpr IID IID_IEnumFilters = IEnumFilters::kIid;
inline constexpr IID IID_IFilterGraph = IFilterGraph::kIid;
inline constexpr IID IID_IGraphBuilder = IGraphBuilder::kIid;
inline constexpr IID IID_IFilterMapper2 = IFilterMapper2::kIid;
inline constexpr IID IID_IPropertyBag = IPropertyBag::kIid;
inline constexpr IID IID_IMoniker = IMoniker::kIid;
inline constexpr IID IID_IEnumMoniker = IEnumMoniker::kIid;
inline constexpr IID IID_ICreateDevEnum = ICreateDevEnum::kIid;
inline constexpr IID IID_IAMovieSetup = IAMovieSetup::kIid;
inline constexpr IID IID_IConfigAsfWriter = IConfigAsfWriter::kIid;
inline constexpr IID IID_IHomeContainer = IHomeContainer::kIid;
inline constexpr IID IID_IAudioEncoderSettings = IAudioEncoderSettings::kIid;
