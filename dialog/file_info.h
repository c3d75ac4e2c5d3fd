#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// The file-information thread: while the dialog is open it shows the selected file's name and
// decoded format in the panel and moves the trackbar with a playing preview.

// The thread's body; ends within one polling period once `infoStop` is set.
DWORD InfoThreadProc(void* ignored);

// The decoded format of the file ("44100Hz 16Bit ステレオ"), from a throw-away graph to an
// audio renderer that is never run. False when the file does not reach the renderer. On the
// calling thread, which has initialised COM.
bool ProbeAudioFormat(std::string_view path, std::string& text);

// How many probes and polling passes the thread has run since the program started (for tests).
uint32_t InfoProbeCount();
uint32_t InfoPassCount();
