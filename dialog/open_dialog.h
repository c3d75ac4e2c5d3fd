#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win_types.h"

// The open-file dialog and its selection list.

// True when the user confirmed a selection; `fileCount`, `fileIndex` = 1, `Settings.initialDir`,
// the mode, the targets and the other choices are then set.
bool RunOpenDialog(HWND owner);

// Number of files in the selection, at least 1.
uint32_t SelectionCount();

// The full path of file n (1-based).
std::string SelectedPath(uint32_t n);
