#pragma once

#include <string>

#include "platform/win/win_types.h"

#include "platform/win/qt/native_window.h"

class QWidget;

// Shared inside the toolkit side: makes `widget` the one that stands for a handle (UI thread);
// null removes it.
void RegisterNativeWidget(HWND window, QWidget* widget);
// The text of a control's widget (a button's label, a static's text, a combo's field).
void SetControlWidgetText(QWidget* widget, const std::string& text);
