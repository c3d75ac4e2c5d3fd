// The module's entry point: takes the layer's functions it calls back, and answers the table of
// its backend functions.

#include <QCoreApplication>

#include "platform/win/app.h"
#include "platform/win/message.h"
#include "platform/win/resource.h"
#include "platform/win/toolkit.h"
#include "platform/win/window.h"

namespace {
// Null until MiniTolumiWindowToolkit stores the caller's table. The forwarders below dereference
// it unchecked, so none may run earlier, for example from a static initializer. Only the pointer
// is kept: the table must outlive every call made through it.
const WindowLayer* layer = nullptr;

// Asks Qt rather than a flag kept here, so an application object counts whoever created it, and
// stops counting once it is destroyed.
bool ApplicationExists() {
    return QCoreApplication::instance() != nullptr;
}
} // namespace

// The layer's functions as the toolkit side names them (hidden, so they stay the module's own).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return layer->sendMessage(window, message, wParam, lParam);
}
void DeliverPostedMessages() {
    layer->deliverPostedMessages();
}
// The shared_ptr crosses the module boundary as a C++ object, as do the strings below, so both
// sides need compatible standard libraries. The caller's copy keeps the record alive while held.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window) {
    return layer->findWindowRecord(window);
}
HICON LoadIcon(HINSTANCE instance, int id) {
    return layer->loadIcon(instance, id);
}
int ProgramIconId() {
    return layer->programIconId();
}
HINSTANCE GetModuleHandle(const char* moduleName) {
    return layer->getModuleHandle(moduleName);
}
bool HasDisplay() {
    return layer->hasDisplay();
}
ControlSnapshot ReadControl(HWND control) {
    return layer->readControl(control);
}
void ClickControl(HWND control) {
    layer->clickControl(control);
}
void ChooseComboEntry(HWND control, int index) {
    layer->chooseComboEntry(control, index);
}
void TypeComboText(HWND control, std::string_view text) {
    layer->typeComboText(control, text);
}
void LeaveComboField(HWND control) {
    layer->leaveComboField(control);
}
void ScrollTrackbar(HWND control, uint16_t code, int position) {
    layer->scrollTrackbar(control, code, position);
}
std::string PreferredDisplayPlatform() {
    return layer->preferredDisplayPlatform();
}

// C linkage leaves the name unmangled for a lookup by symbol name, and default visibility exports
// it even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) const WindowToolkit*
MiniTolumiWindowToolkit(const WindowLayer* calls) {
    // A later call redirects every forwarder to the new table. The plain pointer has no
    // synchronization, so set it before other threads use the module.
    layer = calls;
    // Entries are matched by position: their order must follow WindowToolkit's fields, since
    // swapping two of the same signature still compiles.
    static const WindowToolkit toolkit{
        ApplicationExists,
        backend::EnsureApplication,
        backend::IsUiThread,
        backend::ProcessEvents,
        backend::Wake,
        backend::RunOnUiThread,
        backend::CreateNativeWindow,
        backend::DestroyNativeWindow,
        backend::ShowNativeWindow,
        backend::MoveNativeWindow,
        backend::SetNativeTopmost,
        backend::NativeFrameRect,
        backend::NativeIsMinimized,
        backend::SetNativeTitle,
        backend::SetNativeIcon,
        backend::RepaintNativeWindow,
        backend::ScreenSize,
        backend::DrawText,
        backend::ResolveFace,
        backend::ShowMessageBox,
        backend::MeasureDialogUnits,
        backend::CreatePanelWidget,
        backend::DestroyPanelWidget,
        backend::SyncControlWidget,
        backend::EnableNativeWindow,
        backend::CreateFileDialog,
        backend::ExecFileDialog,
        backend::CloseFileDialog,
        backend::DestroyFileDialog,
    };
    // Static storage keeps this address valid after the return; the caller must not free it.
    return &toolkit;
}
