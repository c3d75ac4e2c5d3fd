#pragma once

#include <string>

// The runtime's own modules (the window toolkit, the PulseAudio output) lie beside the runtime's
// libraries: build/bin in the build tree, lib/minitolumi when installed. Opens `fileName` from
// that folder by its full path (no search path is read, and a sanitizer's interception of the
// loader cannot lose the caller's) and answers its entry point `entry`; null, with the loader's
// message in `error`, when either is missing.
void* RuntimeModuleEntry(const char* fileName, const char* entry, std::string* error);
