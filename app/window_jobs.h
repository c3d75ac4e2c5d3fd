#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win_types.h"

// A batch shown in the progress window, run up to N files at once as worker processes of this
// program, as the terminal's batch runs them (job_scheduler.h), with the same outputs, names and
// settings as one file after another. Each worker is the program started again, for one file,
// with the choices of the batch handed to it whole: it never shares the window's toolkit.
//
// The window looks as it does one file at a time: it shows the earliest-started file still
// running (its index and percent in the caption, its output's name, its bar), and when that one
// ends the next takes its place; the completion caption and the chime come once, after the last
// file, and only when that file converted. A failure ends the batch as one at a time would: a
// file whose graph could not be built ends it after the files before it have finished, those
// after it that were running are stopped and their outputs removed, then its box is shown and
// the program ends with exit code 1; a file that fails while it converts shows its box and the
// batch goes on. Closing the window stops every running file as it stops one.

// Posted to the progress window when the batch has a box to show or has ended.
inline constexpr UINT WM_JOBEVENT = WM_APP + 1;

// Files converted at once: --jobs when the command line gave it, else "Jobs" of the settings
// file, else the cores this process may use; never more than the batch's files.
size_t WindowSlots();

// Starts the confirmed batch side by side when it has more than one file and WindowSlots() is
// more than one; false when it goes one file at a time. UI thread, in place of StartCurrentFile.
bool StartWindowJobs();

// Handler of WM_JOBEVENT: shows the boxes of files that failed, and once the batch has ended
// finishes it as the last file's completion does. UI thread.
void HandleWindowJobsEvent();

// The window is closing: every running file is stopped as closing the window stops one, and the
// batch's thread has ended when this returns. UI thread; nothing without a side-by-side batch.
void StopWindowJobs();
