/*
 * Registers made-up filter classes with the filter mapper and checks what is read back, both
 * through the mapper's COM interface and through the free functions RegisteredFilters and
 * MatchingFilters. The fixture wraps writing in one helper and querying in another, so a test
 * reads as a list of registrations followed by the friendly names expected, in order. The asserted
 * counts and positions depend on the fixture's registry holding no other filter registrations, and
 * on the order in which a test registers its classes.
 */
#include "platform/dshow/filter_mapper.h"

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/temp_registry.h"

namespace {

const CLSID kA = MakeGuid("{B0000001-0000-4000-8000-000000000001}");
const CLSID kB = MakeGuid("{B0000001-0000-4000-8000-000000000002}");
const CLSID kC = MakeGuid("{B0000001-0000-4000-8000-000000000003}");
const CLSID kD = MakeGuid("{B0000001-0000-4000-8000-000000000004}");

class MapperTest : public ::testing::Test {
protected:
    // Also called directly from a test body to replace the mapper, so it has to stand a second run
    // within one test.
    void SetUp() override {
        InstallFrameworkClasses();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, mapper.PutVoid()),
                  S_OK);
    }
    HRESULT Register(const CLSID& clsid, const char* name, uint32_t merit, const GUID& major,
                     const GUID& sub, const CLSID* category = nullptr) {
        // The registration structures only point at these arrays and at the caller's GUIDs, so
        // they stay in scope until RegisterFilter returns.
        const REGPINTYPES types[] = {{&major, &sub}};
        const REGFILTERPINS pins[] = {
            {"Input", false, false, false, false, nullptr, nullptr, 1, types},
            {"Output", false, true, false, false, nullptr, nullptr, 1, types}};
        // The 2 is the length of pins and has to change with that array.
        return mapper->RegisterFilter(clsid, name, nullptr, category, {},
                                      REGFILTER2{1, merit, 2, pins});
    }
    // Friendly names of what EnumMatchingFilters gives, in order.
    std::vector<std::string> Matching(uint32_t minMerit, const GUID& major, const GUID& sub) {
        std::vector<std::string> names;
        ComPtr<IEnumMoniker> e;
        EXPECT_EQ(mapper->EnumMatchingFilters(e.Put(), minMerit, major, sub), S_OK);
        for (;;) {
            ComPtr<IMoniker> m;
            // With a count of 1, anything but S_OK means no moniker came, so an enumeration error
            // would show up only as missing names.
            if (e->Next(1, m.Put(), nullptr) != S_OK)
                break;
            ComPtr<IPropertyBag> bag;
            EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
            VARIANT v;
            VariantInit(&v);
            EXPECT_EQ(bag->Read("FriendlyName", &v, nullptr), S_OK);
            names.push_back(v.bstrVal);
        }
        return names;
    }

    // Declared before the mapper, so it is built first and destroyed last: the mapper is released
    // while the temporary registry still exists.
    TempRegistry registry;
    ComPtr<IFilterMapper2> mapper;
};

TEST_F(MapperTest, RegistrationsPersistAndComeByMeritThenOrder) {
    // The four entries differ so that each query below separates them: two share a merit and must
    // keep registration order, one has a wildcard subtype, and one has the lowest merit.
    ASSERT_EQ(Register(kA, "normal", MERIT_NORMAL, MEDIATYPE_Audio, MEDIASUBTYPE_MP3), S_OK);
    ASSERT_EQ(Register(kB, "preferred", MERIT_PREFERRED, MEDIATYPE_Audio, GUID_NULL), S_OK);
    ASSERT_EQ(Register(kC, "never", MERIT_DO_NOT_USE, MEDIATYPE_Audio, MEDIASUBTYPE_MP3), S_OK);
    ASSERT_EQ(Register(kD, "normal too", MERIT_NORMAL, MEDIATYPE_Audio, MEDIASUBTYPE_MP3,
                       &CLSID_AudioCompressorCategory),
              S_OK);
    // The entry the registration wrote, where the device enumerator and other processes see it.
    const std::string key =
        "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidToString(kA);
    EXPECT_EQ(registry::GetValue(key, "FriendlyName"), "normal");
    EXPECT_EQ(registry::GetValue(key, "CLSID"), GuidToString(kA));
    // The merit is stored as text, with 0x and eight hex digits.
    EXPECT_EQ(registry::GetValue(key, "Merit"), "0x00600000");

    // A fresh mapper reads them back from the file.
    mapper = nullptr;
    SetUp();
    // The minimum merit is inclusive. One above MERIT_DO_NOT_USE leaves out "never", and exactly
    // that value brings it back as the last entry.
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE + 1, MEDIATYPE_Audio, MEDIASUBTYPE_MP3),
              (std::vector<std::string>{"preferred", "normal", "normal too"}));
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE, MEDIATYPE_Audio, MEDIASUBTYPE_MP3),
              (std::vector<std::string>{"preferred", "normal", "normal too", "never"}));
    // Only the registration with the GUID_NULL subtype matches a subtype that nobody registered.
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE + 1, MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
              (std::vector<std::string>{"preferred"}));
    EXPECT_EQ(Matching(0, MEDIATYPE_Video, GUID_NULL), (std::vector<std::string>{}));
    // GUID_NULL is a wildcard in the query too, so all four come back, including the one in the
    // compressor category.
    EXPECT_EQ(Matching(0, GUID_NULL, GUID_NULL).size(), 4u);

    auto found = MatchingFilters(MERIT_NORMAL, MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
    ASSERT_EQ(found.size(), 3u);
    // Index 0 is "preferred", so index 1 is "normal", the first entry registered with the MP3
    // subtype checked below.
    ASSERT_EQ(found[1].pins.size(), 2u);
    EXPECT_EQ(found[1].pins[0].name, "Input");
    EXPECT_FALSE(found[1].pins[0].output);
    EXPECT_TRUE(found[1].pins[1].output);
    EXPECT_TRUE(found[1].pins[0].types[0].sub == MEDIASUBTYPE_MP3);
}

TEST_F(MapperTest, ReRegistrationReplacesAndUnregistrationReportsWhatWasNeverThere) {
    // As a module registers itself: no pins, never used by intelligent connection.
    const REGFILTER2 bare{1, MERIT_DO_NOT_USE, 0, nullptr};
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, {}, kA), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(mapper->RegisterFilter(kA, "tolumi1", nullptr, nullptr, {}, bare), S_OK);
    ASSERT_EQ(mapper->RegisterFilter(kA, "tolumi1", nullptr, nullptr, {}, bare), S_OK);
    auto regs = RegisteredFilters(CLSID_ActiveMovieFilterClass);
    // Registering the same class id twice leaves one entry, not two.
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].merit, MERIT_DO_NOT_USE);
    EXPECT_TRUE(regs[0].pins.empty());
    EXPECT_TRUE(MatchingFilters(0, GUID_NULL, GUID_NULL).empty()); // no input pin to match

    // Replacing drops the pins of the earlier registration.
    ASSERT_EQ(Register(kB, "b", MERIT_NORMAL, MEDIATYPE_Audio, GUID_NULL), S_OK);
    ASSERT_EQ(mapper->RegisterFilter(kB, "b", nullptr, nullptr, {}, bare), S_OK);
    // Index 1 is the second class registered; both entries now have the same merit.
    EXPECT_TRUE(RegisteredFilters(CLSID_ActiveMovieFilterClass)[1].pins.empty());

    // A moniker for the new registration, on request.
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(mapper->RegisterFilter(kC, "c", moniker.Put(), nullptr, "custom", bare), S_OK);
    ASSERT_TRUE(moniker);
    // The instance name is part of an entry's identity: the class id alone does not find one
    // registered as "custom".
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, {}, kC), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, "custom", kC), S_OK);

    EXPECT_EQ(mapper->UnregisterFilter(nullptr, {}, kA), S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, {}, kA), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The leading 2 is the structure's version; the mapper accepts 1 above and must refuse this
    // one.
    EXPECT_EQ(mapper->RegisterFilter(kA, "v2", nullptr, nullptr, {}, REGFILTER2{2, 0, 0, nullptr}),
              E_INVALIDARG);
}

} // namespace
