#include "platform/dshow/base/sink_input_pin.h"

#include <gtest/gtest.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace testing_filters;

namespace {

// A source connected to a sink that has joined a graph.
class SinkInputPin : public ::testing::Test {
protected:
    void SetUp() override {
        b->JoinFilterGraph(&graph, "sink");
        ASSERT_EQ(src->pin->Connect(sink->pin, nullptr), S_OK);
    }
    void TearDown() override {
        Unlink(sink);
        Unlink(src);
    }
    TestSource* src = new TestSource(PcmType(), 0);
    TestSink* sink = new TestSink();
    ComPtr<IBaseFilter> a = Hold(src), b = Hold(sink);
    FakeGraph graph;
};

TEST_F(SinkInputPin, ReportsCompletionOncePerRun) {
    EXPECT_EQ(sink->pin->EndOfStream(), VFW_E_WRONG_STATE); // stopped
    ASSERT_EQ(b->Pause(), S_OK);
    EXPECT_EQ(sink->pin->EndOfStream(), S_OK);
    EXPECT_EQ(sink->pin->EndOfStream(), S_OK);
    EXPECT_EQ(graph.Count(EC_COMPLETE), 1);
    EXPECT_EQ(sink->eos, 2);

    ASSERT_EQ(b->Run(0), S_OK);
    EXPECT_EQ(graph.Count(EC_COMPLETE), 1); // Pause to Run is the same run
    ASSERT_EQ(b->Stop(), S_OK);
    ASSERT_EQ(b->Run(0), S_OK);
    EXPECT_EQ(sink->pin->EndOfStream(), S_OK);
    EXPECT_EQ(graph.Count(EC_COMPLETE), 2);

    // While flushing, samples and the end are refused.
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(sink->pin->GetAllocator(alloc.Put()), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    ASSERT_EQ(sink->pin->BeginFlush(), S_OK);
    EXPECT_EQ(sink->pin->Receive(s.Get()), S_FALSE);
    EXPECT_EQ(sink->pin->EndOfStream(), S_FALSE);
    ASSERT_EQ(sink->pin->EndFlush(), S_OK);
    EXPECT_EQ(sink->pin->Receive(s.Get()), S_OK);
    EXPECT_EQ(sink->received, 1);
    s = nullptr;
}

// A failed end still completes the run (the writer reports its error itself); a stop that
// overtook the end does not.
TEST_F(SinkInputPin, AnEndOvertakenByAStopIsNoCompletion) {
    ASSERT_EQ(b->Run(0), S_OK);
    sink->endResult = VFW_E_WRONG_STATE;
    EXPECT_EQ(sink->pin->EndOfStream(), VFW_E_WRONG_STATE);
    EXPECT_EQ(graph.Count(EC_COMPLETE), 0);
    sink->endResult = E_FAIL;
    EXPECT_EQ(sink->pin->EndOfStream(), S_OK);
    EXPECT_EQ(graph.Count(EC_COMPLETE), 1);
    ASSERT_EQ(b->Stop(), S_OK);
}

} // namespace
