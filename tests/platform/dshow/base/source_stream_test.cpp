/*
 * Runs a source pin's streaming thread against a recording sink and checks how that thread starts,
 * blocks, restarts and ends. Each test builds a connected pair, sets fields of the source or sink
 * before pausing, and then waits on the sink's counters, because samples arrive on another thread.
 * Pausing is enough to make data flow, so no test here calls Run.
 */
#include "platform/dshow/base/source_stream.h"

#include <gtest/gtest.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace testing_filters;

namespace {

struct Pair {
    TestSource* src = new TestSource(PcmType(), -1, 256);
    TestSink* sink = new TestSink();
    ComPtr<IBaseFilter> a = Hold(src), b = Hold(sink);
    FakeGraph graph;
    Pair() {
        a->JoinFilterGraph(&graph, "src");
        b->JoinFilterGraph(&graph, "sink");
        EXPECT_EQ(src->pin->Connect(sink->pin, nullptr), S_OK);
    }
    // The destructor body runs before the members are destroyed, so the connections are broken
    // while a and b still hold both filters.
    ~Pair() {
        Unlink(sink);
        Unlink(src);
    }
    // The sink goes first so that it already accepts samples when the source's thread sends its
    // first one.
    void Pause() {
        ASSERT_EQ(b->Pause(), S_OK);
        ASSERT_EQ(a->Pause(), S_OK);
    }
    void Stop() {
        ASSERT_EQ(b->Stop(), S_OK);
        ASSERT_EQ(a->Stop(), S_OK);
    }
};

TEST(SourceStream, StopEndsAThreadBlockedOnAFullAllocatorAndPauseStartsAgain) {
    Pair p;
    p.sink->holdSamples = true; // every buffer stays out: the thread blocks in GetBuffer
    p.Pause();
    ASSERT_TRUE(WaitFor([&] { return p.sink->received == 2; }));
    // Stop the source first: its Inactive must wake the blocked GetBuffer.
    ASSERT_EQ(p.a->Stop(), S_OK);
    ASSERT_EQ(p.b->Stop(), S_OK);
    {
        std::lock_guard l(p.sink->m);
        p.sink->held.clear();
    }
    p.sink->holdSamples = false;
    p.Pause();
    ASSERT_TRUE(WaitFor([&] { return p.sink->received > 10; }));
    p.Stop();
    // One thread start for each of the two pauses.
    EXPECT_EQ(p.src->threadStarts, 2);
    EXPECT_EQ(p.sink->eos, 0); // an endless stream that was stopped has no end
}

TEST(SourceStream, RestartFlushesAndResumesFromTheNewPosition) {
    Pair p;
    p.src->samples = 3;
    p.Pause();
    ASSERT_TRUE(WaitFor([&] { return p.sink->eos == 1; }));
    EXPECT_EQ(p.sink->received, 3);
    // OnRestart sets the sample counter back to 0, so three more samples and a second end arrive:
    // 3 + 3 = 6 received.
    ASSERT_EQ(p.src->pin->Restart(0, 100), S_OK);
    ASSERT_TRUE(WaitFor([&] { return p.sink->eos == 2; }));
    EXPECT_EQ(p.sink->received, 6);
    EXPECT_EQ(p.src->restarts, 1);
    // The completion report was re-armed by the flush.
    EXPECT_EQ(p.graph.Count(EC_COMPLETE), 2);
    p.Stop();
    // While stopped only the filter repositions.
    ASSERT_EQ(p.src->pin->Restart(0, 100), S_OK);
    EXPECT_EQ(p.src->restarts, 2);
    EXPECT_EQ(p.src->threadStarts, 2);
}

TEST(SourceStream, FillFailureReportsAnErrorAndEndsTheStream) {
    Pair p;
    // Samples 0 and 1 are delivered and the third FillBuffer fails, hence 2 received.
    p.src->failAt = 2;
    p.Pause();
    ASSERT_TRUE(WaitFor([&] { return p.sink->eos == 1; }));
    EXPECT_EQ(p.sink->received, 2);
    EXPECT_EQ(p.graph.Count(EC_ERRORABORT), 1);
    p.Stop();
}

TEST(SourceStream, RefusedDeliveryEndsTheLoopWithoutEndOfStream) {
    Pair p;
    // The sink counts a sample before refusing it: the first is accepted, the second is refused,
    // and the count stays at 2.
    p.sink->refuseAfter = 1;
    p.Pause();
    ASSERT_TRUE(WaitFor([&] { return p.sink->received == 2; }));
    p.Stop();
    EXPECT_EQ(p.sink->received, 2);
    EXPECT_EQ(p.sink->eos, 0);
}

} // namespace
