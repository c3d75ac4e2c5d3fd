/*
 * Drives the base filter and pin classes through TestSource and TestSink: connecting first, then
 * pin lookup and enumeration, then registration through IAMovieSetup. The connection tests use
 * Pair, which creates both filters unconnected and cuts their links at the end. The enumeration
 * tests compare ModuleObjectCount around an inner scope, so a reference that is not given back
 * shows up as a higher count.
 */
#include "platform/dshow/base/base_filter.h"

#include <gtest/gtest.h>

#include "platform/com/registry.h"
#include "platform/dshow/framework.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/platform/temp_registry.h"

using namespace testing_filters;

namespace {

// The raw pointers reach the test fields while the ComPtrs keep the filters alive. src and sink
// are declared first because members initialise in declaration order and Hold reads them.
struct Pair {
    TestSource* src;
    TestSink* sink;
    ComPtr<IBaseFilter> holdSrc, holdSink;
    Pair(MediaType offered, MediaType accepted)
        : src(new TestSource(std::move(offered))), sink(new TestSink(std::move(accepted))),
          holdSrc(Hold(src)), holdSink(Hold(sink)) {}
    // The body runs before holdSrc and holdSink release, so the links are cut while both filters
    // still exist.
    ~Pair() {
        Unlink(sink);
        Unlink(src);
    }
};

TEST(Connection, AgreesOnTheFirstTypeBothAccept) {
    struct Row {
        const char* what;
        MediaType sinkAccepts;
        MediaType sinkOffers;
        HRESULT expected;
    } rows[] = {
        {"sink takes the source's type", MediaType(MEDIATYPE_Audio, GUID_NULL), MediaType(), S_OK},
        {"sink takes nothing the source offers", MediaType(MEDIATYPE_Stream, GUID_NULL),
         MediaType(), VFW_E_NO_ACCEPTABLE_TYPES},
        {"sink offers a type the source refuses, then the source's own is taken",
         MediaType(MEDIATYPE_Audio, GUID_NULL), MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE),
         S_OK},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        Pair p(PcmType(), row.sinkAccepts);
        // Must be set before Connect, which asks for it. An empty offer makes the sink's
        // GetMediaType report no items, leaving only the source's type to try.
        p.sink->offer = row.sinkOffers;
        EXPECT_EQ(p.src->pin->Connect(p.sink->pin, nullptr), row.expected);
        bool connected = row.expected == S_OK;
        EXPECT_EQ(p.src->pin->IsConnected(), connected);
        EXPECT_EQ(p.sink->pin->IsConnected(), connected);
        if (connected) {
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(p.sink->pin->ConnectionMediaType(&mt), S_OK);
            // The agreed type is the source's complete one, not the sink's partial Audio/GUID_NULL
            // pattern, and a refused offer leaves no trace in it.
            EXPECT_TRUE(MediaTypesEqual(mt, PcmType().Raw()));
            FreeMediaType(mt);
            ComPtr<IPin> other;
            EXPECT_EQ(p.sink->pin->ConnectedTo(other.Put()), S_OK);
            EXPECT_EQ(other.Get(), static_cast<IPin*>(p.src->pin));
        } else {
            // A failed attempt must leave both ends as they were: no peer on the sink and no
            // allocator on the source.
            ComPtr<IPin> other;
            EXPECT_EQ(p.sink->pin->ConnectedTo(other.Put()), VFW_E_NOT_CONNECTED);
            EXPECT_FALSE(other);
            EXPECT_EQ(p.src->pin->Allocator(), nullptr);
        }
    }
}

TEST(Connection, RefusesWrongDirectionsStatesAndGivenTypes) {
    Pair p(PcmType(), MediaType(MEDIATYPE_Audio, GUID_NULL));
    auto* other = new TestSource(PcmType());
    ComPtr<IBaseFilter> keep = Hold(other);
    // Both pins are outputs, so the attempt fails on direction even though the types are equal.
    EXPECT_EQ(p.src->pin->Connect(other->pin, nullptr), VFW_E_INVALID_DIRECTION);

    MediaType stream(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    stream->formattype = FORMAT_None;
    // A given type is the only one tried: falling back to PCM, which both sides accept, would make
    // this succeed.
    EXPECT_EQ(p.src->pin->Connect(p.sink->pin, &stream.Raw()), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(p.sink->pin->IsConnected());

    ASSERT_EQ(p.src->pin->Connect(p.sink->pin, &PcmType().Raw()), S_OK);
    EXPECT_EQ(p.src->pin->Connect(p.sink->pin, nullptr), VFW_E_ALREADY_CONNECTED);
    // The allocator was chosen and sized through DecideBufferSize.
    ALLOCATOR_PROPERTIES props{};
    ASSERT_NE(p.src->pin->Allocator(), nullptr);
    p.src->pin->Allocator()->GetProperties(&props);
    // These are TestSource's defaults, bytes = 4096 and buffers = 2, reported by its pin through
    // BufferBytes and BufferCount.
    EXPECT_EQ(props.cbBuffer, 4096);
    EXPECT_EQ(props.cBuffers, 2);

    p.src->samples = 0;
    // Only the sink is paused; its own state is enough for its pin to refuse Disconnect, and
    // stopping it lifts the refusal.
    ASSERT_EQ(p.sink->Pause(), S_OK);
    EXPECT_EQ(p.sink->pin->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(p.sink->Stop(), S_OK);
    EXPECT_EQ(p.sink->pin->Disconnect(), S_OK);
    // Each end is disconnected separately. The sink's second call finds nothing to do and gives
    // S_FALSE, while the source still counts as connected and gives S_OK.
    EXPECT_EQ(p.sink->pin->Disconnect(), S_FALSE);
    EXPECT_EQ(p.src->pin->Disconnect(), S_OK);
}

TEST(Filter, FindsAndEnumeratesPinsAndCountsReferences) {
    const int32_t before = ModuleObjectCount();
    {
        auto* sink = new TestSink();
        ComPtr<IBaseFilter> f = Hold(sink);
        ComPtr<IPin> pin;
        EXPECT_EQ(f->FindPin("In", pin.Put()), S_OK);
        EXPECT_EQ(pin.Get(), static_cast<IPin*>(sink->pin));
        EXPECT_EQ(f->FindPin("Out", pin.Put()), VFW_E_NOT_FOUND);

        ComPtr<IEnumPins> pins;
        ASSERT_EQ(f->EnumPins(pins.Put()), S_OK);
        IPin* got[2] = {};
        uint32_t fetched = 0;
        // Asking for two pins when there is one gives S_FALSE, yet got[0] is filled and carries a
        // reference.
        EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        PIN_INFO info{};
        got[0]->QueryPinInfo(&info);
        EXPECT_EQ(info.achName, "In");
        EXPECT_EQ(info.dir, PINDIR_INPUT);
        // QueryPinInfo and Next hand out references in raw pointers, so both are released by hand;
        // otherwise the filter would outlive the scope and the final count would differ.
        info.pFilter->Release();
        got[0]->Release();

        ComPtr<IMemInputPin> mem;
        EXPECT_EQ(ComPtr<IPin>(static_cast<IPin*>(sink->pin)).As(&mem), S_OK);
        ComPtr<IAMovieSetup> setup;
        EXPECT_EQ(f.As(&setup), S_OK);
        EXPECT_EQ(setup->Register(), S_FALSE); // no setup data
    }
    EXPECT_EQ(ModuleObjectCount(), before);
}

// Both enumerators read their owner by position: Skip and Clone keep that position, and a skip
// past the end says so. Nothing outlives the filter.
TEST(Filter, EnumeratorsSkipCloneAndResetByPosition) {
    const int32_t before = ModuleObjectCount();
    {
        auto* sink = new TestSink();
        sink->offer = PcmType();
        ComPtr<IBaseFilter> f = Hold(sink);

        ComPtr<IEnumPins> pins;
        ASSERT_EQ(f->EnumPins(pins.Put()), S_OK);
        // The sink has one pin, so skipping one lands exactly at the end and still counts as a
        // full skip.
        EXPECT_EQ(pins->Skip(1), S_OK);
        ComPtr<IEnumPins> clone;
        ASSERT_EQ(pins->Clone(clone.Put()), S_OK);
        ComPtr<IPin> pin;
        // Starts at a nonzero value so that the 0 expected below must have been written by Next.
        uint32_t fetched = 7;
        EXPECT_EQ(clone->Next(1, pin.Put(), &fetched), S_FALSE) << "the clone starts at the end";
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(pins->Reset(), S_OK);
        // From position 0 only one pin can be skipped, so asking for two falls short.
        EXPECT_EQ(pins->Skip(2), S_FALSE);
        EXPECT_EQ(pins->Reset(), S_OK);
        EXPECT_EQ(pins->Next(1, pin.Put(), &fetched), S_OK);
        EXPECT_EQ(pin.Get(), static_cast<IPin*>(sink->pin));

        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
        AM_MEDIA_TYPE* got[2] = {};
        // The sink offers its type at position 0 and nothing at position 1, so one of the two
        // requested entries comes back.
        EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_TRUE(MediaTypesEqual(*got[0], PcmType().Raw()));
        // The caller owns each returned entry, both the structure and its format block.
        DeleteMediaType(got[0]);
        EXPECT_EQ(types->Skip(1), S_FALSE) << "nothing is left to skip";
        EXPECT_EQ(types->Reset(), S_OK);
        EXPECT_EQ(types->Skip(1), S_OK);
        ComPtr<IEnumMediaTypes> typesClone;
        // The clone takes over the position after the single type, so its Next finds nothing.
        ASSERT_EQ(types->Clone(typesClone.Put()), S_OK);
        EXPECT_EQ(typesClone->Next(1, got, &fetched), S_FALSE);
    }
    EXPECT_EQ(ModuleObjectCount(), before);
}

// A filter with setup data registers itself with the mapper through IAMovieSetup.
TEST(Filter, RegistersItsSetupDataWithTheMapper) {
    // Static because kSetup stores the address of kClass and is itself returned by pointer from
    // GetSetupData.
    static const CLSID kClass = MakeGuid("{0BADF00D-0000-0000-0000-0000000005E7}");
    static const AMOVIESETUP_FILTER kSetup = {&kClass, "setup test", MERIT_UNLIKELY, 0, nullptr};
    class SetupFilter final : public CBaseFilter {
    public:
        SetupFilter() : CBaseFilter("setup", nullptr, &lock, kClass) {}
        int GetPinCount() override { return 0; }
        CBasePin* GetPin(int) override { return nullptr; }
        const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }
        CCritSec lock;
    };
    // Declared before the filter pointers, so it is destroyed after they have released the filter.
    TempRegistry reg;
    InstallFrameworkClasses();
    ComPtr<IBaseFilter> f = Hold(new SetupFilter());
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(f.As(&setup), S_OK);
    // The mapper's entry sits below the category's Instance key, under the filter's own class id.
    const std::string key = "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) +
                            "\\Instance\\" + GuidToString(kClass);
    EXPECT_EQ(setup->Register(), S_OK);
    EXPECT_EQ(setup->Register(), S_OK); // again: replaced, not doubled
    EXPECT_EQ(registry::GetValue(key, "FriendlyName"), "setup test");
    EXPECT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(registry::KeyExists(key));
    EXPECT_EQ(setup->Unregister(), S_OK); // not there: counts as removed
}

} // namespace
