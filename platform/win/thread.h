#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win_types.h"

// Threads and waiting. A thread handle stays valid until CloseHandle; closing the handle of a
// running thread lets the thread run on to its end, and WaitForThreadsLeftRunning waits for
// that end. A wait that answers WAIT_OBJECT_0 means the thread has wholly ended.

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Starts `start(parameter)` at once (creation flags and stack size are not used); 0 on failure.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// Waits until the thread has ended or `milliseconds` have passed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Closes a file or thread handle.
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);

// Waits for every thread whose handle was closed while it still ran. The program calls it before
// it ends, so that no thread of its runs into the process's exit and what that tears down.
void WaitForThreadsLeftRunning();
