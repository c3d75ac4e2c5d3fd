#pragma once

// Puts a window's pixels on the X screen from whichever thread drew them, as a copy to a window
// does on the desktop: the toolkit's own painting waits for the UI thread's event loop, which a
// graph build, a wait or the chime can hold for seconds. A connection and a thread of its own
// also answer the server's exposures, so a window shown while the UI thread is busy is painted
// at once. Without an X display (the offscreen platform) nothing is tracked and every call
// answers false.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/gdi_objects.h"
#include "platform/win/win_types.h"

namespace presenter {

// Opens the connection when the toolkit runs on X; UI thread, once.
void Start();
// The native window that shows `window`'s surface now; called whenever it is created or
// changes. UI thread.
void Track(HWND window, uint32_t nativeId, std::shared_ptr<Bitmap> surface);
void Forget(HWND window);
// Copies the surface to the screen and flushes. Any thread; false when `window` is not tracked.
bool Present(HWND window);
// Sets the window's title on the screen at once. Any thread; false when not tracked.
bool PresentTitle(HWND window, const std::string& title);

} // namespace presenter
