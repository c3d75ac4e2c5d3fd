#pragma once

// For the toolkit side of the layer only (the dialog support parents its dialogs with this).

#include "platform/win/win_types.h"

class QWidget;

// The toolkit's widget showing a window of this layer; nullptr for 0 or an unknown window.
// UI thread. Exported from the module for the tests that look at widgets.
__attribute__((visibility("default"))) QWidget* NativeWidget(HWND window);
