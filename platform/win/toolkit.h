#pragma once

// The toolkit side (platform/win/qt) is a module of its own, libtolumi_win_qt.so, loaded on the
// first call that needs it: a run whose windows nobody sees never loads the toolkit, its display
// plugin or its fonts. The module answers one function with the table of its backend functions
// (backend.h, dialog_backend.h); the layer's plain side calls through it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/backend.h"
#include "platform/win/dialog_backend.h"
#include "platform/win/window_table.h"

struct WindowToolkit {
    bool (*applicationExists)();
    bool (*ensureApplication)();
    bool (*isUiThread)();
    void (*processEvents)(bool wait);
    void (*wake)();
    void (*runOnUiThread)(std::function<void()> work);
    void (*createNativeWindow)(const backend::NativeWindowSpec& request);
    void (*destroyNativeWindow)(HWND window);
    void (*showNativeWindow)(HWND window, int command);
    void (*moveNativeWindow)(HWND window, int x, int y);
    void (*setNativeTopmost)(HWND window, bool topmost);
    bool (*nativeFrameRect)(HWND window, RECT* rect);
    bool (*nativeIsMinimized)(HWND window);
    void (*setNativeTitle)(HWND window, const std::string& title);
    void (*setNativeIcon)(HWND window, const Icon* icon);
    void (*repaintNativeWindow)(HWND window);
    void (*screenSize)(int* width, int* height);
    void (*drawText)(Bitmap& target, int x, int y, const std::string& text, Font& font,
                     COLORREF textColor, bool opaque, COLORREF backColor);
    std::string (*resolveFace)(const std::string& requested, DWORD pitchAndFamily);
    int (*showMessageBox)(HWND owner, const std::string& text, const std::string& caption,
                          UINT type);
    DialogUnits (*measureDialogUnits)(const std::string& face, int pointSize);
    void (*createPanelWidget)(HWND panel, HWND parent, int width, int height,
                              const std::string& face, int pointSize,
                              const std::vector<backend::ControlView>& controls);
    void (*destroyPanelWidget)(HWND panel);
    void (*syncControlWidget)(HWND control);
    void (*enableNativeWindow)(HWND window, bool enable);
    void (*createFileDialog)(const backend::FileDialogView& view);
    bool (*execFileDialog)(HWND dialog, const backend::FileDialogCallbacks& callbacks);
    void (*closeFileDialog)(HWND dialog, bool accepted);
    void (*destroyFileDialog)(HWND dialog);
};

// What the toolkit side calls back in the layer, handed to the module when it is loaded (the
// layer lives in the program, which exports nothing).
struct WindowLayer {
    LRESULT (*sendMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void (*deliverPostedMessages)();
    std::shared_ptr<WindowRecord> (*findWindowRecord)(HWND window);
    HICON (*loadIcon)(HINSTANCE instance, int id);
    int (*programIconId)();
    HINSTANCE (*getModuleHandle)(const char* moduleName);
    bool (*hasDisplay)();
    ControlSnapshot (*readControl)(HWND control);
    void (*clickControl)(HWND control);
    void (*chooseComboEntry)(HWND control, int index);
    void (*typeComboText)(HWND control, std::string_view text);
    void (*leaveComboField)(HWND control);
    void (*scrollTrackbar)(HWND control, uint16_t code, int position);
    std::string (*preferredDisplayPlatform)();
};

// The module's one entry point.
#define MINITOLUMI_WINDOW_TOOLKIT_ENTRY "MiniTolumiWindowToolkit"
extern "C" const WindowToolkit* MiniTolumiWindowToolkit(const WindowLayer* layer);
