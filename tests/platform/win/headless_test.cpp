// Windows nobody sees (the terminal's batch): the layer works as with a toolkit, from any thread,
// and loads none.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dshow/notify_window.h"
#include "platform/win/app.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "platform/win/window.h"

namespace {

constexpr UINT WM_GRAPHEVENT = 4649;
constexpr UINT kStep = WM_APP + 1;
constexpr UINT kLast = WM_APP + 2;
constexpr UINT kDouble = WM_APP + 3;

// Points at the test's local vector while its loop runs; when it is null, the procedure records
// nothing. It is set before the other thread starts and cleared after that thread is joined.
std::vector<std::pair<UINT, WPARAM>>* seen = nullptr;
std::thread::id procedureThread;

// Two messages get special treatment: kLast asks the loop to end with exit code 3, and kDouble
// answers twice its wParam. kDouble is left out of the record, as are messages from creating and
// showing the window, because the test compares an exact count.
LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (seen && (message == kStep || message == WM_GRAPHEVENT || message == kLast)) {
        seen->emplace_back(message, wParam);
        procedureThread = std::this_thread::get_id();
    }
    if (message == kLast)
        PostQuitMessage(3);
    if (message == kDouble)
        return static_cast<LRESULT>(wParam * 2);
    return DefWindowProc(window, message, wParam, lParam);
}

// Searches the process's own memory map for part of a library's file name, so a library pulled in
// by another one is found too.
bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(HeadlessWindows, TheMessageLoopRunsAndNoToolkitIsLoaded) {
    UseHeadlessWindows();
    ASSERT_TRUE(EnsureApplication());
    WNDCLASS wc{};
    wc.lpfnWndProc = Procedure;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = "MiniTolumi";
    ASSERT_NE(RegisterClass(wc), 0);
    HWND window = CreateWindowEx(0, "MiniTolumi", "とるみ", WS_CAPTION | WS_SYSMENU, 40, 30, 200,
                                 80, 0, 0, GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(window, 0);
    ShowWindow(window, SW_SHOWDEFAULT);
    SetWindowText(window, "エンコード 準備中");
    EXPECT_EQ(GetWindowText(window), "エンコード 準備中");
    RECT outer;
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);

    // Posted messages and graph events from another thread arrive in order; a message sent from
    // another thread runs on the UI thread, and its sender gets the answer.
    std::vector<std::pair<UINT, WPARAM>> messages;
    seen = &messages;
    NotifyWindowPoster graphPoster = GetNotifyWindowPoster();
    ASSERT_EQ(graphPoster, &PostNotifyMessage) << "the graph's events reach PostMessage";
    constexpr int kCount = 500;
    std::atomic<LRESULT> answer{0};
    std::thread other([&] {
        for (int i = 0; i < kCount; ++i) {
            // The two posting routes alternate: i = 0 goes as WM_GRAPHEVENT, 1 as kStep, 2 as
            // WM_GRAPHEVENT again. This checks the order across both routes, not just within each.
            if (i % 2)
                PostMessage(window, kStep, i, 0);
            else
                graphPoster(window, WM_GRAPHEVENT, i, 0);
        }
        // Blocks until the loop below has run the procedure, which answers 21 * 2 = 42.
        answer = SendMessage(window, kDouble, 21, 0);
        PostMessage(window, kLast, 0, 0);
    });
    MSG msg;
    int got;
    while ((got = GetMessage(&msg, 0, 0, 0)) > 0)
        DispatchMessage(&msg);
    // The join must follow the loop: the sender waits for this thread to handle kDouble, so
    // joining first would leave both threads waiting.
    other.join();
    seen = nullptr;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    // The quit message carries the code given to PostQuitMessage in its wParam.
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(answer, 42);
    // 500 posted messages and the final kLast make 501.
    ASSERT_EQ(messages.size(), size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(messages[i].first, i % 2 ? kStep : WM_GRAPHEVENT);
        ASSERT_EQ(messages[i].second, WPARAM(i));
    }
    EXPECT_EQ(procedureThread, std::this_thread::get_id());

    // A message box has nobody to answer it: it is written to stderr, as without a display.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(window, "テキスト", "エラー No.109", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "エラー No.109: テキスト\n");
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));

    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it.
    EXPECT_EQ(dlopen("libtolumi_win_qt.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(Mapped("libQt6Core")) << "the toolkit's libraries were loaded";
}

} // namespace

namespace {

// On a Wayland desktop the toolkit speaks X through the desktop's X server wherever there is
// one: only there does what is drawn reach the screen while the UI thread is busy.
TEST(DisplayPlatform, XWhereverAnXDisplayIsReachableAndTheUsersChoiceStands) {
    struct Case {
        const char* what;
        const char* platform; // QT_QPA_PLATFORM; null: unset
        const char* display;  // DISPLAY; null: unset
        const char* wayland;  // WAYLAND_DISPLAY; null: unset
        const char* chosen;
    } cases[] = {
        {"a Wayland desktop with its X server", nullptr, "localhost:7", "wayland-0", "xcb"},
        {"an X desktop", nullptr, "localhost:7", nullptr, "xcb"},
        {"Wayland without an X server", nullptr, nullptr, "wayland-0", ""},
        {"an X display whose socket is gone", nullptr, ":99999", "wayland-0", ""},
        {"the user's choice", "wayland", "localhost:7", "wayland-0", ""},
    };
    // What the test changes is put back, for the cases after it in this process.
    struct Saved {
        std::vector<std::pair<std::string, std::optional<std::string>>> values;
        Saved() {
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
                const char* value = std::getenv(name);
                values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        ~Saved() {
            for (const auto& [name, value] : values) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
        }
    } saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [name, value] :
             {std::pair{"QT_QPA_PLATFORM", c.platform}, std::pair{"DISPLAY", c.display},
              std::pair{"WAYLAND_DISPLAY", c.wayland}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        EXPECT_EQ(PreferredDisplayPlatform(), c.chosen);
    }
}

} // namespace
