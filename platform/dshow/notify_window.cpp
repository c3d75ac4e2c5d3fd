/*
 * Holds one process-wide poster in an atomic, so threads may replace and read it concurrently.
 */
#include "platform/dshow/notify_window.h"

#include <atomic>

namespace {
std::atomic<NotifyWindowPoster> gPoster{nullptr};
}

void SetNotifyWindowPoster(NotifyWindowPoster poster) {
    gPoster.store(poster);
}

NotifyWindowPoster GetNotifyWindowPoster() {
    return gPoster.load();
}
