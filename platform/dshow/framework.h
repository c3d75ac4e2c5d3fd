#pragma once

#include <span>

#include "platform/dshow/filter_descriptor.h"

// Adds the framework's own classes (the filter graph manager, the filter mappers, the system
// device enumerator) to the system classes of platform/com. Idempotent.
void InstallFrameworkClasses();

// Hands the mapper and the device enumerator the table of system filters. Called once by the
// platform's filter library; the table must live as long as the process.
void SetSystemFilters(std::span<const FilterDescriptor* const> filters);
std::span<const FilterDescriptor* const> SystemFilters();
