/*
 * Builds configurable filters whose data moves by direct calls. Pausing a stopped source starts
 * one thread per connected output, which makes samples, calls the peer pin's Receive and finishes
 * with EndOfStream. Pins hand these calls and their reference counts to the owning filter, where a
 * transform passes the sample on within the same thread and a sink counts it and reports
 * EC_COMPLETE to the graph. Stop wakes waiting receivers and joins the threads. Filters can also
 * be created by class id, from configs kept in a map under one lock.
 */
#include "tests/platform/dshow/test_filters.h"

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "platform/com/com.h"
#include "platform/dshow/com_object.h"
#include "platform/dshow/errors.h"

std::atomic<int> gLiveTestFilters{0};

namespace {

// Shared by all filters, so tickets of different filters can be compared. The first ticket is 1,
// which leaves 0 to mean that a filter was never stopped or paused.
std::atomic<int> gTicket{0};

class TestSample final : public ComObject<IMediaSample> {
public:
    // The size must not be negative, as it is cast to size_t. The whole buffer counts as data
    // until SetActualDataLength says otherwise.
    explicit TestSample(int bytes) : data_(static_cast<size_t>(bytes), 0x5A), length_(bytes) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMediaSample)
            return Give(static_cast<IMediaSample*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetPointer(uint8_t** buffer) override {
        *buffer = data_.data();
        return S_OK;
    }
    int32_t GetSize() override { return static_cast<int32_t>(data_.size()); }
    // Samples carry no times: SetTime accepts a value and drops it, and GetTime still answers that
    // none is set.
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT SetTime(const REFERENCE_TIME*, const REFERENCE_TIME*) override { return S_OK; }
    HRESULT IsSyncPoint() override { return S_OK; }
    HRESULT SetSyncPoint(bool) override { return S_OK; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(bool) override { return S_OK; }
    int32_t GetActualDataLength() override { return length_; }
    HRESULT SetActualDataLength(int32_t length) override {
        length_ = length;
        return S_OK;
    }
    // S_FALSE with a null type means that the format has not changed since the previous sample.
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
        *mt = nullptr;
        return S_FALSE;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT IsDiscontinuity() override { return S_FALSE; }
    HRESULT SetDiscontinuity(bool) override { return S_OK; }
    HRESULT GetMediaTime(int64_t*, int64_t*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT SetMediaTime(const int64_t*, const int64_t*) override { return S_OK; }

private:
    std::vector<uint8_t> data_;
    int32_t length_;
};

using TypeEnumerator = SnapshotEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE, MediaType>;

// Guards both maps below; callers hold it for as long as they use the references the two functions
// return.
std::mutex gClassLock;
std::map<GUID, TestFilterConfig>& Classes() {
    static std::map<GUID, TestFilterConfig> classes;
    return classes;
}
std::map<GUID, int>& Creations() {
    static std::map<GUID, int> creations;
    return creations;
}

} // namespace

// ---- TestPin ----

TestPin::TestPin(TestFilter* filter, PIN_DIRECTION dir, std::string name,
                 std::vector<MediaType> types)
    : filter_(filter), dir_(dir), name_(std::move(name)), types_(std::move(types)) {}

HRESULT TestPin::QueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *object = static_cast<IPin*>(this);
    } else if (iid == IID_IMemInputPin && dir_ == PINDIR_INPUT) {
        *object = static_cast<IMemInputPin*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The filter owns its pins, so a reference to a pin has to keep the whole filter alive; the pin
// has no count of its own to reach zero.
uint32_t TestPin::AddRef() {
    return filter_->AddRef();
}
uint32_t TestPin::Release() {
    return filter_->Release();
}

// The pin's own types are the patterns here and the offered type is the value. A pin with no types
// accepts nothing.
bool TestPin::Accepts(const AM_MEDIA_TYPE& mt) const {
    for (const MediaType& t : types_)
        if (GuidMatches(t->majortype, mt.majortype) && GuidMatches(t->subtype, mt.subtype))
            return true;
    return false;
}

// Returns a counted copy taken under the lock, so the peer stays alive for the caller even if this
// pin is disconnected meanwhile.
ComPtr<IPin> TestPin::PeerPin() {
    std::lock_guard lock(lock_);
    return peer_;
}

// Offers the pin's types in order and keeps the first one the peer takes. The pin's own state
// changes only after the peer has agreed, so a failed attempt leaves nothing to undo. The peer's
// own error is not passed on: whatever its reason, the caller sees VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT TestPin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
    if (dir_ != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (PeerPin())
        return VFW_E_ALREADY_CONNECTED;
    for (const MediaType& t : types_) {
        // The requested type is the pattern here, the reverse of Accepts: audio with a GUID_NULL
        // subtype lets every offered audio type through. A null request tries them all.
        if (mt &&
            !(GuidMatches(mt->majortype, t->majortype) && GuidMatches(mt->subtype, t->subtype)))
            continue;
        if (SUCCEEDED(receive->ReceiveConnection(this, t.Raw()))) {
            {
                std::lock_guard lock(lock_);
                peer_ = ComPtr<IPin>(receive);
                mt_ = t;
            }
            filter_->OnConnect(this);
            return S_OK;
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT TestPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) {
    if (dir_ != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    {
        std::lock_guard lock(lock_);
        if (peer_)
            return VFW_E_ALREADY_CONNECTED;
        if (!Accepts(mt))
            return VFW_E_TYPE_NOT_ACCEPTED;
        peer_ = ComPtr<IPin>(connector);
        mt_ = MediaType(mt);
    }
    // Called after the pin's lock is released; for a transform this creates the output pins.
    filter_->OnConnect(this);
    return S_OK;
}

// Clears only this side of the connection; the peer needs its own Disconnect call. A second call
// finds no peer and returns S_FALSE.
HRESULT TestPin::Disconnect() {
    ComPtr<IPin> old;
    {
        std::lock_guard lock(lock_);
        if (!peer_)
            return S_FALSE;
        // Moved out so that the reference is dropped when the function returns, outside the lock,
        // since that release may destroy the peer's filter.
        old = std::move(peer_);
        mt_ = MediaType();
    }
    filter_->OnDisconnect(this);
    return S_OK;
}

HRESULT TestPin::ConnectedTo(IPin** pin) {
    std::lock_guard lock(lock_);
    *pin = peer_.CopyOut();
    return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TestPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    std::lock_guard lock(lock_);
    if (!peer_)
        return VFW_E_NOT_CONNECTED;
    return CopyMediaType(*mt, mt_.Raw());
}

HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
    info->pFilter = filter_;
    // The caller receives a counted filter pointer and has to release it.
    filter_->AddRef();
    info->dir = dir_;
    info->achName = name_;
    return S_OK;
}

HRESULT TestPin::QueryDirection(PIN_DIRECTION* dir) {
    *dir = dir_;
    return S_OK;
}

HRESULT TestPin::QueryId(std::string* id) {
    *id = name_;
    return S_OK;
}

HRESULT TestPin::QueryAccept(const AM_MEDIA_TYPE& mt) {
    return Accepts(mt) ? S_OK : S_FALSE;
}

// An input pin lists no types, so its patterns can be found out only by offering it a type through
// QueryAccept or ReceiveConnection.
HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes** types) {
    *types = new TypeEnumerator(dir_ == PINDIR_OUTPUT ? types_ : std::vector<MediaType>{});
    return S_OK;
}

HRESULT TestPin::EndOfStream() {
    return filter_->OnEndOfStream(this);
}
HRESULT TestPin::Receive(IMediaSample* sample) {
    return filter_->OnReceive(this, sample);
}

// ---- TestFilter ----

TestFilter::TestFilter(TestFilterConfig config) : config_(std::move(config)) {
    ++gLiveTestFilters;
    int n = 0;
    for (auto& types : config_.inputs)
        pins_.push_back(
            std::make_unique<TestPin>(this, PINDIR_INPUT, "In" + std::to_string(n++), types));
    // Outputs are numbered from 0 again: two inputs and one output become In0, In1 and Out0. These
    // names are also the ids that FindPin looks up.
    n = 0;
    // A transform's outputs exist only while its input is connected, like a splitter's.
    if (config_.role != TestFilterConfig::Transform)
        for (auto& types : config_.outputs)
            pins_.push_back(
                std::make_unique<TestPin>(this, PINDIR_OUTPUT, "Out" + std::to_string(n++), types));
}

TestFilter::~TestFilter() {
    // The push threads use this object, and destroying a std::thread that is still joinable ends
    // the process, so they are joined first.
    Stop();
    --gLiveTestFilters;
}

uint32_t TestFilter::Release() {
    // The result is kept in a local because refs_ is gone once the object deletes itself.
    uint32_t n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

HRESULT TestFilter::QueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
        iid == IID_IBaseFilter) {
        *object = static_cast<IBaseFilter*>(this);
    } else if (iid == IID_IFileSourceFilter && config_.role == TestFilterConfig::Source) {
        *object = static_cast<IFileSourceFilter*>(this);
    } else if (iid == IID_IMediaSeeking && config_.seekCaps) {
        *object = static_cast<IMediaSeeking*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TestFilter::GetClassID(CLSID* clsid) {
    *clsid = config_.clsid;
    return S_OK;
}

IPin* TestFilter::Input(size_t i) {
    for (auto& p : pins_)
        if (p->Dir() == PINDIR_INPUT && i-- == 0)
            return p.get();
    return nullptr;
}

// The index drops only on pins of the wanted direction, as the second test runs only when the
// first holds. With In0, Out0, Out1 and i = 1, In0 is skipped, Out0 takes i to 0 and Out1 is
// returned. The pointer is not counted.
IPin* TestFilter::Output(size_t i) {
    std::lock_guard lock(lock_);
    for (auto& p : pins_)
        if (p->Dir() == PINDIR_OUTPUT && i-- == 0)
            return p.get();
    return nullptr;
}

// A transform grows its outputs when its input connects and drops them when it disconnects, as
// a splitter does. Dropped pins stay allocated until the filter goes, as references to them may
// still be held (their count is the filter's).
void TestFilter::OnConnect(TestPin* pin) {
    if (config_.role != TestFilterConfig::Transform || pin->Dir() != PINDIR_INPUT)
        return;
    std::lock_guard lock(lock_);
    // Each new connection makes new pin objects, named from Out0 again.
    int n = 0;
    for (auto& types : config_.outputs)
        pins_.push_back(
            std::make_unique<TestPin>(this, PINDIR_OUTPUT, "Out" + std::to_string(n++), types));
}

void TestFilter::OnDisconnect(TestPin* pin) {
    if (config_.role != TestFilterConfig::Transform || pin->Dir() != PINDIR_INPUT)
        return;
    // The pins are collected under the lock but disconnected after it is released, because
    // disconnecting calls into other filters.
    std::vector<TestPin*> outputs;
    {
        std::lock_guard lock(lock_);
        for (auto it = pins_.begin(); it != pins_.end();) {
            if ((*it)->Dir() == PINDIR_OUTPUT) {
                outputs.push_back(it->get());
                dropped_.push_back(std::move(*it));
                it = pins_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The peer is disconnected first, while the output still knows it. If the peer is a
    // transform's input, that filter drops its own outputs in turn, so the break runs down the
    // whole chain.
    for (TestPin* out : outputs) {
        if (auto peer = out->PeerPin())
            peer->Disconnect();
        out->Disconnect();
    }
}

HRESULT TestFilter::Pause() {
    pauseTicket_ = ++gTicket;
    // Pausing a running filter changes only the state; its threads go on pushing.
    if (state_ != State_Stopped) {
        state_ = State_Paused;
        return S_OK;
    }
    // Cleared before any thread starts, or Push would see the old stop and send nothing. Clearing
    // eos_ lets the new run report its completion.
    stopping_ = false;
    eos_ = false;
    state_ = State_Paused;
    if (config_.role == TestFilterConfig::Source) {
        size_t index = 0;
        for (auto& p : pins_) {
            if (p->Dir() != PINDIR_OUTPUT)
                continue;
            // An unconnected output gets no thread. Samples flow as soon as the source is paused,
            // so the filters downstream must have left the stopped state by then, or their Receive
            // refuses the first sample and ends the push.
            if (auto peer = p->PeerPin()) {
                // Counted before the thread exists, so StreamingThreadAlive is true at once and
                // the thread's own decrement cannot come first.
                ++threadsAlive_;
                threads_.emplace_back(&TestFilter::Push, this, index, std::move(peer));
            }
            ++index;
        }
    }
    return S_OK;
}

HRESULT TestFilter::Run(REFERENCE_TIME) {
    // Running straight from stopped goes through Pause, which starts the push threads.
    if (state_ == State_Stopped)
        Pause();
    state_ = State_Running;
    return S_OK;
}

// Must not run on one of this filter's push threads, which would then join itself. A thread
// blocked in a receiver's Receive comes back only when that receiver is stopped or its wait times
// out, so receivers should be stopped before their source. Repeated calls are harmless, as
// threads_ is then empty.
HRESULT TestFilter::Stop() {
    stopTicket_ = ++gTicket;
    {
        // The waits in OnReceive test stopping_ under this lock. Setting it without the lock could
        // fall between a waiter's test and its sleep, and the wakeup would be lost.
        std::lock_guard lock(lock_);
        stopping_ = true;
        state_ = State_Stopped;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
    return S_OK;
}

HRESULT TestFilter::GetState(uint32_t, FILTER_STATE* state) {
    *state = state_;
    return S_OK;
}

HRESULT TestFilter::EnumPins(IEnumPins** pins) {
    std::vector<ComPtr<IPin>> items;
    {
        // The enumerator gets counted copies, so pins added or dropped later do not change a
        // listing already under way.
        std::lock_guard lock(lock_);
        for (auto& p : pins_)
            items.emplace_back(p.get());
    }
    *pins = new SnapshotEnumerator<IEnumPins, IPin>(std::move(items));
    return S_OK;
}

HRESULT TestFilter::FindPin(std::string_view id, IPin** pin) {
    for (auto& p : pins_)
        if (p->Name() == id) {
            *pin = p.get();
            p->AddRef();
            return S_OK;
        }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT TestFilter::QueryFilterInfo(FILTER_INFO* info) {
    info->achName = name_;
    info->pGraph = graph_;
    // The filter's own graph pointer is uncounted, but the one handed out is the caller's to
    // release.
    if (graph_)
        graph_->AddRef();
    return S_OK;
}

HRESULT TestFilter::JoinFilterGraph(IFilterGraph* graph, std::string_view name) {
    graph_ = graph;
    name_ = std::string(name);
    // Uncounted, as a system filter keeps it: a count held while reporting could make a push
    // thread release the graph last and run its Stop, which waits for that thread.
    IMediaEventSink* sink = nullptr;
    if (!graph ||
        FAILED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))))
        sink = nullptr;
    else
        sink->Release();
    sink_ = sink;
    return S_OK;
}

HRESULT TestFilter::Load(std::string_view path, const AM_MEDIA_TYPE*) {
    if (path.find("missing") != std::string_view::npos)
        return config_.loadFailure;
    file_ = std::string(path);
    return S_OK;
}

HRESULT TestFilter::GetCurFile(std::string* path, AM_MEDIA_TYPE*) {
    *path = file_;
    return file_.empty() ? E_FAIL : S_OK;
}

HRESULT TestFilter::GetCapabilities(uint32_t* caps) {
    *caps = config_.seekCaps;
    return S_OK;
}
HRESULT TestFilter::GetDuration(REFERENCE_TIME* d) {
    *d = config_.duration;
    return S_OK;
}
HRESULT TestFilter::GetCurrentPosition(REFERENCE_TIME* p) {
    *p = config_.position;
    return S_OK;
}
HRESULT TestFilter::GetStopPosition(REFERENCE_TIME* p) {
    *p = config_.duration;
    return S_OK;
}
HRESULT TestFilter::SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME*,
                                 uint32_t) {
    // Only the positioning bits are compared, so other flags may be set too. Relative and
    // unchanged positions leave seekedTo_ alone; it is -1 until the first absolute seek. The
    // position reported by GetCurrentPosition stays the configured one.
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        seekedTo_ = *current;
    if (config_.onSeek)
        config_.onSeek();
    return S_OK;
}
HRESULT TestFilter::GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) {
    *current = config_.position;
    *stop = config_.duration;
    return S_OK;
}

// Holds its own reference to the peer for the life of the thread. With 0 samples, or a peer
// without IMemInputPin, only the end of stream is sent.
void TestFilter::Push(size_t outputIndex, ComPtr<IPin> peer) {
    ComPtr<IMemInputPin> input = peer.As<IMemInputPin>();
    for (int i = 0; input && i < config_.samples && !stopping_; ++i) {
        auto* sample = new TestSample(config_.sampleBytes);
        HRESULT hr = input->Receive(sample);
        // Drops the thread's reference; a receiver that keeps the sample has to hold its own.
        sample->Release();
        // Anything but S_OK ends the pushing, S_FALSE included, yet the end of stream still
        // follows unless the filter is stopping.
        if (hr != S_OK)
            break;
    }
    if (!stopping_)
        peer->EndOfStream();
    input = nullptr;
    peer = nullptr; // the thread's references go before it counts itself out
    --threadsAlive_;
}

void TestFilter::NotifyGraph(int32_t code, intptr_t p1, intptr_t p2) {
    // Read once into a local, so that leaving the graph between the test and the call cannot turn
    // the pointer null.
    if (IMediaEventSink* sink = sink_)
        sink->Notify(code, p1, p2);
}

// Runs on the upstream source's push thread, so any wait here holds up that source.
HRESULT TestFilter::OnReceive(TestPin*, IMediaSample* sample) {
    if (state_ == State_Stopped)
        return VFW_E_WRONG_STATE;
    // Opening the gate does not wake the wait by itself; Poke or Stop does. After 10 seconds the
    // wait gives up, and in each case the sample goes on to be counted.
    if (config_.gate) {
        std::unique_lock lock(lock_);
        cv_.wait_for(lock, std::chrono::seconds(10),
                     [&] { return config_.gate->load() || stopping_; });
    }
    if (config_.blockInReceive) {
        std::unique_lock lock(lock_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_.load(); }))
            receiveTimedOut_ = true;
    }
    ++received_;
    if (config_.role == TestFilterConfig::Transform) {
        IPin* out = Output(0);
        ComPtr<IPin> peer = out ? static_cast<TestPin*>(out)->PeerPin() : nullptr;
        ComPtr<IMemInputPin> input = peer ? peer.As<IMemInputPin>() : nullptr;
        // The downstream result travels back to the source. An unconnected output gives S_FALSE,
        // which makes Push stop after this sample.
        return input ? input->Receive(sample) : S_FALSE;
    }
    return S_OK;
}

HRESULT TestFilter::OnEndOfStream(TestPin*) {
    if (config_.role == TestFilterConfig::Transform) {
        IPin* out = Output(0);
        if (ComPtr<IPin> peer = out ? static_cast<TestPin*>(out)->PeerPin() : nullptr)
            return peer->EndOfStream();
        return S_OK;
    }
    // Only the first end of stream since the filter left the stopped state is reported: a sink
    // with two inputs sends EC_COMPLETE when the first one ends, and the second adds nothing.
    if (!eos_.exchange(true))
        NotifyGraph(EC_COMPLETE, S_OK, reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

// ---- classes ----

namespace {
HRESULT CreateTestFilter(const CLSID& clsid, REFIID iid, void** object) {
    TestFilterConfig config;
    {
        std::lock_guard lock(gClassLock);
        auto it = Classes().find(clsid);
        if (it == Classes().end())
            return REGDB_E_CLASSNOTREG;
        // Copied under the lock, so the filter is built outside it and a later SetTestClass does
        // not alter filters that already exist.
        config = it->second;
        ++Creations()[clsid];
    }
    auto* f = new TestFilter(std::move(config));
    HRESULT hr = f->QueryInterface(iid, object);
    // The new filter starts with a count of 1 and QueryInterface makes it 2, so this leaves 1 for
    // the caller. If the interface was refused, it destroys the filter, though the creation stays
    // counted.
    f->Release();
    return hr;
}

// One creation function per slot, as the system class table takes plain function pointers.
constexpr int kSlots = 16;
CLSID gSlotClsid[kSlots];
int gSlotsUsed = 0;
// The creation function is not told which class is wanted, so the slot number is compiled into
// each function and leads to the class id.
template <int N> HRESULT CreateSlot(IUnknown*, REFIID iid, void** object) {
    return CreateTestFilter(gSlotClsid[N], iid, object);
}
// Expands to an array of the addresses of CreateSlot<0> to CreateSlot<15>, in slot order.
template <int... N> constexpr auto MakeSlots(std::integer_sequence<int, N...>) {
    return std::array<SystemClassCreate, sizeof...(N)>{&CreateSlot<N>...};
}
const auto kSlotFns = MakeSlots(std::make_integer_sequence<int, kSlots>());
} // namespace

void SetTestClass(const CLSID& clsid, TestFilterConfig config) {
    std::lock_guard lock(gClassLock);
    config.clsid = clsid;
    bool known = Classes().count(clsid) > 0;
    Classes()[clsid] = std::move(config);
    // A known class keeps its slot and registration; only its config is replaced, for filters
    // created from now on. Its creation count is not reset.
    if (known)
        return;
    // Slots are never given back, so a process can use 16 different class ids; the 17th gets slot
    // 16 and aborts.
    int slot = gSlotsUsed++;
    if (slot >= kSlots)
        std::abort();
    gSlotClsid[slot] = clsid;
    // Each entry has its own allocation, so its address, which the registered span points to,
    // stays the same when the vector grows.
    static std::vector<std::unique_ptr<SystemClass>> tables;
    tables.push_back(std::make_unique<SystemClass>(SystemClass{clsid, "test", kSlotFns[slot]}));
    RegisterSystemClasses(std::span<const SystemClass>(tables.back().get(), 1));
}

int TestClassCreations(const CLSID& clsid) {
    std::lock_guard lock(gClassLock);
    // A class that was never created gets a new entry of 0. Counts add up over the whole process,
    // so a test that reuses a class id should compare before and after.
    return Creations()[clsid];
}
