#pragma once

#include <cstdint>
#include <span>

#include "platform/com/com.h"
#include "platform/dshow/interfaces.h"

// A system filter declared as data. Each filter file ends with one of these; the mapper, the
// device enumerator and intelligent connection read them without creating the filter.
//
// Matching rule, used everywhere a pin type is tested against a table: an entry matches a type
// when its major type matches and its sub type matches, GUID_NULL on the table side matching
// anything. Example: the entry (MEDIATYPE_Audio, GUID_NULL) matches every audio type; the entry
// (MEDIATYPE_Stream, MEDIASUBTYPE_Avi) only an AVI byte stream. A search (the mapper's query)
// may leave a field open too: GUID_NULL there matches every entry, so the query
// (MEDIATYPE_Stream, GUID_NULL) matches the AVI entry above, and (GUID_NULL, GUID_NULL) any table
// that is not empty.
struct PinTypeEntry {
    GUID major;
    GUID sub;
};

struct PinDescriptor {
    const char* name;
    PIN_DIRECTION direction;
    std::span<const PinTypeEntry> types;
};

struct FilterDescriptor {
    CLSID clsid;
    const char* friendlyName;
    CLSID category; // the device category it is listed in (CLSID_LegacyAmFilterCategory, ...)
    uint32_t merit; // MERIT_DO_NOT_USE: never tried by intelligent connection
    std::span<const PinDescriptor> pins;
    SystemClassCreate create;
};

// True when a type matches an entry of the table (the rule above).
bool PinTypesAccept(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub);

// The same for a search, where GUID_NULL in `major` or `sub` leaves that field open.
bool PinTypesAcceptQuery(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub);
