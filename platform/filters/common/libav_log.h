#pragma once

// FFmpeg's own messages (a damaged frame, an unusual header) go to the debug log under the
// category "libav", at the level FFmpeg gives them, and nowhere else: the program writes no log.
// Called by every component before it first calls FFmpeg; any thread; calls after the first do
// nothing.
void RouteLibavLog();
