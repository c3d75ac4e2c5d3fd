#pragma once

#include <span>

#include "platform/win/resource.h"

// The program's icons, bitmaps and chime, made at build time by resource_generator. Hand the
// table to SetProgramResources once at start-up.
std::span<const ResourceEntry> ProgramResources();
