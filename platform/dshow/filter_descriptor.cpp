#include "platform/dshow/filter_descriptor.h"

bool PinTypesAccept(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub) {
    for (const PinTypeEntry& e : table)
        if (GuidMatches(e.major, major) && GuidMatches(e.sub, sub))
            return true;
    return false;
}
