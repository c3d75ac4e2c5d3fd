#pragma once

#include <functional>

// Tiny hand-written filters for the graph tests: a source that pushes samples from one thread per
// output pin, a pass-through transform and a counting sink. Pins delegate their reference count
// to their filter, so a filter's count shows every reference held to it or its pins.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

class TestFilter;

// Filters alive in the process; each test ends with none.
extern std::atomic<int> gLiveTestFilters;

class TestPin final : public IPin, public IMemInputPin {
public:
    // Output pins offer `types` in order; input pins accept the types that match one of them
    // (GUID_NULL fields of the pattern matching anything).
    TestPin(TestFilter* filter, PIN_DIRECTION dir, std::string name, std::vector<MediaType> types);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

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
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // No allocator of its own: the test source makes its own samples.
    HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT NotifyAllocator(IMemAllocator*, bool) override { return S_OK; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    bool Accepts(const AM_MEDIA_TYPE& mt) const;
    ComPtr<IPin> PeerPin();
    PIN_DIRECTION Dir() const { return dir_; }
    const std::string& Name() const { return name_; }

private:
    TestFilter* filter_;
    PIN_DIRECTION dir_;
    std::string name_;
    std::vector<MediaType> types_;
    std::mutex lock_;
    ComPtr<IPin> peer_;
    MediaType mt_;
};

struct TestFilterConfig {
    enum Role { Source, Transform, Sink } role = Sink;
    CLSID clsid{};
    std::vector<std::vector<MediaType>> inputs;  // one entry per input pin: accepted patterns
    std::vector<std::vector<MediaType>> outputs; // one entry per output pin: offered types
    int samples = 0;                             // Source: samples per output pin
    int sampleBytes = 4096;
    // Sink: Receive blocks until the filter stops (or 10 s pass, noted in `receiveTimedOut`).
    bool blockInReceive = false;
    // Sink: Receive waits while the gate is closed.
    std::shared_ptr<std::atomic<bool>> gate;
    // Source: IFileSourceFilter::Load fails with this for any path containing "missing".
    HRESULT loadFailure = static_cast<HRESULT>(0x80070002);
    // IMediaSeeking, answered when `seekCaps` is not 0.
    uint32_t seekCaps = 0;
    REFERENCE_TIME duration = 0;
    REFERENCE_TIME position = 0;
    // Runs inside SetPositions, where a seeking filter's streams report to the graph.
    std::function<void()> onSeek;
};

class TestFilter final : public IBaseFilter, public IFileSourceFilter, public IMediaSeeking {
public:
    explicit TestFilter(TestFilterConfig config);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(uint32_t, FILTER_STATE* state) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(std::string_view id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, std::string_view name) override;

    HRESULT Load(std::string_view path, const AM_MEDIA_TYPE*) override;
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE*) override;

    HRESULT GetCapabilities(uint32_t* caps) override;
    HRESULT GetDuration(REFERENCE_TIME* d) override;
    HRESULT GetCurrentPosition(REFERENCE_TIME* p) override;
    HRESULT GetStopPosition(REFERENCE_TIME* p) override;
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop,
                         uint32_t stopFlags) override;
    HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override;
    HRESULT SetRate(double) override { return S_OK; }
    HRESULT GetRate(double* rate) override {
        *rate = 1.0;
        return S_OK;
    }

    // For the tests.
    REFERENCE_TIME SeekedTo() const { return seekedTo_; }
    // Wakes a Receive waiting on the gate.
    void Poke() { cv_.notify_all(); }
    uint32_t RefCount() const { return refs_; }
    IPin* PinAt(size_t i) { return pins_[i].get(); }
    IPin* Input(size_t i = 0);
    IPin* Output(size_t i = 0);
    IFilterGraph* Graph() const { return graph_; }
    const std::string& JoinedName() const { return name_; }
    FILTER_STATE State() const { return state_; }
    int Received() const { return received_; }
    bool EndOfStreamSeen() const { return eos_; }
    bool StreamingThreadAlive() const { return threadsAlive_ > 0; }
    bool ReceiveTimedOut() const { return receiveTimedOut_; }
    // The order of state changes among all test filters: each Stop/Pause/Run takes a ticket.
    int LastStopTicket() const { return stopTicket_; }
    int LastPauseTicket() const { return pauseTicket_; }

    // Called by the pins.
    HRESULT OnReceive(TestPin* pin, IMediaSample* sample);
    HRESULT OnEndOfStream(TestPin* pin);
    void OnConnect(TestPin* pin);
    void OnDisconnect(TestPin* pin);

private:
    ~TestFilter();
    void Push(size_t outputIndex, ComPtr<IPin> peer);
    void NotifyGraph(int32_t code, intptr_t p1, intptr_t p2);

    TestFilterConfig config_;
    std::atomic<uint32_t> refs_{1};
    std::vector<std::unique_ptr<TestPin>> pins_;
    std::vector<std::unique_ptr<TestPin>> dropped_;
    IFilterGraph* graph_ = nullptr;
    std::atomic<IMediaEventSink*> sink_{nullptr}; // the graph's, uncounted
    std::string name_;
    std::string file_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    std::atomic<int> threadsAlive_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> received_{0};
    std::atomic<bool> eos_{false};
    std::atomic<bool> receiveTimedOut_{false};
    std::atomic<int> stopTicket_{0};
    std::atomic<int> pauseTicket_{0};
    std::atomic<REFERENCE_TIME> seekedTo_{-1};
};

// A filter's creation function for a system class table: every class id gets a config.
void SetTestClass(const CLSID& clsid, TestFilterConfig config);
// How many filters of the class were created.
int TestClassCreations(const CLSID& clsid);
