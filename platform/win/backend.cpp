// The layer's side of the toolkit boundary: loads the toolkit module on the first call that needs
// it, or, for windows nobody sees, stands in for it without loading anything.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/com/runtime_module.h"
#include "platform/dshow/notify_window.h"
#include "platform/win/app.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/message.h"
#include "platform/win/resource.h"
#include "platform/win/toolkit.h"
#include "platform/win/window.h"
#include "platform/win/window_table.h"

namespace {

std::once_flag loadOnce;
// Null until the toolkit module is in. It is atomic so that HasDisplay can look at it from any
// thread without causing a load.
std::atomic<const WindowToolkit*> loaded{nullptr};
bool headless = false; // set before the first window call (main thread)

// Loads the module on the first call; threads that arrive meanwhile wait in call_once and then
// share the same table. A module that cannot be loaded ends the process, since the callers have no
// way to report it. Code for headless windows must test the flag before calling this, or the
// toolkit would be loaded after all.
const WindowToolkit& Toolkit() {
    std::call_once(loadOnce, [] {
        std::string error;
        auto entry = reinterpret_cast<const WindowToolkit* (*)(const WindowLayer*)>(
            RuntimeModuleEntry("libtolumi_win_qt.so", MINITOLUMI_WINDOW_TOOLKIT_ENTRY, &error));
        if (!entry) {
            std::fprintf(stderr, "MiniTolumi: cannot load the window toolkit: %s\n", error.c_str());
            std::abort();
        }
        // The entries are matched by position, so their order must follow the fields of
        // WindowLayer. The table is static because the toolkit is handed its address and may use
        // it long after this call.
        static const WindowLayer layer{
            SendMessage,    DeliverPostedMessages,    FindWindowRecord, LoadIcon,
            ProgramIconId,  GetModuleHandle,          HasDisplay,       ReadControl,
            ClickControl,   ChooseComboEntry,         TypeComboText,    LeaveComboField,
            ScrollTrackbar, PreferredDisplayPlatform,
        };
        loaded = entry(&layer);
    });
    return *loaded.load();
}

bool IsMainThread() {
    // On Linux the main thread's id equals the process id; other threads have ids of their own.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

bool DisplaySocketExists(const char* display) {
    // ":N" or ":N.S" names the local socket /tmp/.X11-unix/XN; anything else (a host) is trusted.
    std::string d = display;
    if (d.empty())
        return false;
    if (d[0] != ':')
        return true;
    // For ":0.1" the dot is at 2, so one character is taken from index 1: "0", giving the socket
    // X0. Without a dot the rest of the string is the number.
    std::string number =
        d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
    struct stat st;
    // This tells only that the socket's path exists, not that a server answers on it.
    return stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0;
}

// The stand-in for windows nobody sees: the UI thread's event loop is a queue of work, in the
// order it was posted, as the toolkit's is; windows, captions and pictures go nowhere.
namespace headless_loop {

// Guards the queue, both flags and the thread id below. It is never held while a job runs.
std::mutex lock;
std::condition_variable arrived;
std::deque<std::function<void()>> work;
bool started = false;
bool wakePending = false;
std::thread::id uiThread;

// Makes the calling thread the UI thread, which only the main thread can become. Once that is
// done, a call from any thread answers true and changes nothing.
bool Start() {
    std::lock_guard hold(lock);
    if (started)
        return true;
    if (!IsMainThread())
        return false;
    started = true;
    uiThread = std::this_thread::get_id();
    return true;
}

bool IsUiThread() {
    std::lock_guard hold(lock);
    return started && std::this_thread::get_id() == uiThread;
}

void Post(std::function<void()> job) {
    {
        std::lock_guard hold(lock);
        // Before Start there is no UI thread to run the job, so it is dropped.
        if (!started)
            return;
        work.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken thread need not wait for it again.
    arrived.notify_one();
}

void Wake() {
    {
        std::lock_guard hold(lock);
        // One wake at a time is enough: its turn takes every waiting message.
        if (!started || wakePending)
            return;
        wakePending = true;
        work.push_back([] {
            {
                std::lock_guard clear(lock);
                // Cleared before the delivery, not after: a message posted while
                // DeliverPostedMessages runs then queues a wake of its own. Cleared afterwards,
                // that wake would be swallowed and the message could lie there until something
                // else woke the loop.
                wakePending = false;
            }
            DeliverPostedMessages();
        });
    }
    arrived.notify_one();
}

// Runs the jobs that are waiting now, in order. With A and B queued, a C that A posts runs on the
// next call, so a job that keeps posting itself cannot hold this one forever. Without `wait` an
// empty queue returns at once.
void ProcessEvents(bool wait) {
    std::deque<std::function<void()>> turn;
    {
        std::unique_lock hold(lock);
        if (wait)
            arrived.wait(hold, [] { return !work.empty(); });
        // The whole queue is taken under the lock and run outside it, since jobs may call Post or
        // Wake, which take the same lock.
        turn.swap(work);
    }
    for (auto& job : turn)
        job();
}

} // namespace headless_loop

} // namespace

void UseHeadlessWindows() {
    headless = true;
}

bool HasDisplay() {
    // A running application settles the question. Otherwise only the environment is read, so
    // asking never loads the toolkit.
    if (const WindowToolkit* toolkit = loaded.load(); toolkit && toolkit->applicationExists())
        return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool x11 = display && DisplaySocketExists(display);
    bool way = wayland && *wayland;
    if (platform && *platform) {
        std::string name(platform);
        // Options after a colon are cut off before the comparison, so "offscreen:size" counts as
        // "offscreen".
        name = name.substr(0, name.find(':'));
        if (name == "offscreen" || name == "minimal" || name == "vnc" || name == "linuxfb")
            return true;
        if (name == "xcb")
            return x11;
        // A prefix match, so that variants such as "wayland-egl" count too.
        if (name.rfind("wayland", 0) == 0)
            return way;
        return false;
    }
    return x11 || way;
}

std::string PreferredDisplayPlatform() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An explicit choice wins, so nothing is preferred over it; a variable set to an empty string
    // counts as not set.
    if (platform && *platform)
        return {};
    const char* display = std::getenv("DISPLAY");
    return display && DisplaySocketExists(display) ? "xcb" : "";
}

bool EnsureApplication() {
    return backend::EnsureApplication();
}

HINSTANCE GetModuleHandle(const char*) {
    // The name is ignored: every caller gets the same non-zero handle.
    return 0x400000;
}

namespace backend {

// Starts the headless loop or the toolkit's application, whichever mode is set. The notify poster
// is installed once, and only after a start has succeeded, so a failed attempt leaves it to a
// later call.
bool EnsureApplication() {
    if (!(headless ? headless_loop::Start() : Toolkit().ensureApplication()))
        return false;
    static std::once_flag poster;
    std::call_once(poster, [] { SetNotifyWindowPoster(&PostNotifyMessage); }); // graph events
    return true;                                                               // reach PostMessage
}

bool IsUiThread() {
    return headless ? headless_loop::IsUiThread() : Toolkit().isUiThread();
}

void ProcessEvents(bool wait) {
    if (headless)
        headless_loop::ProcessEvents(wait);
    else
        Toolkit().processEvents(wait);
}

void Wake() {
    if (headless)
        headless_loop::Wake();
    else
        Toolkit().wake();
}

void RunOnUiThread(std::function<void()> work) {
    if (headless)
        headless_loop::Post(std::move(work));
    else
        Toolkit().runOnUiThread(std::move(work));
}

void CreateNativeWindow(const NativeWindowSpec& request) {
    // The flag is tested before Toolkit() here and in the functions below, which is what keeps the
    // module unloaded in headless mode.
    if (!headless)
        Toolkit().createNativeWindow(request);
}

void DestroyNativeWindow(HWND window) {
    if (!headless)
        Toolkit().destroyNativeWindow(window);
}

void ShowNativeWindow(HWND window, int command) {
    if (!headless)
        Toolkit().showNativeWindow(window, command);
}

void MoveNativeWindow(HWND window, int x, int y) {
    if (!headless)
        Toolkit().moveNativeWindow(window, x, y);
}

void SetNativeTopmost(HWND window, bool topmost) {
    if (!headless)
        Toolkit().setNativeTopmost(window, topmost);
}

bool NativeFrameRect(HWND window, RECT* rect) {
    // Headless, the answer is the same as for a window without a frame, and `rect` is left
    // untouched.
    return !headless && Toolkit().nativeFrameRect(window, rect);
}

bool NativeIsMinimized(HWND window) {
    return !headless && Toolkit().nativeIsMinimized(window);
}

void SetNativeTitle(HWND window, const std::string& title) {
    if (!headless)
        Toolkit().setNativeTitle(window, title);
}

void SetNativeIcon(HWND window, const Icon* icon) {
    if (!headless)
        Toolkit().setNativeIcon(window, icon);
}

void RepaintNativeWindow(HWND window) {
    if (!headless)
        Toolkit().repaintNativeWindow(window);
}

// Headless, a fixed 1024 by 768 stands for the screen, so callers that compute positions still get
// a usable size.
void ScreenSize(int* width, int* height) {
    if (!headless) {
        Toolkit().screenSize(width, height);
        return;
    }
    *width = 1024;
    *height = 768;
}

void DrawText(Bitmap& target, int x, int y, const std::string& text, Font& font, COLORREF textColor,
              bool opaque, COLORREF backColor) {
    // Headless, the bitmap keeps its pixels: no fonts are loaded to draw with.
    if (!headless)
        Toolkit().drawText(target, x, y, text, font, textColor, opaque, backColor);
}

std::string ResolveFace(const std::string& requested, DWORD pitchAndFamily) {
    // Headless, the requested face comes back unchanged, as there are no fonts to match it
    // against.
    return headless ? requested : Toolkit().resolveFace(requested, pitchAndFamily);
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    return headless ? -1 : Toolkit().showMessageBox(owner, text, caption, type);
}

DialogUnits MeasureDialogUnits(const std::string& face, int pointSize) {
    // Headless, the units are the defaults of DialogUnits, not measured from the face and size.
    return headless ? DialogUnits{} : Toolkit().measureDialogUnits(face, pointSize);
}

void CreatePanelWidget(HWND panel, HWND parent, int width, int height, const std::string& face,
                       int pointSize, const std::vector<ControlView>& controls) {
    if (!headless)
        Toolkit().createPanelWidget(panel, parent, width, height, face, pointSize, controls);
}

void DestroyPanelWidget(HWND panel) {
    if (!headless)
        Toolkit().destroyPanelWidget(panel);
}

void SyncControlWidget(HWND control) {
    if (!headless)
        Toolkit().syncControlWidget(control);
}

void EnableNativeWindow(HWND window, bool enable) {
    if (!headless)
        Toolkit().enableNativeWindow(window, enable);
}

void CreateFileDialog(const FileDialogView& view) {
    if (!headless)
        Toolkit().createFileDialog(view);
}

bool ExecFileDialog(HWND dialog, const FileDialogCallbacks& callbacks) {
    // Headless, the dialog ends at once as not accepted, and none of the callbacks is called.
    return !headless && Toolkit().execFileDialog(dialog, callbacks);
}

void CloseFileDialog(HWND dialog, bool accepted) {
    if (!headless)
        Toolkit().closeFileDialog(dialog, accepted);
}

void DestroyFileDialog(HWND dialog) {
    if (!headless)
        Toolkit().destroyFileDialog(dialog);
}

} // namespace backend
