// What is copied to a window is on the screen at once, whichever thread copies it and however
// long the UI thread stays away from its event loop. Read back from the X server's screen (the
// root window), not from any buffer of ours, on an X server this test starts for itself.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/app.h"
#include "platform/win/gdi.h"
#include "platform/win/qt/native_window.h"
#include "platform/win/window.h"
#include "tests/support/x_server.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 80;

// The test's own X server, for the whole suite; null when Xvfb is not installed.
XServer* server = nullptr;

// The screen's pixel at a point of the window's client area, through a connection of the test.
class ScreenReader {
public:
    ScreenReader() : connection(xcb_connect(server->Display().c_str(), nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~ScreenReader() { xcb_disconnect(connection); }
    uint32_t Pixel(xcb_window_t window, int x, int y) {
        auto* place = xcb_translate_coordinates_reply(
            connection,
            xcb_translate_coordinates(connection, window, root, static_cast<int16_t>(x),
                                      static_cast<int16_t>(y)),
            nullptr);
        if (!place)
            return 0xDEADBEEF;
        const int16_t sx = place->dst_x, sy = place->dst_y;
        std::free(place);
        auto* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, sx, sy, 1, 1, ~0u), nullptr);
        if (!image)
            return 0xDEADBEEF;
        uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image), 4);
        std::free(image);
        return pixel & 0xFFFFFF;
    }
    // Polls the screen, never the toolkit's loop: the calling thread stays busy throughout.
    bool Shows(xcb_window_t window, uint32_t rgb) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Pixel(window, kWidth / 2, kHeight / 2) == rgb && Pixel(window, 1, 1) == rgb &&
                Pixel(window, kWidth - 2, kHeight - 2) == rgb)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    xcb_connection_t* connection;
    xcb_window_t root = 0;
};

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// As the progress window paints: compose in a memory surface, one copy to the window.
void PaintWindow(HWND window, COLORREF colour) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, kWidth, kHeight);
    HGDIOBJ old = SelectObject(memory, picture);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(memory, &all, brush);
    BitBlt(screen, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(brush);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(window, screen);
}

uint32_t Rgb(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

class Screen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XServer::Installed("Xvfb"))
            return;
        server = new XServer;
        ASSERT_TRUE(server->Start("640x480x24")) << "Xvfb did not start";
        setenv("DISPLAY", server->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ASSERT_TRUE(EnsureApplication());
        WNDCLASS wc;
        wc.lpfnWndProc = Procedure;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = "ScreenTest";
        RegisterClass(wc);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server)
            GTEST_SKIP() << "no Xvfb on this machine";
        RECT frame{0, 0, kWidth, kHeight};
        AdjustWindowRect(&frame, WS_CAPTION | WS_SYSMENU, FALSE);
        window = CreateWindowEx(0, "ScreenTest", "screen", WS_CAPTION | WS_SYSMENU, 10, 10,
                                frame.right - frame.left, frame.bottom - frame.top, 0, 0,
                                GetModuleHandle(nullptr), nullptr);
        ASSERT_NE(window, 0);
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
    }
    xcb_window_t Native() { return static_cast<xcb_window_t>(NativeWidget(window)->winId()); }

    HWND window = 0;
};

TEST_F(Screen, AWindowIsPaintedFromTheMomentItIsShownAndStaysSoWhenMadeTopmost) {
    PaintWindow(window, RGB(250, 200, 0)); // before it is shown, as the first picture is
    ShowWindow(window, SW_SHOWNORMAL);
    ScreenReader reader;
    EXPECT_TRUE(reader.Shows(Native(), Rgb(RGB(250, 200, 0))));
    // As the program shows its progress window: on top of the others, then painted from the
    // progress thread while the UI thread waits.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    std::thread([&] { PaintWindow(window, RGB(0, 200, 250)); }).join();
    EXPECT_TRUE(reader.Shows(Native(), Rgb(RGB(0, 200, 250))));
}

TEST_F(Screen, ACopyReachesTheScreenAtOnceFromEitherThreadWhileTheUiThreadIsBusy) {
    ShowWindow(window, SW_SHOWNORMAL);
    const xcb_window_t native = Native();
    ScreenReader reader;
    ASSERT_TRUE(reader.Shows(native, 0));
    struct Case {
        const char* what;
        bool fromUiThread;
        COLORREF colour;
    } cases[] = {
        {"the progress thread paints while the UI thread waits for it", false, RGB(0, 160, 0)},
        {"the UI thread paints, then blocks", true, RGB(0, 0, 230)},
        {"the progress thread again, after the UI thread's copy", false, RGB(230, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool shown = false;
        if (c.fromUiThread) {
            PaintWindow(window, c.colour);
            // The blocking call: the UI thread waits for another that reads the screen.
            std::thread([&] { shown = ScreenReader().Shows(native, Rgb(c.colour)); }).join();
        } else {
            std::thread([&] { PaintWindow(window, c.colour); }).join();
            shown = reader.Shows(native, Rgb(c.colour));
        }
        EXPECT_TRUE(shown);
    }
}

} // namespace

namespace {

// The X server goes away under a program whose progress thread paints (the session ends): the
// program ends with exit code 1, never by a signal from its own threads running into the
// toolkit's destructors.
TEST(LostDisplay, AProgramPaintingFromItsThreadEndsWithExitCodeOne) {
    if (!XServer::Installed("Xvfb"))
        GTEST_SKIP() << "no Xvfb on this machine";
    XServer lost;
    ASSERT_TRUE(lost.Start("640x480x24")) << "Xvfb did not start";
    const std::string display = lost.Display();
    const char* bin = std::getenv("MINITOLUMI_BIN");
    ASSERT_NE(bin, nullptr);
    const std::string demo = std::string(bin) + "/../tests/paint_until_lost";
    std::vector<std::string> environment = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {demo.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, demo.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                          envp.data()),
              0);
    // Up once its window is on the screen: a mapped child of the root.
    xcb_connection_t* watch = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch)).data->root;
    auto mapped = [&] {
        auto* tree = xcb_query_tree_reply(watch, xcb_query_tree(watch, root), nullptr);
        bool any = false;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
            auto* a = xcb_get_window_attributes_reply(
                watch, xcb_get_window_attributes(watch, xcb_query_tree_children(tree)[i]), nullptr);
            any = any || (a && a->map_state == XCB_MAP_STATE_VIEWABLE);
            std::free(a);
        }
        std::free(tree);
        return any;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mapped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_disconnect(watch);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few pictures painted
    lost.Stop();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
