#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win/win_types.h"

// Held by the progress thread for one cycle, and by the UI thread while it switches files, tears
// a graph down or paints: no cycle reads a released interface or a closed handle, and no two
// threads paint at once. Recursive, since the switch tears down and paints under it.
std::recursive_mutex& ProgressLock();

// The current file's percentage (share of the expected size written, or of the duration played),
// or -1 when it cannot be known. Read under ProgressLock().
int32_t ProgressPercent();

// Where the percentage comes from when the file shown converts in a worker process (the window's
// side-by-side batch): its latest report. Null restores this process's own graph.
using PercentSource = int32_t (*)();
void SetPercentSource(PercentSource source);

// The running caption for a percentage (-1: without one).
std::string ProgressCaption(int32_t percent);

// Body of the progress thread: one cycle every 150 ms until `progressStop` is set.
DWORD ProgressThreadProc(void* argument);

// Creates the progress thread into `BatchState.progressThread`; UI thread.
void StartProgressThread();

// Sets `progressStop`, waits at most 1000 ms for the thread to end and closes its handle. UI
// thread, without ProgressLock() held.
void StopProgressThread();

// The hook a command-line run uses to print its progress instead of (or beside) the window's
// caption; called once a cycle with the percentage, on the progress thread.
using ProgressObserver = void (*)(int32_t percent);
void SetProgressObserver(ProgressObserver observer);
