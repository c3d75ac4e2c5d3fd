#pragma once

#include "platform/win/win_types.h"

// PlaySound for the program's own WAVE resources.

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_RESOURCE = 0x00040004;

// With SND_RESOURCE plays WAVE resource `id` of the program through the audio output and, unless
// SND_ASYNC is given, returns when it has ended. FALSE when there is no such resource, it is not
// PCM, or no output can be opened.
BOOL PlaySound(int id, HINSTANCE module, DWORD flags);
