#pragma once

#include <string>
#include <vector>

#include "platform/dshow/filter_descriptor.h"
#include "platform/dshow/interfaces.h"

// What the mapper knows of a filter, whether a system filter's descriptor or a registration.
struct MapperPin {
    std::string name;
    bool output = false;
    std::vector<PinTypeEntry> types;
};

struct MapperFilter {
    CLSID clsid{};
    std::string friendlyName;
    CLSID category{};
    uint32_t merit = 0;
    std::vector<MapperPin> pins;
};

// The registrations of one category, in the order they were made.
std::vector<MapperFilter> RegisteredFilters(REFCLSID category);

// System filters and registrations (of every category) with merit >= `minMerit` and an input pin
// whose type table takes (major, sub); GUID_NULL in the query matches any value. Highest merit
// first; among equal merits system filters in table order, then registrations. A class listed
// twice is taken once, the first time.
std::vector<MapperFilter> MatchingFilters(uint32_t minMerit, const GUID& major, const GUID& sub);

// True when the pin's table takes (major, sub) as above.
bool MapperPinAccepts(const MapperPin& pin, const GUID& major, const GUID& sub);

// The class object creation function of CLSID_FilterMapper2.
HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** object);
