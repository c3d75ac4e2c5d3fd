#include "platform/win/qt/display_lost.h"

// Xlib in a file of its own: its names (Font, Bool, Status) clash with the layer's.
#include <X11/Xlib.h>

#include <csignal>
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
    // A write to the server's socket after it went would raise SIGPIPE first, on whichever
    // thread paints, and end the process by the signal: refused, the write fails and Xlib tells
    // the handler.
    std::signal(SIGPIPE, SIG_IGN);
    XSetIOErrorHandler(XlibLostTheServer);
}
