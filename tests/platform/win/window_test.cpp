/*
 * Drives the Win32-style window, message, drawing and message-box calls and checks their effect on
 * the Qt widgets behind them. The fixture registers one window class for the process and gives
 * each test a fresh window, whose procedure records what reaches it through a file-wide pointer to
 * the fixture's log. Messages get to that procedure either from a GetMessage and DispatchMessage
 * loop or while Qt's own event loop turns, and the tests cover both. Several tests call in from a
 * second thread, with the main thread either turning events or deliberately not doing so, to pin
 * down which calls may depend on the UI thread.
 */
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/dshow/notify_window.h"
#include "platform/win/app.h"
#include "platform/win/gdi.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "tests/support/wait_for.h"

namespace {

constexpr UINT WM_GRAPHEVENT = 4649;
constexpr UINT kStep = WM_APP + 1;
// The procedure answers this one with PostQuitMessage, so posting it last ends a GetMessage loop
// after the messages queued before it.
constexpr UINT kLast = WM_APP + 2;

// Written by the procedure without a lock, so it relies on the procedure running on the same
// thread that reads it; two tests compare procedureThread with their own id to check that.
struct Log {
    std::vector<std::pair<UINT, WPARAM>> messages;
    std::thread::id procedureThread;
    bool rectDuringDestroy = false;
    std::function<void()> onStep;
};
// The procedure is a free function, so this is its only way to the running test's log. It is null
// between tests, hence the checks before each use.
Log* log = nullptr;

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Creation and final teardown messages are left out, so that index 0 is the first message a
    // test itself caused, such as WM_CLOSE in the close-box test.
    if (log && message != WM_CREATE && message != WM_NCDESTROY) {
        log->messages.emplace_back(message, wParam);
        log->procedureThread = std::this_thread::get_id();
    }
    if (message == WM_DESTROY && log) {
        RECT r;
        log->rectDuringDestroy = GetWindowRect(window, &r) && r.right - r.left > 0;
    }
    if (message == kLast)
        PostQuitMessage(0);
    // The reply depends on wParam, so a sender can tell that the procedure's own result came back:
    // 21 gives 42.
    if (message == WM_APP + 3)
        return static_cast<LRESULT>(wParam * 2);
    // Runs after the message has been logged, so a callback that waits for two logged messages is
    // waiting for just one more.
    if (message == kStep && log && log->onStep)
        log->onStep();
    return DefWindowProc(window, message, wParam, lParam);
}

// Waits while this thread runs its event loop, as the UI thread does.
bool WaitTurningEvents(const std::function<bool()>& condition) {
    // Each turn handles Qt events for up to 10 ms. Merely sleeping here would keep back whatever
    // needs this thread's loop to be delivered.
    return WaitFor(condition, std::chrono::seconds(10),
                   [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes first because Qt widgets cannot be created before the application object exists.
        ASSERT_TRUE(EnsureApplication());
        static bool registered = false; // the class outlives a --gtest_repeat round
        if (registered)
            return;
        registered = true;
        WNDCLASS wc;
        wc.lpfnWndProc = Procedure;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "MiniTolumi";
        ASSERT_NE(RegisterClass(wc), 0);
        // This refusal is also why the flag above is needed: a second round would get 0 from the
        // first registration and fail its assertion.
        EXPECT_EQ(RegisterClass(wc), 0) << "a class name is registered once";
    }
    void SetUp() override {
        // Set before the window is created, so the procedure has a log from its first message on.
        log = &events;
        RECT r{0, 0, 200, 80};
        // Grows the wanted 200x80 client area to the outer size that CreateWindowEx takes. The
        // edges may move below zero, so width and height are taken as differences.
        AdjustWindowRect(&r, WS_CAPTION | WS_SYSMENU, FALSE);
        window = CreateWindowEx(0, "MiniTolumi", "とるみのファイル選択", WS_CAPTION | WS_SYSMENU,
                                40, 30, r.right - r.left, r.bottom - r.top, 0, 0,
                                GetModuleHandle(nullptr), nullptr);
        ASSERT_NE(window, 0);
    }
    void TearDown() override {
        // A test may have destroyed its window already, as the close-box test does.
        if (IsWindow(window))
            DestroyWindow(window);
        // Widgets waiting for deleteLater go now. Every test starts with the same title, so a
        // leftover widget could be mistaken for the next test's window by Native().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Cleared only after the window is destroyed, because that still calls the procedure, and
        // before the fixture that owns the log goes away.
        log = nullptr;
    }
    // Finds the widget by comparing titles, and returns null if none matches. After a title change
    // from another thread the widget may lag behind, so fetch it before changing the text.
    QWidget* Native() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->windowTitle() == QString::fromStdString(GetWindowText(window)))
                return w;
        return nullptr;
    }
    Log events;
    HWND window = 0;
};

TEST_F(Window, ClientAreaIsExactlyTheSizeAsked) {
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 80);
    ShowWindow(window, SW_SHOWDEFAULT);
    QWidget* native = Native();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->size(), QSize(200, 80));
    // The style passed at creation has no WS_MINIMIZEBOX, so no minimise button may be offered.
    EXPECT_FALSE(native->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(GetWindowText(window), "とるみのファイル選択");
    // The position asked for is where the window reports itself, for saving at shut-down.
    RECT outer;
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    RECT desktop;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(desktop.right, screen.width());
    EXPECT_EQ(desktop.bottom, screen.height());
}

TEST_F(Window, ShowStatesAndTopmost) {
    ShowWindow(window, SW_SHOWMINIMIZED);
    UpdateWindow(window);
    EXPECT_TRUE(IsIconic(window));
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_FALSE(IsIconic(window));
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored; only the stacking order changes.
    EXPECT_TRUE(SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    QWidget* native = Native();
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags are changed, so it has to be shown again afterwards.
    EXPECT_TRUE(native->isVisible()) << "changing the z-order keeps the window shown";
}

TEST_F(Window, MessagesPostedFromAnotherThreadArriveInOrder) {
    constexpr int kCount = 2000;
    NotifyWindowPoster graphPoster = GetNotifyWindowPoster();
    ASSERT_EQ(graphPoster, &PostNotifyMessage) << "the application installs the poster";
    std::thread poster([this, graphPoster] {
        // Even numbers take the media route and odd ones PostMessage, with the number itself in
        // wParam, so one sequence shows whether the two routes keep a common order.
        for (int i = 0; i < kCount; ++i) {
            if (i % 2)
                PostMessage(window, kStep, i, 0);
            else
                graphPoster(window, WM_GRAPHEVENT, i, 0); // the media framework's route
        }
        PostMessage(window, kLast, 0, 0);
    });
    MSG msg;
    int got;
    while ((got = GetMessage(&msg, 0, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    poster.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    // The 2000 numbered messages plus kLast make 2001. WM_QUIT ends the loop without being
    // dispatched, so it is not logged.
    ASSERT_EQ(events.messages.size(), size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(events.messages[i].first, i % 2 ? kStep : WM_GRAPHEVENT);
        ASSERT_EQ(events.messages[i].second, WPARAM(i));
    }
    EXPECT_EQ(events.procedureThread, std::this_thread::get_id());
    EXPECT_FALSE(PostMessage(0x7777, kStep, 0, 0)) << "no such window";
}

TEST_F(Window, PostedMessagesReachTheProcedureDuringAModalLoop) {
    PostMessage(window, kStep, 5, 0);
    // A dialog's own loop, not GetMessage, is running.
    EXPECT_TRUE(WaitTurningEvents([&] { return !events.messages.empty(); }));
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_EQ(events.messages[0].second, 5u);
}

TEST_F(Window, SendMessageFromAnotherThreadRunsOnTheUiThreadAndWaits) {
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        result = SendMessage(window, WM_APP + 3, 21, 0);
        done = true;
    });
    // Events must turn before the join: the sender is blocked until the procedure has run on this
    // thread, so joining first would deadlock.
    EXPECT_TRUE(WaitTurningEvents([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(events.procedureThread, std::this_thread::get_id());
}

TEST_F(Window, SetWindowTextFromAnotherThreadNeverWaitsForTheUiThread) {
    ShowWindow(window, SW_SHOWDEFAULT);
    QWidget* native = Native();
    ASSERT_NE(native, nullptr);
    std::atomic<bool> returned{false};
    std::thread progress([&] {
        SetWindowText(window, "(2/3) 25% ふるみ中");
        returned = true;
    });
    // The UI thread is busy (it does not run its loop) until the other thread is through.
    WaitFor([&] { return returned.load(); }, std::chrono::seconds(10),
            [] { std::this_thread::yield(); });
    progress.join();
    ASSERT_TRUE(returned);
    // The new text must be readable at once, before this thread has turned any events; the
    // widget's own title is allowed to follow later.
    EXPECT_EQ(GetWindowText(window), "(2/3) 25% ふるみ中");
    EXPECT_TRUE(WaitTurningEvents([&] { return native->windowTitle() == "(2/3) 25% ふるみ中"; }));
}

TEST_F(Window, CloseBoxReachesTheProcedureAsDestroy) {
    ShowWindow(window, SW_SHOWDEFAULT);
    QWidget* native = Native();
    ASSERT_NE(native, nullptr);
    native->close();
    // No events are turned after close(), so both messages must have been delivered inside that
    // call. The assertion also guards the indexing below.
    ASSERT_GE(events.messages.size(), 2u);
    EXPECT_EQ(events.messages[0].first, WM_CLOSE);
    EXPECT_EQ(events.messages[1].first, WM_DESTROY);
    EXPECT_TRUE(events.rectDuringDestroy) << "the position can still be read in WM_DESTROY";
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Window, PaintingFromAnotherThreadReachesTheScreen) {
    ShowWindow(window, SW_SHOWDEFAULT);
    QWidget* native = Native();
    ASSERT_NE(native, nullptr);
    std::thread painter([this] {
        HDC screen = GetDC(window);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP picture = CreateCompatibleBitmap(screen, 200, 80);
        SelectObject(memory, picture);
        RECT all{0, 0, 200, 80};
        HBRUSH brush = CreateSolidBrush(RGB(10, 120, 230));
        FillRect(memory, &all, brush);
        BitBlt(screen, 0, 0, 200, 80, memory, 0, 0, SRCCOPY);
        DeleteObject(brush);
        // The DC goes before the bitmap, because a bitmap should not be deleted while it is still
        // selected into a DC.
        DeleteDC(memory);
        DeleteObject(picture);
        ReleaseDC(window, screen);
    });
    // Joined without turning events, so the test would hang here if any drawing call waited for
    // the UI thread.
    painter.join();
    EXPECT_TRUE(WaitTurningEvents([&] {
        // Checks the middle and the last pixel, (199, 79) of 200x80, so a copy one row or column
        // short is noticed.
        QImage shot = native->grab().toImage();
        return shot.pixelColor(100, 40) == QColor(10, 120, 230) &&
               shot.pixelColor(199, 79) == QColor(10, 120, 230);
    }));
    // Opaque on a display whose windows carry an alpha channel (Wayland's): the surface's
    // fourth byte is no alpha.
    QImage withAlpha(200, 80, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so a pixel drawn with less than full alpha would differ from the
    // opaque colour expected below.
    withAlpha.fill(Qt::transparent);
    native->render(&withAlpha);
    EXPECT_EQ(withAlpha.pixelColor(100, 40), QColor(10, 120, 230));
}

} // namespace

namespace {

TEST_F(Window, AModalLoopInsideTheProcedureStillReceivesMessagesQueuedBeforeIt) {
    bool nestedSawSecond = false;
    events.onStep = [&] {
        events.onStep = nullptr;
        // A message box or dialog: its own loop, entered while the second message waits.
        nestedSawSecond = WaitTurningEvents([&] { return events.messages.size() >= 2; });
    };
    // Posted from an event GetMessage's own wait handles, so that the wake-up is used up there.
    QTimer::singleShot(0, [this] {
        PostMessage(window, kStep, 1, 0);
        PostMessage(window, kStep, 2, 0);
        PostMessage(window, kLast, 0, 0);
        QCoreApplication::sendPostedEvents();
    });
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    EXPECT_TRUE(nestedSawSecond);
    // Exactly three: a message handled by the nested loop must not be handed out again by the
    // outer GetMessage.
    ASSERT_EQ(events.messages.size(), 3u);
    EXPECT_EQ(events.messages[1].second, 2u);
    EXPECT_EQ(events.messages[2].first, kLast);
}

} // namespace

namespace {

// What a box on the screen looked like while it was up.
struct ShownBox {
    // Stays false if no message box was active when the timer fired; the other fields mean nothing
    // then.
    bool seen = false;
    QWidget* parent = nullptr;
    bool staysOnTop = false;
    QString text;
    QRect frame;
};

// Shows a box as the program does and reads it while it is up, then presses OK.
ShownBox ShowBox(HWND owner, const std::string& text) {
    ShownBox shown;
    // Queued beforehand because MessageBox blocks until the box is closed; the timer fires inside
    // the box's own loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = {true, box->parentWidget(), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                 box->text(), box->frameGeometry()};
        box->accept();
    });
    MessageBox(owner, text, "エラー No.102", MB_OK);
    return shown;
}

TEST_F(Window, ABoxStaysAboveTheProgramsShownWindowAndLiesOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The progress window, topmost, in the screen's bottom-right corner.
    SetWindowPos(window, HWND_TOPMOST, screen.right() - 150, screen.bottom() - 60, 0, 0,
                 SWP_NOSIZE);
    ShowWindow(window, SW_SHOWDEFAULT);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_NE(Native(), nullptr);
    // 404 characters without a space, so wrapping at words alone could not keep the box narrow.
    const std::string longName = std::string(400, 'x') + ".mp3";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a short text", "ファイルの読み込みができませんでした。"},
        {"a name with no place to break", longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No owner is given, so the parent checked below is the one MessageBox chose by itself.
        const ShownBox box = ShowBox(0, c.text);
        ASSERT_TRUE(box.seen);
        EXPECT_EQ(box.parent, Native()) << "kept above the shown window";
        EXPECT_TRUE(box.staysOnTop) << "in the topmost windows' layer";
        EXPECT_TRUE(screen.contains(box.frame)) << box.frame.x() << "," << box.frame.y() << " "
                                                << box.frame.width() << "x" << box.frame.height();
    }
    // A minimised window is no box's parent: a window manager would restore it.
    ShowWindow(window, SW_SHOWMINIMIZED);
    const ShownBox box = ShowBox(0, "text");
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.parent, nullptr);
    EXPECT_TRUE(box.staysOnTop);
}

TEST_F(Window, ABoxNamesTheFileItIsAboutOnceAndOnOneLine) {
    // The name is added on a line of its own unless the text already holds it as a whole name. A
    // slash, space or colon beside it still counts as whole, but in "bba.mp3x" letters adjoin it,
    // so it is added. The newline and the tab in a name each become "?", which keeps it on one
    // line.
    struct Case {
        const char* what;
        std::string subject, text;
        QString shows;
    } cases[] = {
        {"the name under the text", "a.mp3", "ファイルの読み込みができませんでした。",
         "ファイルの読み込みができませんでした。\na.mp3"},
        {"a text that names it already", "a.mp3", "変換中にエラーが発生しました\na.mp3",
         "変換中にエラーが発生しました\na.mp3"},
        {"a text that names it in a reason", "a.mp3", "失敗\nopen a.mp3: not a media file",
         "失敗\nopen a.mp3: not a media file"},
        {"a text that names it in a path", "a.mp3", "失敗\n/music/a.mp3", "失敗\n/music/a.mp3"},
        {"a text that holds the name only inside a longer one", "a.mp3", "失敗\nbba.mp3x",
         "失敗\nbba.mp3x\na.mp3"},
        {"control characters in a name", "x\n(2/14) fake.wav\t.wav", "text",
         "text\nx?(2/14) fake.wav?.wav"},
        {"no subject", "", "text", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMessageBoxSubject(c.subject);
        const ShownBox box = ShowBox(0, c.text);
        ASSERT_TRUE(box.seen);
        EXPECT_EQ(box.text.toStdString(), c.shows.toStdString());
    }
    // The subject stays set from one box to the next, so it is emptied here to keep it out of
    // later tests' boxes.
    SetMessageBoxSubject({});
}

} // namespace
