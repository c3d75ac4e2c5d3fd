#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "platform/win/win_types.h"

// The open-file dialog and its selection list.

// Runs the dialog owned by `owner`. True when the user confirmed a selection: `fileCount`,
// `fileIndex` = 1, `Settings.initialDir`, the mode, the targets and the other choices are then
// set. A selection too large for the list is said so in a message box and counts as a cancel.
bool RunOpenDialog(HWND owner);

// The hook of the dialog: receives the panel's messages. UI thread.
uintptr_t OpenDialogHook(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// Number of files in the selection, at least 1.
uint32_t SelectionCount();

// The full path of file n (1-based, n <= BatchState.fileCount).
std::string SelectedPath(uint32_t n);

// The selection list as the dialog fills it: one file as its full path; several as the folder,
// NUL, each name and NUL, and a final NUL. All zero before the dialog opens.
inline constexpr size_t kSelectionListSize = 64 * 1024;
std::span<char, kSelectionListSize> SelectionList();

// The panel while the dialog is open, 0 otherwise; read by the file-information thread.
HWND DialogPanel();
// Tells the file-information thread to end.
extern std::atomic<bool> infoStop;
