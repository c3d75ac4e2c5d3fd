/*
 * Caps the thread count at the online cores, lowered by a limit that parses whole as a positive
 * decimal number.
 */
#include "platform/filters/common/thread_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

unsigned ThreadBudget(const char* limit, unsigned onlineCores) {
    unsigned threads = std::max(1u, onlineCores);
    if (limit && *limit) {
        char* end = nullptr;
        const long v = std::strtol(limit, &end, 10);
        // With 8 cores, "4" gives 4, while "4x", "0" and "-2" leave 8.
        if (*end == '\0' && v > 0)
            threads = std::min(threads, unsigned(std::min<long>(v, 4096)));
    }
    return threads;
}

unsigned ProcessThreadBudget() {
    return ThreadBudget(std::getenv("MINITOLUMI_THREADS"),
                        unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
}
