/*
 * Registers the framework's creatable classes once per process and holds the system filter table
 * that MatchingFilters reads.
 */
#include "platform/dshow/framework.h"

#include <mutex>

#include "platform/dshow/device_enumerator.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/uuids.h"

namespace {
// Guards the span itself, a pointer and a length that must change together, not the descriptors it
// refers to.
std::mutex gFiltersMutex;
std::span<const FilterDescriptor* const> gFilters;
} // namespace

void InstallFrameworkClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the table outlives this call.
        static const SystemClass classes[] = {
            {CLSID_FilterGraph, "Filter Graph", CreateFilterGraph},
            {CLSID_FilterMapper2, "Filter Mapper2", CreateFilterMapper},
            {CLSID_SystemDeviceEnum, "System Device Enum", CreateSystemDeviceEnum},
        };
        RegisterSystemClasses(classes);
    });
}

void SetSystemFilters(std::span<const FilterDescriptor* const> filters) {
    std::lock_guard lock(gFiltersMutex);
    gFilters = filters;
}

std::span<const FilterDescriptor* const> SystemFilters() {
    std::lock_guard lock(gFiltersMutex);
    return gFilters;
}
