#pragma once

#include <string>

#include "platform/win/win_types.h"

class QWidget;

// Shared inside the toolkit side: the widget that stands for a handle (UI thread).
void RegisterNativeWidget(HWND window, QWidget* widget);  // null removes
QWidget* NativeWidget(HWND window);
// The text of a control's widget (a button's label, a static's text, a combo's field).
void SetControlWidgetText(QWidget* widget, const std::string& text);
