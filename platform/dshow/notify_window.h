#pragma once

#include <cstdint>

// How the graph reaches a window without knowing the windowing layer: that layer installs a
// poster once at start-up; tests install their own. Posting never blocks and may happen on any
// thread; with no poster installed, notifications are dropped (events stay queued).
using NotifyWindowPoster = void (*)(intptr_t window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);

void SetNotifyWindowPoster(NotifyWindowPoster poster);
NotifyWindowPoster GetNotifyWindowPoster();
