// Stands in for the open-file dialog until it is built: the selection is the command line's.
#include "app/command_line.h"
#include "dialog/open_dialog.h"
#include "pipeline/batch_state.h"

bool RunOpenDialog(HWND) {
    return ApplyCommandLineSelection();
}

uint32_t SelectionCount() {
    const uint32_t count = GetBatchState().fileCount;
    return count ? count : 1;
}

std::string SelectedPath(uint32_t n) {
    return CommandLinePath(n);
}
