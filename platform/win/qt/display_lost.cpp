#include "platform/win/qt/display_lost.h"

// Xlib in a file of its own: its names (Font, Bool, Status) clash with the layer's.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

int XlibLostTheServer(Display*) {
    EndForLostDisplay();
}

} // namespace

void EndForLostDisplay() {
    std::fflush(nullptr);
    std::_Exit(1);
}

void EndProcessWhenTheDisplayIsLost() {
    XSetIOErrorHandler(XlibLostTheServer);
}
