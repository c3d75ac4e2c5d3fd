/*
 * Takes a one-entry template table through ModuleGetClassObject and CreateInstance, once for each
 * way a creation can end. The maker functions stand for a good object, no object, and an object
 * that comes with an error. Each row checks the result, the output pointer and that the module's
 * object count is back where it began.
 */
#include "platform/dshow/base/class_factory.h"

#include <gtest/gtest.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace testing_filters;

namespace {

const CLSID kClass = MakeGuid("{0BADF00D-0000-0000-0000-00000000C1A5}");

CUnknown* MakeSink(IUnknown*, HRESULT*) {
    return new TestSink();
}
CUnknown* MakeNothing(IUnknown*, HRESULT*) {
    return nullptr;
}
// Returns an object along with the error, so the factory has to destroy it; a leak would show in
// the object count.
CUnknown* MakeFailing(IUnknown*, HRESULT* hr) {
    *hr = VFW_E_RUNTIME_ERROR;
    return new TestSink();
}

TEST(ClassFactory, CreateInstanceResults) {
    const int32_t before = ModuleObjectCount();
    struct Row {
        const char* what;
        LPFNNewCOMObject create;
        bool outer;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"made and asked for its interface", MakeSink, false, IID_IBaseFilter, S_OK},
        {"an interface it lacks", MakeSink, false, IID_IFileSinkFilter, E_NOINTERFACE},
        {"no memory", MakeNothing, false, IID_IBaseFilter, E_OUTOFMEMORY},
        {"construction reports a failure", MakeFailing, false, IID_IBaseFilter,
         VFW_E_RUNTIME_ERROR},
        {"aggregated, asked for other than IUnknown", MakeSink, true, IID_IBaseFilter,
         E_NOINTERFACE},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        const CFactoryTemplate entry[] = {{"test", &kClass, row.create, nullptr, nullptr}};
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(ModuleGetClassObject(entry, kClass, IID_IClassFactory, factory.PutVoid()), S_OK);
        FakeGraph outer;
        // Starts as a non-null junk value, so the null check below proves that a failed
        // CreateInstance cleared it.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(factory->CreateInstance(row.outer ? static_cast<IFilterGraph*>(&outer) : nullptr,
                                          row.iid, reinterpret_cast<void**>(&object)),
                  row.expected);
        if (row.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Zero shows that the caller held the one reference, with none kept by the factory.
            EXPECT_EQ(object->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
        // The factory is released before counting, so it cannot keep the module in use.
        factory = nullptr;
        // Whatever happened, nothing of the module is left alive.
        EXPECT_EQ(ModuleObjectCount(), before);
        EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
    }
}

} // namespace
