#pragma once

#include <cstdint>
#include <string>

#include "pipeline/batch_state.h"
#include "platform/win/win_types.h"

// The batch loop: one graph per selected file, built, run and torn down on the UI thread.

// Runs the selection (the dialog, or the command line's files), writes the settings, creates the
// drawing resources and starts the first file. False when the selection was cancelled.
bool StartBatch(HINSTANCE instance);

// True once the selection of the batch has been confirmed (any thread).
bool BatchStarted();

// Builds and runs the graph of file `fileIndex`. On failure the process ends (EndProcess).
bool StartCurrentFile();

// Handler of WM_GRAPHEVENT: reads the queued events up to the first that ends the file.
void DrainGraphEvents();

// The current file has ended: start the next one, or finish the batch.
void AdvanceBatch();

// File `index` (1-based) has completed and another follows: its completion caption and a full
// bar, which stay while the next file's graph is built. UI thread, ProgressLock() held.
void ShowFileDone(uint32_t index);

// The batch's last file has ended, and `completed` when it converted: the completion caption and
// the chime (only then), the window position saved, the quit message. UI thread.
void FinishBatch(bool completed);

// Releases the current graph; safe with nothing set.
void TeardownGraph();

// Saves the window position, tears the graph down, uninitialises COM.
void ShutDown();

// The source path of file n (1-based) of the batch.
std::string BatchSourcePath(uint32_t n);

// Builds and runs the graph of one file for a mode, leaving its interfaces in `BatchState`;
// false after the builder's own message box. Tests put their own graphs in its place (null
// restores the four builders).
using GraphBuilder = bool (*)(DecodeMode mode, const std::string& path);
void SetGraphBuilder(GraphBuilder builder);

// Ends the process at once with the batch's exit code: 0, or 1 on the command line when a file
// failed. Nothing is torn down or awaited.
[[noreturn]] void EndProcess();

// Exit code of the run: 0 when every file converted; 1 once a file has failed (from the dialog
// too: a failure is never returned as success) or, on the command line, when the window was
// closed before the last file; 2 for arguments that name no list entry.
int BatchExitCode();
// Whether a file of the batch failed (the exit code also counts folders that could not be read).
bool BatchFileFailed();
void NoteFileFailed();
void NoteBatchClosed();
