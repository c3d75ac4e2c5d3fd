/*
 * Installs the system filters and checks that the framework's main objects can be created by class
 * id and that the filter graph keeps the COM rules. Installation comes before the first
 * CoCreateInstance, inside a temporary registry that lives for the whole test.
 */
#include "platform/dshow/framework.h"

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/system_filters.h"
#include "tests/platform/dshow/test_filters.h"
#include "tests/platform/temp_registry.h"

namespace {

// The platform's start-up path: every framework class becomes creatable, twice is harmless.
TEST(Framework, InstallingTheSystemFiltersMakesTheFrameworkCreatable) {
    TempRegistry registry;
    InstallSystemFilters();
    InstallSystemFilters();
    for (const CLSID& clsid : {CLSID_FilterGraph, CLSID_FilterMapper2, CLSID_SystemDeviceEnum}) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            S_OK)
            << GuidToString(clsid);
        EXPECT_TRUE(object);
    }
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    // The graph answers all of its interfaces, each leading back to one object.
    ComPtr<IUnknown> id1, id2;
    ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    graph->QueryInterface(IID_IUnknown, id1.PutVoid());
    seeking->QueryInterface(IID_IUnknown, id2.PutVoid());
    // COM promises equal pointers for one object only when both are asked for IUnknown, so the
    // graph and seeking pointers are not compared directly.
    EXPECT_EQ(id1, id2);
    for (const IID& iid : {IID_IFilterGraph, IID_IMediaControl, IID_IMediaEvent, IID_IMediaEventEx,
                           IID_IMediaEventSink}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(graph->QueryInterface(iid, p.PutVoid()), S_OK) << GuidToString(iid);
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(graph->QueryInterface(IID_IPin, none.PutVoid()), E_NOINTERFACE);
    // A refused query must also clear the out pointer, or the caller would release garbage.
    EXPECT_EQ(none.Get(), nullptr);
    // No aggregation of framework objects.
    void* object = nullptr;
    // The graph serves here merely as a non-null outer object, which is what asks for aggregation.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, graph.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               &object),
              CLASS_E_NOAGGREGATION);
}

} // namespace
