#pragma once

#include <string>

#include "platform/win/win_types.h"

#include "platform/win/qt/native_window.h"

class QIcon;
class QWidget;

// Shared inside the toolkit side: makes `widget` the one that stands for a handle (UI thread);
// null removes it.
void RegisterNativeWidget(HWND window, QWidget* widget);
// The text of a control's widget (a button's label, a static's text, a combo's field).
void SetControlWidgetText(QWidget* widget, const std::string& text);
// The program's icon (icon resources' lowest id), null when it has none.
QIcon ProgramIcon();
// Gives a top-level dialog a caption with the close box only and the program's icon.
void UseDialogFrame(QWidget* dialog);
