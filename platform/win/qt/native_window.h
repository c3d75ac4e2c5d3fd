#pragma once

// For the toolkit side of the layer only (the dialog support parents its dialogs with this).

#include "platform/win/win_types.h"

class QWidget;

// The toolkit's widget showing a window of this layer; nullptr for 0 or an unknown window.
// UI thread.
QWidget* NativeWidget(HWND window);
