/*
 * Drives a graph object made through CoCreateInstance with scripted filters, whose role, media
 * types and sample count come from a TestFilterConfig. The fixture takes five interface pointers
 * on that one object; the tests add and connect filters through the builder, run and stop through
 * the control, and read the outcome from the event queue, which streaming threads or the tests
 * themselves fill. For automatic connection a filter class needs two entries: SetTestClass gives
 * its configuration, and the filter mapper gives its merit and input types. Posted messages and
 * the count of live filters are global, so SetUp clears the first and TearDown expects the second
 * to be zero.
 */
#include "platform/dshow/filter_graph.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/notify_window.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/dshow/test_filters.h"
#include "tests/platform/temp_registry.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;

MediaType Type(const GUID& major, const GUID& sub) {
    return MediaType(major, sub);
}
const MediaType kPcm = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
const MediaType kMp3 = Type(MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
const MediaType kVideo = Type(MEDIATYPE_Video, GUID_NULL);
const MediaType kWaveStream = Type(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);

// Adopt takes over the reference a new filter starts with, so a filter that is in no graph counts
// 1. The exact reference counts checked in the tests build on that.
ComPtr<TestFilter> Make(TestFilterConfig config) {
    return ComPtr<TestFilter>::Adopt(new TestFilter(std::move(config)));
}

// Each inner list is one output pin with the types it offers: {{kPcm}} makes one pin, {{kPcm},
// {kPcm}} makes two. The sample count is what a connected sink is expected to have received by the
// end of the stream.
ComPtr<TestFilter> Source(std::vector<std::vector<MediaType>> outputs, int samples = 20) {
    TestFilterConfig c;
    c.role = TestFilterConfig::Source;
    c.outputs = std::move(outputs);
    c.samples = samples;
    return Make(std::move(c));
}

// The list is wrapped once more, so its types are alternatives on a single input pin and not one
// pin for each type.
ComPtr<TestFilter> Sink(std::vector<MediaType> accepts) {
    TestFilterConfig c;
    c.role = TestFilterConfig::Sink;
    c.inputs = {std::move(accepts)};
    return Make(std::move(c));
}

// What the notify poster received.
struct Posted {
    intptr_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
// Posts arrive on whichever thread reports the event, several at once in the event queue test,
// while the test thread reads the list. Reading the fields of an entry needs the lock as well,
// because a push_back may move the storage.
std::mutex gPostedLock;
std::vector<Posted> gPosted;
void RecordPost(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(gPostedLock);
    gPosted.push_back({window, message, wParam, lParam});
}
// Gives a snapshot taken under the lock, so WaitFor can poll it while a streaming thread is still
// posting.
size_t PostedCount() {
    std::lock_guard lock(gPostedLock);
    return gPosted.size();
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFrameworkClasses();
        SetNotifyWindowPoster(RecordPost);
        {
            // The list is global and would otherwise carry posts over from an earlier test, which
            // would upset the exact counts. The inner block gives the lock back before the graph
            // is created.
            std::lock_guard lock(gPostedLock);
            gPosted.clear();
        }
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEventEx>();
        sink = graph.As<IMediaEventSink>();
        seeking = graph.As<IMediaSeeking>();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use these pointers without checking them.
        ASSERT_TRUE(control && events && sink && seeking);
    }
    // The five pointers must go before the leak check, because the graph holds a reference on each
    // filter until it is destroyed. The test's own filter pointers were locals and are gone by
    // now. The poster is reset after the release, so a graph that is still running when it is let
    // go keeps its poster until it has stopped.
    void TearDown() override {
        control = nullptr;
        events = nullptr;
        sink = nullptr;
        seeking = nullptr;
        graph = nullptr;
        SetNotifyWindowPoster(nullptr);
        EXPECT_EQ(gLiveTestFilters, 0) << "a filter leaked";
    }
    // The graph's own count, seen through an AddRef/Release pair.
    uint32_t GraphRefs() {
        // AddRef returns the count with the new reference included, so one is taken off: with the
        // fixture's five pointers it returns 6 and the result is 5. A streaming thread that holds
        // the graph for a moment would show up here, so the count is exact when the graph is
        // quiet.
        uint32_t n = graph->AddRef();
        graph->Release();
        return n - 1;
    }
    // Lists the filters in the graph's enumeration order. Each entry holds a reference of its own,
    // so callers clear the list before they check reference counts or live filters.
    std::vector<ComPtr<IBaseFilter>> Filters() {
        std::vector<ComPtr<IBaseFilter>> out;
        ComPtr<IEnumFilters> e;
        EXPECT_EQ(graph->EnumFilters(e.Put()), S_OK);
        for (;;) {
            ComPtr<IBaseFilter> f;
            if (e->Next(1, f.Put(), nullptr) != S_OK)
                break;
            out.push_back(f);
        }
        return out;
    }
    static CLSID ClassOf(IBaseFilter* f) {
        CLSID c{};
        f->GetClassID(&c);
        return c;
    }

    // Declared first, so it exists before SetUp runs and is destroyed after the interface pointers
    // below it.
    TempRegistry registry;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaEventSink> sink;
    ComPtr<IMediaSeeking> seeking;
};

TEST_F(GraphTest, AddFindEnumAndRemoveKeepNamesUniqueAndCountsExact) {
    auto a = Sink({kPcm}), b = Sink({kPcm}), c = Sink({kPcm});
    EXPECT_EQ(graph->AddFilter(a.Get(), "Writer"), S_OK);
    // A taken name does not refuse the filter: the call succeeds with a distinct success code and
    // the filter joins under a changed name. A plain test for S_OK would take this for a failure.
    // Adding the same filter object twice, as two lines below, is refused.
    EXPECT_EQ(graph->AddFilter(b.Get(), "Writer"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(c.Get(), {}), S_OK);
    EXPECT_EQ(graph->AddFilter(a.Get(), "Again"), E_INVALIDARG);
    EXPECT_EQ(graph->AddFilter(nullptr, "x"), E_POINTER);

    EXPECT_EQ(a->JoinedName(), "Writer");
    EXPECT_NE(b->JoinedName(), "Writer");
    EXPECT_FALSE(c->JoinedName().empty());
    EXPECT_NE(c->JoinedName(), b->JoinedName());
    EXPECT_EQ(a->Graph(), b->Graph());
    EXPECT_NE(a->Graph(), nullptr);
    // The graph holds each filter once; the filters do not hold the graph.
    EXPECT_EQ(a->RefCount(), 2u);
    EXPECT_EQ(GraphRefs(), 5u); // the fixture's five interface pointers

    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(b->JoinedName(), found.Put()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
    // Cleared so that the null check below speaks of the failed lookup and not of b. That lookup
    // fails because names are compared with case: "writer" is not "Writer".
    found = nullptr;
    EXPECT_EQ(graph->FindFilterByName("writer", found.Put()), VFW_E_NOT_FOUND);
    EXPECT_EQ(found.Get(), nullptr);

    auto all = Filters();
    ASSERT_EQ(all.size(), 3u);
    // Enumeration follows the order of adding, which later tests use to find an inserted filter by
    // its index.
    EXPECT_EQ(all[0].Get(), static_cast<IBaseFilter*>(a.Get()));
    EXPECT_EQ(all[2].Get(), static_cast<IBaseFilter*>(c.Get()));
    all.clear();

    EXPECT_EQ(graph->RemoveFilter(b.Get()), S_OK);
    EXPECT_EQ(b->Graph(), nullptr);
    EXPECT_EQ(b->RefCount(), 1u);
    EXPECT_EQ(graph->RemoveFilter(b.Get()), VFW_E_NOT_FOUND);
    EXPECT_EQ(Filters().size(), 2u);
    // A freed name can be taken again as it is.
    EXPECT_EQ(graph->AddFilter(b.Get(), "Writer 0001"), S_OK);

    graph = nullptr; // releases what it holds
    control = nullptr;
    events = nullptr;
    sink = nullptr;
    seeking = nullptr;
    // The graph object went with the last of the five pointers. It gave back its reference on the
    // filter and also cleared the filter's pointer to the graph, which is not counted and would
    // otherwise dangle.
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(a->Graph(), nullptr);
}

TEST_F(GraphTest, SourceToSinkRunsCompletesAndPostsTheNotification) {
    auto src = Source({{kPcm}}, 50);
    auto dst = Sink({kPcm});
    ASSERT_EQ(graph->AddFilter(src.Get(), "src"), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), "dst"), S_OK);
    // The output pin has to come first. The refused call leaves both pins free, so the same pair
    // connects in the right order on the next line.
    EXPECT_EQ(graph->ConnectDirect(dst->Input(), src->Output(), nullptr), VFW_E_INVALID_DIRECTION);
    ASSERT_EQ(graph->ConnectDirect(src->Output(), dst->Input(), nullptr), S_OK);
    // Each side's pin holds the other's.
    EXPECT_EQ(src->RefCount(), 3u);
    // Three references: the test's pointer, the graph's, and the one held by the peer's pin.
    EXPECT_EQ(dst->RefCount(), 3u);

    // The window is just a number here, since RecordPost stands in for real delivery. It and the
    // last argument must come back unchanged in the post.
    ASSERT_EQ(events->SetNotifyWindow(0x1234, 4649, 77), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    FILTER_STATE state;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(src->State(), State_Running);

    int32_t code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(dst->Received(), 50);
    intptr_t p1, p2;
    // WaitForCompletion looks at the completion state and leaves the event in the queue, so
    // GetEvent still finds it. The second GetEvent with a zero timeout then shows that exactly one
    // event was queued.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    // The graph wakes its waiters first and posts after, from the streaming thread.
    ASSERT_TRUE(WaitFor([] { return PostedCount() >= 1; }));
    // The wait above allows for a late post; this exact check catches a second one.
    ASSERT_EQ(PostedCount(), 1u);
    {
        std::lock_guard lock(gPostedLock);
        EXPECT_EQ(gPosted[0].window, 0x1234);
        EXPECT_EQ(gPosted[0].message, 4649u);
        EXPECT_EQ(gPosted[0].wParam, 0u);
        EXPECT_EQ(gPosted[0].lParam, 77);
    }
    // Running, with the streaming thread done: what it held is given back.
    ASSERT_TRUE(WaitFor([&] { return !src->StreamingThreadAlive(); }));
    EXPECT_EQ(src->RefCount(), 3u);
    EXPECT_EQ(dst->RefCount(), 3u);
    EXPECT_EQ(GraphRefs(), 5u);

    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(src->StreamingThreadAlive());
    EXPECT_EQ(src->RefCount(), 3u);
    EXPECT_EQ(dst->RefCount(), 3u);
    EXPECT_EQ(GraphRefs(), 5u); // the test's five interface pointers, nothing else

    // Running again counts completion afresh.
    ASSERT_EQ(control->Run(), S_OK);
    // The queue was emptied after the first run, so this event can only come from the second.
    // GetEvent both waits for it and takes it out.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);

    // Removing one filter breaks the connection at both ends. The source drops from 3 to 2,
    // keeping the test's and the graph's references, and the sink drops to 1.
    EXPECT_EQ(graph->RemoveFilter(dst.Get()), S_OK);
    EXPECT_EQ(src->RefCount(), 2u); // disconnected on both sides
    EXPECT_EQ(dst->RefCount(), 1u);
    ComPtr<IPin> peer;
    EXPECT_EQ(src->Output()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphTest, StopStopsDownstreamFirstAndWaitsForTheStreamingThread) {
    // Far more samples than the blocked sink will take, so the stream cannot end by itself before
    // Stop.
    auto src = Source({{kPcm}}, 1000000);
    TestFilterConfig c;
    c.inputs = {{kPcm}};
    c.blockInReceive = true; // the first Receive holds the streaming thread until the sink stops
    auto dst = Make(c);
    ASSERT_EQ(graph->AddFilter(src.Get(), {}), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), {}), S_OK);
    ASSERT_EQ(graph->ConnectDirect(src->Output(), dst->Input(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // A higher ticket means a later call. A source made ready first could deliver into a sink that
    // is not prepared yet.
    EXPECT_GT(src->LastPauseTicket(), dst->LastPauseTicket()); // downstream got ready first
    ASSERT_TRUE(src->StreamingThreadAlive());
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(src->StreamingThreadAlive());
    // The streaming thread sits inside the sink's Receive and leaves when the sink stops. Were the
    // source stopped first, it would wait for a thread that nobody has released; the sink's time
    // limit would then end the wait and set this flag.
    EXPECT_FALSE(dst->ReceiveTimedOut());
    EXPECT_LT(dst->LastStopTicket(), src->LastStopTicket());
    EXPECT_EQ(src->RefCount(), 3u);
    EXPECT_EQ(dst->RefCount(), 3u);
    // While running, filters cannot be removed.
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(graph->RemoveFilter(dst.Get()), VFW_E_NOT_STOPPED);
    // Releasing a running graph stops it and lets everything go.
}

TEST_F(GraphTest, CompletionWaitsForEveryRenderer) {
    auto src = Source({{kPcm}, {kPcm}}, 10);
    auto fast = Sink({kPcm});
    TestFilterConfig c;
    c.inputs = {{kPcm}};
    // Make copies the configuration, but the copy shares this flag, so the store further down
    // reaches the filter already in the graph.
    c.gate = std::make_shared<std::atomic<bool>>(false);
    auto slow = Make(c);
    auto idle = Sink({kPcm}); // unconnected: never fed, so never waited for
    for (auto* f : {src.Get(), fast.Get(), slow.Get(), idle.Get()})
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f, {})));
    ASSERT_EQ(graph->ConnectDirect(src->Output(0), fast->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(src->Output(1), slow->Input(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return fast->EndOfStreamSeen(); }));
    int32_t code;
    intptr_t p1, p2;
    // The fast renderer has reported its end by now, yet the application sees neither an event nor
    // a completion while the slow one is outstanding.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
    // The gate opens before the poke, so the filter finds it open when it is woken to look again.
    c.gate->store(true);
    slow->Poke();
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // One completion for the application, however many renderers reported.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(slow->Received(), 10);
}

TEST_F(GraphTest, EventQueueTimeOutsOrderAndPostingFromManyThreads) {
    // Values other than zero, so the check below proves that a timed-out GetEvent clears the code.
    int32_t code = -1;
    intptr_t p1 = -1, p2 = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 20), E_ABORT);
    // A generous bound: it shows that the 20 ms wait ends, without failing on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);

    // A blocked GetEvent wakes when an event comes from another thread.
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
    });
    // A timeout of -1 waits without limit. The result is the same if the other thread posts before
    // this call starts to wait.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, -1), S_OK);
    later.join();
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    // The abort was already taken out of the queue, and a zero wait still succeeds: completion is
    // remembered apart from the queued events.
    EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK); // an abort ends the wait too
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(PostedCount(), 0u); // no window yet

    ASSERT_EQ(events->SetNotifyWindow(9, 4649, 3), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                sink->Notify(0x1000 + t, i, 0);
        });
    for (auto& th : threads)
        th.join();
    // Notify posts on the calling thread before it returns, so once the threads are joined 4 times
    // 100 posts are in and no wait is needed.
    EXPECT_EQ(PostedCount(), 400u);
    // Starts at -1 so that the first event of a thread, with parameter 0, passes as last + 1.
    int last[4] = {-1, -1, -1, -1};
    for (int n = 0; n < 400; ++n) {
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
        // The code carries the thread number: 0x1002 is thread 2. Threads may interleave freely,
        // but if thread 2 last showed 4, its next event must show 5.
        int t = code - 0x1000;
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(p1, last[t] + 1); // each thread's events in its order
        last[t] = static_cast<int>(p1);
    }
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    // Window 0 stops the posting; events still queue.
    ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
    sink->Notify(EC_USERABORT, 0, 0);
    EXPECT_EQ(PostedCount(), 400u);
    // Setting a window while events wait announces them.
    ASSERT_EQ(events->SetNotifyWindow(9, 4649, 3), S_OK);
    // One post more than the 400 before: the event queued while no window was set is announced by
    // the call that sets one.
    EXPECT_EQ(PostedCount(), 401u);
}

// Class identifiers of the test transforms, each with its own role in the merit tests.
const CLSID kDeadEnd = MakeGuid("{A0000001-0000-4000-8000-000000000001}");
const CLSID kHigh = MakeGuid("{A0000001-0000-4000-8000-000000000002}");
const CLSID kLow = MakeGuid("{A0000001-0000-4000-8000-000000000003}");
const CLSID kNever = MakeGuid("{A0000001-0000-4000-8000-000000000004}");
const CLSID kSplitter = MakeGuid("{A0000001-0000-4000-8000-000000000005}");
const CLSID kRendererLike = MakeGuid("{A0000001-0000-4000-8000-000000000006}");

// Makes a filter with one input and one output pin, each with its list of types, and ties it to
// the class identifier. The graph does not find it for automatic connection until
// RegisterWithMapper has listed it too.
void DefineTransform(const CLSID& clsid, std::vector<MediaType> in, std::vector<MediaType> out) {
    TestFilterConfig c;
    c.role = TestFilterConfig::Transform;
    c.inputs = {std::move(in)};
    c.outputs = {std::move(out)};
    SetTestClass(clsid, c);
}

void RegisterWithMapper(const CLSID& clsid, const char* name, uint32_t merit, const GUID& inMajor,
                        const GUID& inSub, bool withOutput = true) {
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, mapper.PutVoid()),
              S_OK);
    // The entry points at the caller's identifiers and the pins point at this array, so they must
    // stay alive until RegisterFilter returns. GUID_NULL as the subtype matches any subtype of the
    // major type.
    const REGPINTYPES types[] = {{&inMajor, &inSub}};
    const REGFILTERPINS pins[] = {{"In", false, false, false, false, nullptr, nullptr, 1, types},
                                  {"Out", false, true, false, false, nullptr, nullptr, 0, nullptr}};
    // The pin array has two entries either way; a count of 1 hides the output, which makes the
    // filter look like a renderer.
    const REGFILTER2 reg{1, merit, withOutput ? 2u : 1u, pins};
    ASSERT_EQ(mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, {}, reg),
              S_OK);
}

TEST_F(GraphTest, IntelligentConnectionInsertsTheBestRegisteredFilterAndUndoesFailures) {
    DefineTransform(kDeadEnd, {kMp3}, {kVideo}); // takes the stream but leads nowhere
    DefineTransform(kHigh, {kMp3}, {kPcm});
    DefineTransform(kLow, {kMp3}, {kPcm});
    DefineTransform(kNever, {kMp3}, {kPcm});
    // The registration order differs from the merit order, so the order of trying must come from
    // merit: renderer, dead end, high, low. The filter marked MERIT_DO_NOT_USE is left out.
    RegisterWithMapper(kLow, "low", MERIT_NORMAL, MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
    RegisterWithMapper(kNever, "never", MERIT_DO_NOT_USE, MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
    RegisterWithMapper(kHigh, "high", MERIT_PREFERRED, MEDIATYPE_Audio, GUID_NULL);
    RegisterWithMapper(kDeadEnd, "dead end", MERIT_PREFERRED + 1, MEDIATYPE_Audio,
                       MEDIASUBTYPE_MP3);
    // Takes the stream too, with the highest merit, but has no output to lead on with.
    TestFilterConfig rendererLike;
    rendererLike.inputs = {{kMp3}};
    SetTestClass(kRendererLike, rendererLike);
    RegisterWithMapper(kRendererLike, "renderer", MERIT_PREFERRED + 2, MEDIATYPE_Audio,
                       MEDIASUBTYPE_MP3, false);
    // The creation counters outlive a test, so the checks below compare differences and not
    // totals.
    int rendererBefore = TestClassCreations(kRendererLike);
    int deadBefore = TestClassCreations(kDeadEnd), highBefore = TestClassCreations(kHigh);
    int lowBefore = TestClassCreations(kLow), neverBefore = TestClassCreations(kNever);

    auto src = Source({{kMp3}}, 30);
    auto dst = Sink({kPcm});
    ASSERT_EQ(graph->AddFilter(src.Get(), "src"), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), "dst"), S_OK);
    // ConnectDirect tries just the two pins and inserts nothing: MP3 does not fit a PCM input.
    // Connect, given the same pins, may place a filter between them.
    EXPECT_EQ(graph->ConnectDirect(src->Output(), dst->Input(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);
    ASSERT_EQ(graph->Connect(src->Output(), dst->Input()), S_OK);

    EXPECT_EQ(graph->Connect(src->Output(), dst->Input()), VFW_E_ALREADY_CONNECTED);
    auto filters = Filters();
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(ClassOf(filters[2].Get()) == kHigh);
    EXPECT_EQ(TestClassCreations(kDeadEnd) - deadBefore, 1); // tried first, taken out again
    EXPECT_EQ(TestClassCreations(kHigh) - highBefore, 1);
    // The search ends at the first filter that completes the path, so the lower merit is not even
    // created. The renderer-like class is passed over on its registration alone.
    EXPECT_EQ(TestClassCreations(kLow) - lowBefore, 0);
    EXPECT_EQ(TestClassCreations(kNever) - neverBefore, 0);
    EXPECT_EQ(TestClassCreations(kRendererLike) - rendererBefore, 0);
    filters.clear();
    // The source, the sink and the inserted filter. The dead end was destroyed when it was taken
    // out, not just disconnected.
    EXPECT_EQ(gLiveTestFilters, 3);
    EXPECT_EQ(src->RefCount(), 3u);
    EXPECT_EQ(dst->RefCount(), 3u);

    // The chain streams end to end.
    ASSERT_EQ(control->Run(), S_OK);
    int32_t code;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(dst->Received(), 30);
    ASSERT_EQ(control->Stop(), S_OK);

    // Nothing leads to a sink that takes only AVI streams: every filter tried goes again.
    auto avi = Sink({Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)});
    auto src2 = Source({{kMp3}});
    ASSERT_EQ(graph->AddFilter(avi.Get(), "avi"), S_OK);
    ASSERT_EQ(graph->AddFilter(src2.Get(), "src2"), S_OK);
    EXPECT_EQ(graph->Connect(src2->Output(), avi->Input()), VFW_E_CANNOT_CONNECT);
    // The three from the first chain plus the two just added. The counts of 2 below show that the
    // failed attempt left no peer holding either filter.
    EXPECT_EQ(Filters().size(), 5u);
    EXPECT_EQ(gLiveTestFilters, 5);
    EXPECT_EQ(src2->RefCount(), 2u);
    EXPECT_EQ(avi->RefCount(), 2u);
}

TEST_F(GraphTest, SplitterOutputsAreTriedUntilOneReachesThePin) {
    TestFilterConfig c;
    c.role = TestFilterConfig::Transform;
    c.inputs = {{Type(MEDIATYPE_Stream, GUID_NULL)}};
    // The video output comes first and cannot reach the PCM sink, so the connection succeeds only
    // if the search goes on to the second pin, "Out1".
    c.outputs = {{kVideo}, {kPcm}};
    SetTestClass(kSplitter, c);
    RegisterWithMapper(kSplitter, "splitter", MERIT_NORMAL, MEDIATYPE_Stream, GUID_NULL);

    auto src = Source({{kWaveStream}});
    auto dst = Sink({kPcm});
    ASSERT_EQ(graph->AddFilter(src.Get(), {}), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), {}), S_OK);
    ASSERT_EQ(graph->Connect(src->Output(), dst->Input()), S_OK);
    ComPtr<IPin> up;
    ASSERT_EQ(dst->Input()->ConnectedTo(up.Put()), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(up->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.achName, "Out1");
    EXPECT_TRUE(ClassOf(info.pFilter) == kSplitter);
    // QueryPinInfo hands out the filter with a reference in a raw pointer. Without this release
    // the filter would outlive the graph and the leak check in TearDown would fail.
    info.pFilter->Release();
}

TEST_F(GraphTest, RenderFileAddsTheSourceAndRendersWhatIsAudio) {
    TestFilterConfig source;
    source.role = TestFilterConfig::Source;
    source.outputs = {{kWaveStream}};
    source.samples = 5;
    // Test sources take the place of the real readers, so the paths below need no files on disk.
    SetTestClass(CLSID_AsyncReader, source);
    SetTestClass(CLSID_WMAsfReader, source);
    TestFilterConfig renderer;
    renderer.inputs = {{kPcm}};
    SetTestClass(CLSID_DSoundRender, renderer);
    TestFilterConfig splitter;
    splitter.role = TestFilterConfig::Transform;
    splitter.inputs = {{Type(MEDIATYPE_Stream, GUID_NULL)}};
    splitter.outputs = {{kVideo}, {kPcm}};
    SetTestClass(kSplitter, splitter);
    RegisterWithMapper(kSplitter, "splitter", MERIT_NORMAL, MEDIATYPE_Stream, GUID_NULL);

    // Load's failure comes back, and nothing stays in the graph.
    EXPECT_EQ(graph->RenderFile("/media/missing.mpg", {}),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(graph->AddSourceFilter("/media/missing.wav", "Sorce Filter", none.Put()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_TRUE(Filters().empty());

    // The video stream finds no renderer: a partial render.
    EXPECT_EQ(graph->RenderFile("/media/clip.mpg", {}), VFW_S_PARTIAL_RENDER);
    auto filters = Filters();
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(ClassOf(filters[0].Get()) == CLSID_AsyncReader);
    // The renderer joins the graph before the splitter that is needed to reach it, so it comes
    // second although it is last in the stream. The path is reader, splitter, then the PCM output
    // into the renderer.
    EXPECT_TRUE(ClassOf(filters[1].Get()) == CLSID_DSoundRender);
    EXPECT_TRUE(ClassOf(filters[2].Get()) == kSplitter);
    ComPtr<IBaseFilter> byPath;
    EXPECT_EQ(graph->FindFilterByName("/media/clip.mpg", byPath.Put()), S_OK);
    FILTER_STATE state;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped); // not run
    filters.clear();
    byPath = nullptr;

    // The source by extension, under the given name.
    struct Case {
        const char* path;
        CLSID expected;
    } cases[] = {{"/m/a.ASF", CLSID_WMAsfReader},        {"/m/a.wma", CLSID_WMAsfReader},
                 {"/m/a.wmv", CLSID_WMAsfReader},        {"/m/a.mpg", CLSID_AsyncReader},
                 {"/m/Disc.2/track", CLSID_AsyncReader}, {"/m/noext", CLSID_AsyncReader}};
    for (const Case& c : cases) {
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(graph->AddSourceFilter(c.path, "Sorce Filter", f.Put()), S_OK) << c.path;
        EXPECT_TRUE(ClassOf(f.Get()) == c.expected) << c.path;
        EXPECT_EQ(static_cast<TestFilter*>(f.Get())->RefCount(), 2u) << c.path;
        // Frees the name for the next case, which would otherwise get VFW_S_DUPLICATE_NAME instead
        // of S_OK.
        EXPECT_EQ(graph->RemoveFilter(f.Get()), S_OK);
    }

    // Render of one pin renders the free audio pins downstream too.
    auto src = Source({{kWaveStream}});
    ASSERT_EQ(graph->AddFilter(src.Get(), "src"), S_OK);
    // Partial again because of the splitter's video output, while its PCM output is rendered.
    EXPECT_EQ(graph->Render(src->Output()), VFW_S_PARTIAL_RENDER);
    EXPECT_EQ(graph->Render(src->Output()), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphTest, SeekingAsksTheFiltersThatCan) {
    REFERENCE_TIME t = -1;
    // With no filter to ask, the duration is an error but the position is a valid 0.
    EXPECT_EQ(seeking->GetDuration(&t), E_NOTIMPL);
    EXPECT_EQ(seeking->GetCurrentPosition(&t), S_OK);
    EXPECT_EQ(t, 0);

    auto make = [&](TestFilterConfig::Role role, REFERENCE_TIME duration, REFERENCE_TIME pos,
                    uint32_t caps) {
        TestFilterConfig c;
        c.role = role;
        if (role == TestFilterConfig::Source)
            c.outputs = {{kPcm}};
        else
            c.inputs = {{kPcm}};
        c.seekCaps = caps;
        c.duration = duration;
        c.position = pos;
        auto f = Make(c);
        EXPECT_EQ(graph->AddFilter(f.Get(), {}), S_OK);
        return f;
    };
    const uint32_t kSource = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    auto s1 = make(TestFilterConfig::Source, 5 * kUnitsPerSecond, 0, kSource);
    auto s2 = make(TestFilterConfig::Source, 7 * kUnitsPerSecond, 0, kSource);
    auto r1 = make(TestFilterConfig::Sink, 0, 3 * kUnitsPerSecond, AM_SEEKING_CanGetCurrentPos);
    auto r2 = make(TestFilterConfig::Sink, 0, 2 * kUnitsPerSecond, AM_SEEKING_CanGetCurrentPos);
    // Has no seeking abilities and must be left out: if its position of 0 counted, the minimum
    // below would be 0 and not 2 seconds.
    auto plain = make(TestFilterConfig::Sink, 0, 0, 0);

    EXPECT_EQ(seeking->GetDuration(&t), S_OK);
    // The longest source decides: of 5 and 7 seconds, 7.
    EXPECT_EQ(t, 7 * kUnitsPerSecond);
    EXPECT_EQ(seeking->GetCurrentPosition(&t), S_OK);
    // The renderer furthest behind decides: of 3 and 2 seconds, 2.
    EXPECT_EQ(t, 2 * kUnitsPerSecond);
    REFERENCE_TIME to = 4 * kUnitsPerSecond;
    EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(s1->SeekedTo(), to);
    EXPECT_EQ(s2->SeekedTo(), to);
    EXPECT_EQ(r1->SeekedTo(), -1); // renderers only report
    EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0),
              E_POINTER);
}

// A seek moves the streams while the graph waits in SetPositions: the new segment may end, and a
// renderer's report of the old one may arrive and be withdrawn by its flush, before it returns.
TEST_F(GraphTest, CompletionAfterASeekCountsOnlyTheNewSegment) {
    const struct {
        const char* what;
        std::vector<int32_t> duringSeek; // reports of the renderer, in order
        bool complete;                   // right after the seek
    } cases[] = {
        {"the new segment ends first", {EC_COMPLETE}, true},
        {"the old segment's report is withdrawn", {EC_COMPLETE, EC_COMPLETE_WITHDRAWN}, false},
        {"withdrawn, then the new end", {EC_COMPLETE, EC_COMPLETE_WITHDRAWN, EC_COMPLETE}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Captured by reference and filled in once the sink exists. It must be set before
        // SetPositions, which is when the callback reads it.
        IBaseFilter* reporter = nullptr;
        bool passedOnDuringSeek = false;
        TestFilterConfig sc;
        sc.role = TestFilterConfig::Source;
        sc.outputs = {{kPcm}};
        sc.seekCaps = AM_SEEKING_CanSeekAbsolute;
        sc.onSeek = [&] {
            for (int32_t code : c.duringSeek)
                sink->Notify(code, S_OK, reinterpret_cast<intptr_t>(reporter));
            int32_t seen = 0;
            // A zero wait from inside the seek. It must not succeed even when the renderer has
            // just reported, because a withdrawal may still follow; the graph decides once the
            // sources have been moved.
            passedOnDuringSeek = events->WaitForCompletion(0, &seen) == S_OK;
        };
        auto src = Make(sc);
        auto dst = Sink({kPcm});
        reporter = dst.Get();
        ASSERT_EQ(graph->AddFilter(src.Get(), {}), S_OK);
        ASSERT_EQ(graph->AddFilter(dst.Get(), {}), S_OK);
        ASSERT_EQ(graph->ConnectDirect(src->Output(0), dst->Input(), nullptr), S_OK);
        REFERENCE_TIME to = kUnitsPerSecond;
        ASSERT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        EXPECT_FALSE(passedOnDuringSeek);
        int32_t code = 0;
        // A withdrawal cancels the report before it. The three cases leave 1, 0 and 1 reports
        // standing, so the second still waits. It also follows a case that ended complete on the
        // same graph, so that earlier completion must not carry over.
        EXPECT_EQ(events->WaitForCompletion(0, &code), c.complete ? S_OK : E_ABORT);
        if (!c.complete) { // the new segment's end still completes the graph
            sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<intptr_t>(reporter));
            EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
        }
        EXPECT_EQ(code, EC_COMPLETE);
        // The graph is shared by the cases, and a connected renderer left behind would be waited
        // for in the next one.
        ASSERT_EQ(graph->RemoveFilter(src.Get()), S_OK);
        ASSERT_EQ(graph->RemoveFilter(dst.Get()), S_OK);
    }
}

} // namespace
