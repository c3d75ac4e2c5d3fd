/*
 * Serves task memory directly from the C heap.
 */
#include <cstdlib>

#include "platform/com/com.h"

void* CoTaskMemAlloc(size_t bytes) {
    // Asking for one byte at zero keeps null as the sign of failure.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* p) {
    std::free(p);
}
