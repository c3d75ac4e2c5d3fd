/*
 * Checks a media type against a pin's type table with one linear scan; the two public functions
 * differ only in whether GUID_NULL in the asked type counts as open.
 */
#include "platform/dshow/filter_descriptor.h"

namespace {

bool AnyEntryMatches(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub,
                     bool openQuery) {
    const auto fieldMatches = [openQuery](const GUID& entry, const GUID& asked) {
        return (openQuery && asked == GUID_NULL) || GuidMatches(entry, asked);
    };
    // Both fields must match in the same entry: (A, x) and (B, y) do not accept (A, y).
    for (const PinTypeEntry& e : table)
        if (fieldMatches(e.major, major) && fieldMatches(e.sub, sub))
            return true;
    return false;
}

} // namespace

bool PinTypesAccept(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub) {
    return AnyEntryMatches(table, major, sub, false);
}

bool PinTypesAcceptQuery(std::span<const PinTypeEntry> table, const GUID& major, const GUID& sub) {
    return AnyEntryMatches(table, major, sub, true);
}
