#pragma once

#include <cstdint>

// The cores this process may run on: its affinity mask's (as `taskset` sets it), else the online
// ones; at least one. The batch's worker count and every codec's thread budget count the same.
uint32_t UsableCores();
