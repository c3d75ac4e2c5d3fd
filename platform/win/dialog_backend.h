#pragma once

// What the dialog logic asks of the toolkit side (platform/win/qt). UI thread unless said
// otherwise.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/dialog_controls.h"
#include "platform/win/win_types.h"

// The state of a control as the layer holds it; the toolkit reads it to bring a widget up to
// date. Any thread.
struct ControlSnapshot {
    bool exists = false;
    int id = 0;
    std::string className;
    DWORD style = 0;
    std::string text;
    int check = 0;
    std::vector<std::string> items;
    int curSel = -1;
    int rangeMin = 0, rangeMax = 100, lineSize = 1, pageSize = 20, position = 0;
};
ControlSnapshot ReadControl(HWND control);

namespace backend {

struct ControlView {
    HWND handle = 0;
    int id = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    int x = 0, y = 0, width = 0, height = 0; // pixels within the panel
};

DialogUnits MeasureDialogUnits(const std::string& face, int pointSize);
// The panel as a widget of its own, inside the file dialog of `parent` when there is one.
void CreatePanelWidget(HWND panel, HWND parent, int width, int height, const std::string& face,
                       int pointSize, const std::vector<ControlView>& controls);
void DestroyPanelWidget(HWND panel);
// Brings a control's widget up to the layer's state on the UI thread's next turn. Any thread.
void SyncControlWidget(HWND control);
// Any thread.
void EnableNativeWindow(HWND window, bool enable);

struct FileDialogView {
    HWND dialog = 0;
    HWND owner = 0; // the dialog is kept above it by the window manager
    std::string title;
    std::string initialDir;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters; // text, patterns
    int filterIndex = 0;                                                   // 0-based
    bool multiSelect = false;
    std::string defaultSuffix;
};

enum class ConfirmAnswer { Keep, Accept, Fail };
struct FileDialogCallbacks {
    // The user pressed the dialog's open button on existing files.
    std::function<ConfirmAnswer(const std::vector<std::string>& paths)> confirm;
    std::function<void(const std::string& path)> currentChanged;
    std::function<void()> shown;
};

void CreateFileDialog(const FileDialogView& view);
// Runs the dialog modally; true when it closed accepted.
bool ExecFileDialog(HWND dialog, const FileDialogCallbacks& callbacks);
// Closes a running dialog as accepted or rejected, without asking `confirm`.
void CloseFileDialog(HWND dialog, bool accepted);
void DestroyFileDialog(HWND dialog);

} // namespace backend
