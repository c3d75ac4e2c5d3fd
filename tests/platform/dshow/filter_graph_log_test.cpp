// The graph's part in telling why: its debug log of connection attempts, and the failure reason
// it carries from the thread that found a failure to the thread that tells it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"
#include "platform/com/debug_log.h"
#include "platform/com/error_reason.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/dshow/test_filters.h"
#include "tests/platform/temp_registry.h"

namespace {

constinit DebugCategory kDecoderLog("testdecoder");

class GraphReasonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFrameworkClasses();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph_.PutVoid()),
                  S_OK);
        TestFilterConfig src;
        src.role = TestFilterConfig::Source;
        src.outputs = {{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_MP3)}};
        TestFilterConfig dst;
        dst.inputs = {{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}};
        a_ = ComPtr<TestFilter>::Adopt(new TestFilter(src));
        b_ = ComPtr<TestFilter>::Adopt(new TestFilter(dst));
        ASSERT_EQ(graph_->AddFilter(a_.Get(), "Decoderless"), S_OK);
        ASSERT_EQ(graph_->AddFilter(b_.Get(), "Speaker"), S_OK);
    }
    void TearDown() override {
        SetDebugLogRules("");
        ClearErrorReason();
    }

    TempRegistry registry_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<TestFilter> a_, b_;
};

// A failed connection names both pins and the types tried, when the graph's log is on.
TEST_F(GraphReasonTest, TheLogNamesBothPinsAndTheTypesTried) {
    SetDebugLogRules("graph:debug");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(graph_->Connect(a_->Output(), b_->Input()), VFW_E_CANNOT_CONNECT);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("graph debug: connect Decoderless.Out0 -> Speaker.In0"), std::string::npos)
        << log;
    EXPECT_NE(log.find(GuidToString(MEDIASUBTYPE_MP3)), std::string::npos) << log;
    EXPECT_NE(log.find("graph error: no filter connects Decoderless.Out0 to Speaker.In0"),
              std::string::npos)
        << log;
}

// With the log off, the failure still has its reason; a later success leaves none behind.
TEST_F(GraphReasonTest, AFailedConnectionSaysWhyAndASuccessClearsIt) {
    SetErrorReason("a stale reason of an earlier call");
    EXPECT_EQ(graph_->Connect(a_->Output(), b_->Input()), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(ErrorReason(), "no filter connects Decoderless.Out0 to Speaker.In0");
    EXPECT_EQ(graph_->ConnectDirect(a_->Output(), b_->Input(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES)
        << "the test's own pins";
    EXPECT_NE(ErrorReason().find("Decoderless.Out0 does not connect to Speaker.In0"),
              std::string::npos)
        << ErrorReason();

    TestFilterConfig pcm;
    pcm.role = TestFilterConfig::Source;
    pcm.outputs = {{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}};
    auto c = ComPtr<TestFilter>::Adopt(new TestFilter(pcm));
    ASSERT_EQ(graph_->AddFilter(c.Get(), "Pcm"), S_OK);
    SetErrorReason("a trial that failed on the way");
    EXPECT_EQ(graph_->Connect(c->Output(), b_->Input()), S_OK);
    EXPECT_EQ(ErrorReason(), "");
}

// A reason recorded on a streaming thread reaches the thread that takes the abort off the
// queue, and only with the abort.
TEST_F(GraphReasonTest, AnAbortCarriesTheStreamingThreadsReason) {
    ComPtr<IMediaEventSink> sink;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(graph_.As(&sink), S_OK);
    ASSERT_EQ(graph_.As(&events), S_OK);
    std::thread([&] {
        FailWith(kDecoderLog, E_FAIL, "decode frame 3: Invalid data found when processing input");
        sink->Notify(EC_STATE_CHANGE, 0, 0); // not an abort: the reason stays for the abort
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0); // a second abort, with nothing to tell
        EXPECT_EQ(ErrorReason(), "") << "the abort took the thread's reason";
    }).join();
    SetErrorReason("the taking thread's own, older reason");
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_STATE_CHANGE);
    EXPECT_EQ(ErrorReason(), "the taking thread's own, older reason");
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(TakeErrorReason(), "decode frame 3: Invalid data found when processing input");
    SetErrorReason("stale");
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(ErrorReason(), "") << "an abort without a reason tells none, not an older one";
}

} // namespace
