#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/dshow/test_filters.h"
#include "tests/platform/temp_registry.h"

namespace {

// A failed connection names both pins and the types tried, when the debug log is on. The
// switch is read once per process, so this test sits in a binary of its own.
TEST(GraphDebugLog, NamesBothPinsAndTheTypesTried) {
    ::setenv("MINITOLUMI_DEBUG", "1", 1);
    TempRegistry registry;
    InstallFrameworkClasses();
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    TestFilterConfig src;
    src.role = TestFilterConfig::Source;
    src.outputs = {{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_MP3)}};
    TestFilterConfig dst;
    dst.inputs = {{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}};
    auto a = ComPtr<TestFilter>::Adopt(new TestFilter(src));
    auto b = ComPtr<TestFilter>::Adopt(new TestFilter(dst));
    ASSERT_EQ(graph->AddFilter(a.Get(), "Decoderless"), S_OK);
    ASSERT_EQ(graph->AddFilter(b.Get(), "Speaker"), S_OK);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(graph->Connect(a->Output(), b->Input()), VFW_E_CANNOT_CONNECT);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Decoderless.Out0"), std::string::npos) << log;
    EXPECT_NE(log.find("Speaker.In0"), std::string::npos) << log;
    EXPECT_NE(log.find(GuidToString(MEDIASUBTYPE_MP3)), std::string::npos) << log;
}

} // namespace
