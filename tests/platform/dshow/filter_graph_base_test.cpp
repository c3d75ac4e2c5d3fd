// The graph manager driving filters built on the base classes: real allocators, streaming
// threads and completion reports.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/notify_window.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/platform/temp_registry.h"

namespace {

using namespace testing_filters;

uint32_t Refs(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

std::atomic<int> gPosts{0};
void CountPost(intptr_t, uint32_t message, uintptr_t, intptr_t) {
    if (message == 4649)
        ++gPosts;
}

class GraphOnBaseClasses : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFrameworkClasses();
        SetNotifyWindowPoster(CountPost);
        gPosts = 0;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEventEx>();
    }
    void TearDown() override { SetNotifyWindowPoster(nullptr); }

    TempRegistry registry;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
};

TEST_F(GraphOnBaseClasses, SourceToSinkRunsToCompletionWithExactCounts) {
    auto* source = new TestSource(PcmType(), 40, 4096);
    auto* sink = new TestSink(PcmType());
    ComPtr<IBaseFilter> src = Hold(source), dst = Hold(sink);
    ASSERT_EQ(Refs(src.Get()), 1u);

    ASSERT_EQ(graph->AddFilter(src.Get(), "source"), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), "sink"), S_OK);
    const uint32_t srcAdded = Refs(src.Get()), dstAdded = Refs(dst.Get());
    EXPECT_EQ(srcAdded, 2u);
    EXPECT_EQ(dstAdded, 2u);

    ASSERT_EQ(graph->ConnectDirect(source->pin, sink->pin, nullptr), S_OK);
    const uint32_t srcConnected = Refs(src.Get()), dstConnected = Refs(dst.Get());
    EXPECT_GT(srcConnected, srcAdded);
    EXPECT_GT(dstConnected, dstAdded);

    ASSERT_EQ(events->SetNotifyWindow(1, 4649, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    int32_t code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(sink->received, 40);
    EXPECT_EQ(sink->data.size(), 40u * 4096u);
    intptr_t p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    ASSERT_EQ(control->Stop(), S_OK);
    // The notice is posted by the reporting streaming thread after the event is queued, so it
    // may land after WaitForCompletion returns; Stop has joined that thread, so it has landed.
    EXPECT_EQ(gPosts, 1);
    EXPECT_EQ(Refs(src.Get()), srcConnected);
    EXPECT_EQ(Refs(dst.Get()), dstConnected);

    ASSERT_EQ(graph->RemoveFilter(dst.Get()), S_OK);
    EXPECT_EQ(Refs(dst.Get()), 1u);
    EXPECT_EQ(Refs(src.Get()), srcAdded);
    ASSERT_EQ(graph->RemoveFilter(src.Get()), S_OK);
    EXPECT_EQ(Refs(src.Get()), 1u);
}

TEST_F(GraphOnBaseClasses, StopWakesAThreadBlockedOnAFullAllocator) {
    auto* source = new TestSource(PcmType(), -1, 1024); // endless
    auto* sink = new TestSink(PcmType());
    sink->holdSamples = true; // every buffer stays out: the source blocks in GetBuffer
    ComPtr<IBaseFilter> src = Hold(source), dst = Hold(sink);
    ASSERT_EQ(graph->AddFilter(src.Get(), {}), S_OK);
    ASSERT_EQ(graph->AddFilter(dst.Get(), {}), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->pin, sink->pin, nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink->received >= source->buffers; }));
    ASSERT_EQ(control->Stop(), S_OK); // returns: the blocked thread was woken and has left
    FILTER_STATE state;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    sink->held.clear();
    // And it runs again after the stop.
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return source->threadStarts >= 2; }));
    ASSERT_EQ(control->Stop(), S_OK);
    sink->held.clear();
}

} // namespace
