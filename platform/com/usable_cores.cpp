/*
 * Counts the calling thread's affinity mask; the sysconf fallback covers kernels whose mask is
 * wider than cpu_set_t.
 */
#include "platform/com/usable_cores.h"

#include <sched.h>
#include <unistd.h>

uint32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}
