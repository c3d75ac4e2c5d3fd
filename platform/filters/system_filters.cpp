#include "platform/filters/system_filters.h"

#include <mutex>
#include <vector>

#include "platform/dshow/framework.h"
#include "platform/filters/file_writer.h"

// One include per filter; each header declares the filter's descriptor.

namespace {
// Every system filter, in the order the device enumerator lists them.
const std::vector<const FilterDescriptor*>& SystemFilterTable() {
    static const std::vector<const FilterDescriptor*> table = {
        &kFileWriterDescriptor,
    };
    return table;
}
} // namespace

void InstallSystemFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallFrameworkClasses();
        const auto& table = SystemFilterTable();
        SetSystemFilters(table);
        static std::vector<SystemClass> classes;
        for (const FilterDescriptor* d : table)
            classes.push_back({d->clsid, d->friendlyName, d->create});
        RegisterSystemClasses(classes);
    });
}
