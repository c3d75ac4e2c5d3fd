/*
 * Checks how filters are listed by category and created from their monikers, and how a table of
 * pin types matches a media type. The fixture installs a table of three filters and gets the
 * system device enumerator; List then walks one category and reads the name and class id from each
 * moniker's property bag. A fourth filter is added through the filter mapper and has to come after
 * those of the table. The pin type test needs no fixture and calls the matching functions
 * directly.
 */
#include "platform/dshow/device_enumerator.h"

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/temp_registry.h"

namespace {

const CLSID kEncoder = MakeGuid("{C0000001-0000-4000-8000-000000000001}");
const CLSID kDecoder = MakeGuid("{C0000001-0000-4000-8000-000000000002}");
const CLSID kTwin = MakeGuid("{C0000001-0000-4000-8000-000000000003}");
const CLSID kRegistered = MakeGuid("{C0000001-0000-4000-8000-000000000004}");

int gCreated = 0;
// Stands in for a filter's creation function. It counts the call, clears the result and fails with
// a code the test can recognise when it comes back through the moniker.
HRESULT CreateNothing(IUnknown*, REFIID, void** object) {
    ++gCreated;
    *object = nullptr;
    return E_OUTOFMEMORY;
}

const PinTypeEntry kPcmIn[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
const PinDescriptor kPins[] = {{"In", PINDIR_INPUT, kPcmIn}};
// Shares name and category with kTwinDesc and differs only in class id, so a listing that merged
// entries by name would lose one. MERIT_DO_NOT_USE does not keep either out of the list.
const FilterDescriptor kEncoderDesc{kEncoder,         "MPEG Layer-3", CLSID_AudioCompressorCategory,
                                    MERIT_DO_NOT_USE, kPins,          CreateNothing};
const FilterDescriptor kDecoderDesc{
    kDecoder, "MPEG Layer-3 Decoder", CLSID_LegacyAmFilterCategory, MERIT_NORMAL,
    kPins,    CreateNothing};
const FilterDescriptor kTwinDesc{
    kTwin, "MPEG Layer-3", CLSID_AudioCompressorCategory, MERIT_DO_NOT_USE, kPins, CreateNothing};
// The order is part of the test: the encoder stands before its twin, and the decoder between them
// belongs to another category and must not show up with them.
const FilterDescriptor* const kTable[] = {&kEncoderDesc, &kDecoderDesc, &kTwinDesc};

class DeviceEnumTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The framework's classes have to be installed before CoCreateInstance below can create
        // the device enumerator.
        InstallFrameworkClasses();
        SetSystemFilters(kTable);
        // Gives kEncoder a class that can be created, so that binding its moniker reaches
        // CreateNothing.
        static const SystemClass classes[] = {{kEncoder, "enc", CreateNothing}};
        RegisterSystemClasses(classes);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICreateDevEnum, devEnum.PutVoid()),
                  S_OK);
    }
    // Empties the table again so that later tests in the same process do not list these filters.
    void TearDown() override { SetSystemFilters({}); }

    struct Entry {
        std::string name, clsid;
        ComPtr<IMoniker> moniker;
    };
    std::vector<Entry> List(const CLSID& category) {
        std::vector<Entry> out;
        ComPtr<IEnumMoniker> e;
        HRESULT hr = devEnum->CreateClassEnumerator(category, e.Put(), 0);
        // A category without filters is reported as S_FALSE with a null enumerator, not as an
        // enumerator that yields nothing. List turns that into an empty vector.
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(e.Get(), nullptr);
            return out;
        }
        for (;;) {
            ComPtr<IMoniker> m;
            uint32_t fetched = 0;
            // Asks for one moniker at a time, so any answer other than S_OK means there are no
            // more.
            if (e->Next(1, m.Put(), &fetched) != S_OK)
                break;
            EXPECT_EQ(fetched, 1u);
            ComPtr<IPropertyBag> bag;
            EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
            VARIANT name, clsid;
            VariantInit(&name);
            VariantInit(&clsid);
            EXPECT_EQ(bag->Read("FriendlyName", &name, nullptr), S_OK);
            EXPECT_EQ(name.vt, VT_BSTR);
            EXPECT_EQ(bag->Read("CLSID", &clsid, nullptr), S_OK);
            // Reuses clsid on purpose or not, the value is still needed on the next line, so a
            // failed read must leave it unchanged.
            EXPECT_NE(bag->Read("NoSuchProperty", &clsid, nullptr), S_OK);
            out.push_back({name.bstrVal, clsid.bstrVal, m});
        }
        return out;
    }

    TempRegistry registry;
    ComPtr<ICreateDevEnum> devEnum;
};

TEST_F(DeviceEnumTest, ListsSystemFiltersInTableOrderThenRegistrations) {
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, mapper.PutVoid()),
              S_OK);
    ASSERT_EQ(mapper->RegisterFilter(kRegistered, "tolumi1", nullptr,
                                     &CLSID_AudioCompressorCategory, {},
                                     REGFILTER2{1, MERIT_DO_NOT_USE, 0, nullptr}),
              S_OK);

    auto compressors = List(CLSID_AudioCompressorCategory);
    ASSERT_EQ(compressors.size(), 3u);
    EXPECT_EQ(compressors[0].name, "MPEG Layer-3");
    EXPECT_EQ(compressors[0].clsid, GuidToString(kEncoder));
    EXPECT_EQ(compressors[1].name, "MPEG Layer-3"); // the same name twice: table order decides
    EXPECT_EQ(compressors[1].clsid, GuidToString(kTwin));
    EXPECT_EQ(compressors[2].name, "tolumi1");

    auto legacy = List(CLSID_LegacyAmFilterCategory);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].name, "MPEG Layer-3 Decoder");

    // No filter here has this category, which takes List through its S_FALSE branch.
    EXPECT_TRUE(List(CLSID_AudioRendererCategory).empty());

    // Binding creates the filter through class creation, and passes its failure on.
    void* object = reinterpret_cast<void*>(1);
    // The counter is shared by the whole file and not reset, so only its increase is checked. The
    // pointer starts out non-null so that the null check below proves the failed bind cleared it.
    int before = gCreated;
    EXPECT_EQ(compressors[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &object),
              E_OUTOFMEMORY);
    EXPECT_EQ(gCreated, before + 1);
    EXPECT_EQ(object, nullptr);
    // This filter was only registered with the mapper. It is listed, but no class stands behind
    // its id, so creation fails before any creation function is called.
    EXPECT_EQ(compressors[2].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &object),
              REGDB_E_CLASSNOTREG);
}

TEST(PinTypes, TableMatchingRule) {
    // GUID_NULL in an entry leaves that field open: the first takes audio of any subtype, the
    // second only AVI streams.
    const PinTypeEntry table[] = {{MEDIATYPE_Audio, GUID_NULL},
                                  {MEDIATYPE_Stream, MEDIASUBTYPE_Avi}};
    struct Case {
        GUID major, sub;
        bool accepted; // as a pin's type
        bool found;    // as a search, where GUID_NULL leaves the field open
    } cases[] = {
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true, true}, // any sub type of audio
        {MEDIATYPE_Audio, MEDIASUBTYPE_MP3, true, true},
        {MEDIATYPE_Stream, MEDIASUBTYPE_Avi, true, true}, // exactly AVI streams
        {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, false, false},
        {MEDIATYPE_Video, MEDIASUBTYPE_Avi, false, false},
        {MEDIATYPE_Stream, GUID_NULL, false, true}, // an open sub type finds the AVI entry
        {GUID_NULL, MEDIASUBTYPE_Avi, false, true},
        {GUID_NULL, GUID_NULL, false, true},
        {MEDIATYPE_Video, GUID_NULL, false, false}, // an open field does not open the other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GuidToString(c.major) + " " + GuidToString(c.sub));
        // Here GUID_NULL in the type is no wildcard: a stream with an open subtype does not equal
        // the AVI entry and is refused, while the search on the next line finds it.
        EXPECT_EQ(PinTypesAccept(table, c.major, c.sub), c.accepted);
        EXPECT_EQ(PinTypesAcceptQuery(table, c.major, c.sub), c.found);
    }
    // An empty table matches nothing, not even a search with both fields open.
    EXPECT_FALSE(PinTypesAccept({}, MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    EXPECT_FALSE(PinTypesAcceptQuery({}, GUID_NULL, GUID_NULL));
}

} // namespace
