/*
 * Keeps filter registrations in the class registry and answers which filters can take a given
 * media type. FilterMapper writes each registration as string values under its category, and
 * ReadRegistration turns them back into MapperFilter records, so the text written and the text
 * parsed must stay in step. MatchingFilters puts system filter descriptors into the same record
 * form, joins them with the registrations of every category, then filters, removes duplicates and
 * sorts. The mapper object holds no state of its own: each query reads a new registry snapshot, so
 * it sees earlier registrations.
 */
#include "platform/dshow/filter_mapper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/com/registry.h"
#include "platform/dshow/com_object.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/dshow/framework.h"
#include "platform/dshow/uuids.h"

// A registration, in the class registry:
//
//   CLSID\{category}\Instance\{instance}      (instance: the class identifier's text unless given)
//       FriendlyName   the filter's name
//       CLSID          the class identifier, braced form
//       Merit          hexadecimal, "0x00600000"
//   CLSID\{category}\Instance\{instance}\Pins\<n>     one key per pin, n from 0 in pin order
//       Name           the pin's name
//       Output         "1" for an output pin, "0" for an input pin
//       Rendered, Zero, Many    "1" or "0"
//       Types          "{major}{sub}" per type, separated by ';' ({sub} GUID_NULL for any)

namespace {

std::string InstanceRoot(REFCLSID category) {
    return "CLSID\\" + GuidToString(category) + "\\Instance";
}

// Every entry is exactly 76 characters, two braced identifiers of 38, which ParseTypes relies on
// to step through the text. A null major or sub type is written as GUID_NULL, and a pin with no
// types gives an empty string.
std::string FormatTypes(const REGFILTERPINS& pin) {
    std::string out;
    for (uint32_t i = 0; i < pin.nMediaTypes; ++i) {
        const REGPINTYPES& t = pin.lpMediaType[i];
        if (!out.empty())
            out += ';';
        out += GuidToString(t.clsMajorType ? *t.clsMajorType : GUID_NULL);
        out += GuidToString(t.clsMinorType ? *t.clsMinorType : GUID_NULL);
    }
    return out;
}

std::vector<PinTypeEntry> ParseTypes(const std::string& text) {
    std::vector<PinTypeEntry> types;
    size_t i = 0;
    // Two types make 76 + 1 + 76 = 153 characters: the first pass leaves i at 77, past the
    // separator, and 77 + 76 = 153 still fits, so the second is read too. A tail shorter than 76
    // characters is ignored.
    while (i + 76 <= text.size()) {
        auto major = ParseGuid(std::string_view(text).substr(i, 38));
        auto sub = ParseGuid(std::string_view(text).substr(i + 38, 38));
        // An entry with an unreadable identifier is dropped alone; i still moves on by 76, so the
        // entries after it keep their alignment.
        if (major && sub)
            types.push_back({*major, *sub});
        i += 76;
        if (i < text.size() && text[i] == ';')
            ++i;
    }
    return types;
}

// Rebuilds one filter from its instance key. Only a missing or unreadable CLSID rejects the entry;
// other missing values fall back to an empty name, merit 0 or an input pin. Rendered, Zero and
// Many are not read back, as MapperPin has no place for them.
std::optional<MapperFilter> ReadRegistration(const registry::View& view, REFCLSID category,
                                             const std::string& key) {
    MapperFilter f;
    f.category = category;
    auto clsid = view.GetValue(key, "CLSID");
    auto parsed = clsid ? ParseGuid(*clsid) : std::nullopt;
    if (!parsed)
        return std::nullopt; // not a filter registration: skipped
    f.clsid = *parsed;
    f.friendlyName = view.GetValue(key, "FriendlyName").value_or("");
    // Base 0 lets the 0x prefix select hexadecimal, so "0x00600000" gives 0x600000, which is
    // MERIT_NORMAL. Text without the prefix would be read as decimal, and text that is no number
    // gives 0.
    if (auto merit = view.GetValue(key, "Merit"))
        f.merit = static_cast<uint32_t>(std::strtoul(merit->c_str(), nullptr, 0));
    for (const std::string& n : view.EnumSubkeys(key + "\\Pins")) {
        std::string pinKey = key + "\\Pins\\" + n;
        MapperPin pin;
        pin.name = view.GetValue(pinKey, "Name").value_or("");
        pin.output = view.GetValue(pinKey, "Output").value_or("0") == "1";
        pin.types = ParseTypes(view.GetValue(pinKey, "Types").value_or(""));
        f.pins.push_back(std::move(pin));
    }
    return f;
}

std::vector<MapperFilter> ReadCategory(const registry::View& view, REFCLSID category) {
    std::vector<MapperFilter> out;
    const std::string root = InstanceRoot(category);
    for (const std::string& instance : view.EnumSubkeys(root))
        if (auto f = ReadRegistration(view, category, root + "\\" + instance))
            out.push_back(std::move(*f));
    return out;
}

// Null names become empty strings here, because a std::string must not be built from a null
// pointer.
MapperFilter FromDescriptor(const FilterDescriptor& d) {
    MapperFilter f;
    f.clsid = d.clsid;
    f.friendlyName = d.friendlyName ? d.friendlyName : "";
    f.category = d.category;
    f.merit = d.merit;
    for (const PinDescriptor& p : d.pins)
        f.pins.push_back(MapperPin{p.name ? p.name : "", p.direction == PINDIR_OUTPUT,
                                   std::vector<PinTypeEntry>(p.types.begin(), p.types.end())});
    return f;
}

// Output pins do not count, so a filter with no input pins, such as a pure source, never matches,
// even for a GUID_NULL query.
bool TakesInput(const MapperFilter& f, const GUID& major, const GUID& sub) {
    return std::any_of(f.pins.begin(), f.pins.end(), [&](const MapperPin& p) {
        return !p.output && MapperPinAccepts(p, major, sub);
    });
}

class FilterMapper final : public ComObject<IFilterMapper2> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IFilterMapper2)
            return Give(static_cast<IFilterMapper2*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT RegisterFilter(REFCLSID clsid, std::string_view name, IMoniker** moniker,
                           const CLSID* category, std::string_view instance,
                           const REGFILTER2& filter) override {
        // Cleared before the arguments are checked, so the caller finds null after any failure.
        if (moniker)
            *moniker = nullptr;
        if (filter.dwVersion != 1 || (filter.cPins && !filter.rgPins))
            return E_INVALIDARG;
        // UnregisterFilter builds its key by the same two defaults, category and instance; change
        // them together or registrations can no longer be removed.
        const CLSID cat = category ? *category : CLSID_ActiveMovieFilterClass;
        std::string key = InstanceRoot(cat) + "\\" +
                          (instance.empty() ? GuidToString(clsid) : std::string(instance));
        // A registration replaces an earlier one whole, so no stale pin survives.
        registry::DeleteTree(key);
        HRESULT hr = registry::SetValue(key, "FriendlyName", name);
        if (SUCCEEDED(hr))
            hr = registry::SetValue(key, "CLSID", GuidToString(clsid));
        char merit[16];
        std::snprintf(merit, sizeof merit, "0x%08X", filter.dwMerit);
        if (SUCCEEDED(hr))
            hr = registry::SetValue(key, "Merit", merit);
        // The first failed write ends the loop, and its code is what the caller gets.
        for (uint32_t i = 0; SUCCEEDED(hr) && i < filter.cPins; ++i) {
            const REGFILTERPINS& p = filter.rgPins[i];
            std::string pinKey = key + "\\Pins\\" + std::to_string(i);
            hr = registry::SetValue(pinKey, "Name", p.strName ? p.strName : "");
            if (SUCCEEDED(hr))
                hr = registry::SetValue(pinKey, "Output", p.bOutput ? "1" : "0");
            if (SUCCEEDED(hr))
                hr = registry::SetValue(pinKey, "Rendered", p.bRendered ? "1" : "0");
            if (SUCCEEDED(hr))
                hr = registry::SetValue(pinKey, "Zero", p.bZero ? "1" : "0");
            if (SUCCEEDED(hr))
                hr = registry::SetValue(pinKey, "Many", p.bMany ? "1" : "0");
            if (SUCCEEDED(hr))
                hr = registry::SetValue(pinKey, "Types", FormatTypes(p));
        }
        if (FAILED(hr))
            return hr;
        if (moniker) {
            // The moniker is built from a new snapshot taken after the writes, so it describes
            // what was stored. If the entry cannot be read back, the call still returns S_OK with
            // a null moniker.
            if (auto f = ReadRegistration(registry::Snapshot(), cat, key))
                *moniker = MakeFilterMoniker(*f);
        }
        return S_OK;
    }

    // Removes the whole instance key, pins included. When an instance name is given, clsid plays
    // no part in finding the key.
    HRESULT UnregisterFilter(const CLSID* category, std::string_view instance,
                             REFCLSID clsid) override {
        const CLSID cat = category ? *category : CLSID_ActiveMovieFilterClass;
        return registry::DeleteTree(
            InstanceRoot(cat) + "\\" +
            (instance.empty() ? GuidToString(clsid) : std::string(instance)));
    }

    HRESULT EnumMatchingFilters(IEnumMoniker** result, uint32_t minMerit, const GUID& inputMajor,
                                const GUID& inputSub) override {
        if (!result)
            return E_POINTER;
        std::vector<ComPtr<IMoniker>> monikers;
        for (const MapperFilter& f : MatchingFilters(minMerit, inputMajor, inputSub))
            monikers.push_back(ComPtr<IMoniker>::Adopt(MakeFilterMoniker(f)));
        *result = new SnapshotEnumerator<IEnumMoniker, IMoniker>(std::move(monikers));
        return S_OK;
    }

private:
    ~FilterMapper() override = default;
};

} // namespace

// Looks at the types alone; TakesInput checks the pin's direction.
bool MapperPinAccepts(const MapperPin& pin, const GUID& major, const GUID& sub) {
    return PinTypesAcceptQuery(pin.types, major, sub);
}

std::vector<MapperFilter> RegisteredFilters(REFCLSID category) {
    return ReadCategory(registry::Snapshot(), category);
}

std::vector<MapperFilter> MatchingFilters(uint32_t minMerit, const GUID& major, const GUID& sub) {
    std::vector<MapperFilter> all;
    for (const FilterDescriptor* d : SystemFilters())
        if (d)
            all.push_back(FromDescriptor(*d));
    // One view for the whole walk: CLSID may hold many thousands of classes.
    const registry::View view = registry::Snapshot();
    // Category keys whose names are not class identifiers are skipped.
    for (const std::string& cat : view.EnumSubkeysHaving("CLSID", "Instance")) {
        auto category = ParseGuid(cat);
        if (!category)
            continue;
        for (MapperFilter& f : ReadCategory(view, *category))
            all.push_back(std::move(f));
    }
    std::vector<MapperFilter> out;
    for (MapperFilter& f : all) {
        if (f.merit < minMerit || !TakesInput(f, major, sub))
            continue;
        // Only filters that passed the merit and type tests are in out, so a rejected entry does
        // not hide a later one of the same class. With minMerit 0x400000, a system entry at
        // 0x200000 is dropped and a registration of that class at 0x600000 is kept. If both pass,
        // the system entry wins even with the lower merit.
        bool seen = std::any_of(out.begin(), out.end(),
                                [&](const MapperFilter& o) { return o.clsid == f.clsid; });
        if (!seen)
            out.push_back(std::move(f));
    }
    // The sort must be stable: equal merits keep the order of collection, system filters before
    // registrations.
    std::stable_sort(out.begin(), out.end(), [](const MapperFilter& a, const MapperFilter& b) {
        return a.merit > b.merit;
    });
    return out;
}

HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* mapper = new (std::nothrow) FilterMapper;
    if (!mapper)
        return E_OUTOFMEMORY;
    HRESULT hr = mapper->QueryInterface(iid, object);
    // Drops the creation reference. On success the caller's reference keeps the object alive; for
    // an unsupported iid this destroys it.
    mapper->Release();
    return hr;
}
