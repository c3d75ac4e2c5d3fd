// The toolkit side of the windowing layer: the application, native windows showing the layer's
// surfaces, the event loop, text rendering and the message box.

#include <sys/syscall.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/debug_log.h"
#include "platform/win/app.h"
#include "platform/win/backend.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"
#include "platform/win/qt/display_lost.h"
#include "platform/win/qt/native_window.h"
#include "platform/win/qt/qt_internal.h"
#include "platform/win/qt/screen_presenter.h"
#include "platform/win/resource.h"
#include "platform/win/window.h"
#include "platform/win/window_table.h"

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x1229);

// One wake event at a time is enough: its handler (or GetMessage) takes every waiting message.
std::atomic<bool> wakePending{false};

// Held while an event for the dispatcher is made and posted, and taken once before each is
// handled. Qt's own queue orders the two already, but its locks are invisible to the thread
// sanitizer; this one states the same order where the sanitizer sees it, so the event and the
// work it carries read as handed over rather than raced.
std::mutex postLock;

class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        { std::lock_guard posted(postLock); }
        if (e->type() == kWakeEvent) {
            wakePending = false;
            DeliverPostedMessages();
            return true;
        }
        return QObject::event(e);
    }
};

// Sends what the toolkit has queued for the X server now: the UI thread may not return to the
// event loop (which flushes) for a while, and a window it maps must appear meanwhile.
void FlushToolkit() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection())
        xcb_flush(x11->connection());
}

class NativeWindow : public QWidget {
public:
    explicit NativeWindow(HWND window) : handle(window) {}
    HWND handle;

    // The screen is painted from the surface by the presenter too, from the drawing thread.
    void TrackOnScreen() {
        auto record = FindWindowRecord(handle);
        if (record && record->surface && internalWinId())
            presenter::Track(handle, static_cast<uint32_t>(internalWinId()), record->surface);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WinIdChange)
            TrackOnScreen();
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        auto record = FindWindowRecord(handle);
        if (!record)
            return;
        Bitmap& surface = *record->surface;
        QPainter painter(this);
        std::lock_guard lock(surface.lock);
        QImage image(reinterpret_cast<const uchar*>(surface.pixels.data()), surface.width,
                     surface.height, surface.width * 4, QImage::Format_RGB32);
        // The surface's fourth byte is no alpha (GDI leaves it 0, the toolkit's text 0xFF); a
        // display whose windows have an alpha channel (Wayland) would show 0 as see-through.
        painter.drawImage(0, 0, image.convertToFormat(QImage::Format_RGB888));
    }
    void closeEvent(QCloseEvent* e) override {
        // The close box and the system menu reach the procedure as WM_CLOSE; the default
        // procedure destroys the window, which sends WM_DESTROY.
        e->ignore();
        SendMessage(handle, WM_CLOSE, 0, 0);
    }
};

QApplication* application = nullptr;
Dispatcher* dispatcher = nullptr;
std::mutex startLock;
std::map<HWND, QPointer<QWidget>> nativeWindows; // UI thread only
std::mutex titleLock;
std::map<HWND, std::string> latestTitle; // captions not yet given to the toolkit

QWidget* Native(HWND window) {
    auto it = nativeWindows.find(window);
    return it == nativeWindows.end() ? nullptr : it->second.data();
}

bool IsMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void OnUi(std::function<void()> work) {
    if (backend::IsUiThread())
        work();
    else
        backend::RunOnUiThread(std::move(work));
}

// Whether a font carries this family name in any of its languages.
bool InstalledFace(const std::string& face) {
    if (face.empty())
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

QImage IconImage(const Icon& icon) {
    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x)
            image.setPixel(x, y, icon.pixels[static_cast<size_t>(y) * icon.width + x]);
    return image;
}

// The window a message box is kept above: its owner, else the dialog that is up, else a shown
// window of the program. Never a minimised one: a window manager restores the window that a
// box it raises is transient for.
QWidget* BoxParent(QWidget* owner) {
    auto shown = [](QWidget* w) { return w && w->isVisible() && !w->isMinimized(); };
    if (shown(owner) && owner->isWindow())
        return owner;
    if (QWidget* modal = QApplication::activeModalWidget(); shown(modal))
        return modal;
    for (const auto& [handle, widget] : nativeWindows)
        if (shown(widget) && widget->isWindow())
            return widget;
    return nullptr;
}

QScreen* BoxScreen(QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

// A line too wide for three quarters of the screen (a long file name or path has no place to
// break) is shortened in its middle, so the box fits on the screen and shows both ends.
QString FitLines(const QString& text, const QFont& font, QScreen* screen) {
    if (!screen)
        return text;
    const QFontMetrics metrics(font);
    const int room = screen->availableGeometry().width() * 3 / 4;
    QStringList lines = text.split('\n');
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, room);
    return lines.join('\n');
}

// Centres a box over `owner`, or the screen when it has none, then moves it as far as needed
// to lie wholly on the screen's free area with the frame the window manager adds (as `parent`
// wears it, or a caption's height before any window is shown). The position is the program's,
// so window managers keep it.
void PlaceOnScreen(QWidget* box, QWidget* owner, QWidget* parent) {
    QScreen* screen = BoxScreen(parent);
    if (!screen)
        return;
    box->adjustSize();
    const QRect area = screen->availableGeometry();
    QMargins frame(1, 24, 1, 1);
    if (parent) {
        const QRect outer = parent->frameGeometry(), inner = parent->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outer(box->width() + frame.left() + frame.right(),
                      box->height() + frame.top() + frame.bottom());
    const QPoint centre = owner ? owner->frameGeometry().center() : area.center();
    const int x = std::max(area.left(), std::min(centre.x() - outer.width() / 2,
                                                 area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(centre.y() - outer.height() / 2,
                                                area.top() + area.height() - outer.height()));
    box->move(x, y); // a window's position is its frame's
}

} // namespace

QIcon ProgramIcon() {
    const int id = ProgramIconId();
    const Icon* icon = id ? LoadIcon(GetModuleHandle(nullptr), id) : nullptr;
    return icon ? QIcon(QPixmap::fromImage(IconImage(*icon))) : QIcon();
}

// A dialog's frame as its style asks: a caption with the close box only, and, unless it can be
// resized, fixed size hints.
void UseDialogFrame(QWidget* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (QIcon icon = ProgramIcon(); !icon.isNull())
        dialog->setWindowIcon(icon);
}

void RegisterNativeWidget(HWND window, QWidget* widget) {
    if (widget)
        nativeWindows[window] = widget;
    else
        nativeWindows.erase(window);
}

// The toolkit's own messages (a missing runtime folder, a font it could not find) go to the
// debug log under "qt"; only a fatal one reaches stderr without it.
constinit DebugCategory kToolkitLog("qt");

static void ToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The toolkit says this just before it calls exit() itself.
    if (text.startsWith(QLatin1String("The X11 connection broke")))
        EndForLostDisplay();
    LogLevel level = LogLevel::Error;
    switch (type) {
    case QtDebugMsg:
        level = LogLevel::Debug;
        break;
    case QtInfoMsg:
        level = LogLevel::Info;
        break;
    case QtWarningMsg:
        level = LogLevel::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    if (type == QtFatalMsg && !kToolkitLog.On(level))
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    DEBUG_LOG(kToolkitLog, level, "%s", text.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

// The application, created on the first call from the main thread when a display can be used.
static bool StartApplication() {
    std::lock_guard lock(startLock);
    if (application)
        return true;
    if (QCoreApplication::instance() || !IsMainThread() || !HasDisplay())
        return false;
    static int argc = 1;
    static char name[] = "MiniTolumi";
    static char option[] = "-platform";
    static std::string platform;
    static char* argv[] = {name, nullptr, nullptr, nullptr};
    platform = PreferredDisplayPlatform();
    if (!platform.empty()) {
        argv[1] = option;
        argv[2] = platform.data();
        argc = 3;
    }
    qInstallMessageHandler(ToolkitMessage);
    application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase_ja", "qt_ja"}) {
        auto* translator = new QTranslator(application);
        if (translator->load(QString::fromLatin1(catalogue), translations) ||
            translator->load(QString::fromLatin1(catalogue),
                             QStringLiteral("/usr/share/qt6/translations")))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    dispatcher = new Dispatcher;
    presenter::Start();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        EndProcessWhenTheDisplayIsLost();
    return true;
}

QWidget* NativeWidget(HWND window) {
    return Native(window);
}

namespace backend {

bool EnsureApplication() {
    return StartApplication();
}

bool IsUiThread() {
    return application && QThread::currentThread() == application->thread();
}

void ProcessEvents(bool wait) {
    QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void Wake() {
    if (dispatcher && !wakePending.exchange(true)) {
        std::lock_guard posting(postLock);
        QCoreApplication::postEvent(dispatcher, new QEvent(kWakeEvent));
    }
}

void RunOnUiThread(std::function<void()> work) {
    if (dispatcher) {
        std::lock_guard posting(postLock);
        QMetaObject::invokeMethod(dispatcher, std::move(work), Qt::QueuedConnection);
    }
}

void CreateNativeWindow(const NativeWindowSpec& request) {
    auto* w = new NativeWindow(request.window);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (request.systemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (request.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (request.maximizeBox)
        flags |= Qt::WindowMaximizeButtonHint;
    if (request.topmost)
        flags |= Qt::WindowStaysOnTopHint;
    w->setWindowFlags(flags);
    w->setAttribute(Qt::WA_OpaquePaintEvent);
    w->setAttribute(Qt::WA_NoSystemBackground);
    if (request.resizable)
        w->resize(request.clientWidth, request.clientHeight);
    else
        w->setFixedSize(request.clientWidth, request.clientHeight);
    w->move(request.x, request.y);
    w->setWindowTitle(QString::fromStdString(request.title));
    nativeWindows[request.window] = w;
}

void DestroyNativeWindow(HWND window) {
    presenter::Forget(window);
    if (QWidget* w = Native(window)) {
        w->hide();
        w->deleteLater();
    }
    nativeWindows.erase(window);
}

void ShowNativeWindow(HWND window, int command) {
    QWidget* w = Native(window);
    if (!w)
        return;
    switch (command) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        w->showMinimized();
        break;
    case SW_SHOW:
        if (!w->isVisible())
            w->show();
        break;
    default:
        w->showNormal();
        break;
    }
    if (auto* native = dynamic_cast<NativeWindow*>(w)) {
        native->TrackOnScreen();
        FlushToolkit();
        presenter::Present(window);
    }
}

void MoveNativeWindow(HWND window, int x, int y) {
    if (QWidget* w = Native(window))
        w->move(x, y);
}

void SetNativeTopmost(HWND window, bool topmost) {
    QWidget* w = Native(window);
    if (!w || w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost)
        return;
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
    if (QWindow* native = w->windowHandle()) {
        // Told to the window manager as a state of the shown window: setting the widget's flags
        // would destroy and remake the window, which then shows empty until the UI thread
        // paints it again.
        w->overrideWindowFlags(flags);
        native->setFlags(flags);
        FlushToolkit();
        return;
    }
    w->setWindowFlags(flags);
}

bool NativeFrameRect(HWND window, RECT* rect) {
    QWidget* w = Native(window);
    if (!w || !w->isVisible())
        return false;
    QRect r = w->frameGeometry();
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return true;
}

bool NativeIsMinimized(HWND window) {
    QWidget* w = Native(window);
    return w && w->isMinimized();
}

void SetNativeTitle(HWND window, const std::string& title) {
    // A caption set from another thread reaches the screen now; the toolkit's own copy follows
    // on the UI thread's turn and takes the latest text then, so a caption set meanwhile on the
    // UI thread is not overwritten by an older one.
    presenter::PresentTitle(window, title);
    {
        std::lock_guard lock(titleLock);
        latestTitle[window] = title;
    }
    OnUi([window] {
        std::string text;
        {
            std::lock_guard lock(titleLock);
            auto it = latestTitle.find(window);
            if (it == latestTitle.end())
                return;
            text = std::move(it->second);
            latestTitle.erase(it);
        }
        if (QWidget* w = Native(window)) {
            if (w->isWindow()) {
                w->setWindowTitle(QString::fromStdString(text));
                FlushToolkit();
            } else {
                SetControlWidgetText(w, text);
            }
        }
    });
}

void SetNativeIcon(HWND window, const Icon* icon) {
    if (icon) {
        QImage image = IconImage(*icon);
        OnUi([window, image] {
            if (QWidget* w = Native(window))
                w->setWindowIcon(QIcon(QPixmap::fromImage(image)));
        });
    } else {
        OnUi([window] {
            if (QWidget* w = Native(window))
                w->setWindowIcon(QIcon());
        });
    }
}

void RepaintNativeWindow(HWND window) {
    presenter::Present(window);
    OnUi([window] {
        if (QWidget* w = Native(window))
            w->update();
    });
}

void ScreenSize(int* width, int* height) {
    *width = 1024;
    *height = 768;
    if (!StartApplication())
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        *width = screen->geometry().width();
        *height = screen->geometry().height();
    }
}

std::string ResolveFace(const std::string& requested, DWORD pitchAndFamily) {
    static std::mutex lock;
    static std::map<std::pair<std::string, bool>, std::string> resolved;
    std::lock_guard guard(lock);
    if (!QCoreApplication::instance())
        return requested;
    // A proportional face ("Ｐ" in its name, or asked for variable pitch) gets the proportional
    // stand-in; everything else the fixed one.
    const bool proportional = QString::fromStdString(requested).contains(QChar(0xFF30)) ||
                              (pitchAndFamily & 0x3) == VARIABLE_PITCH;
    auto [it, fresh] = resolved.try_emplace({requested, proportional});
    if (!fresh)
        return it->second;
    // Installed faces are looked up by any of their names: the toolkit lists them in the
    // desktop's language ("IPA Pゴシック" in a Japanese session), the program asks in its own.
    if (InstalledFace(requested))
        return it->second = requested;
    const char* wanted = proportional ? "IPAPGothic" : "IPAGothic";
    if (InstalledFace(wanted))
        return it->second = wanted;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese))
        return it->second = family.toStdString();
    return it->second =
               QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
}

void DrawText(Bitmap& target, int x, int y, const std::string& text, Font& font, COLORREF textColor,
              bool opaque, COLORREF backColor) {
    if (font.face.empty())
        font.face = ResolveFace(font.requestedFace, font.pitchAndFamily);
    QFont qfont(QString::fromStdString(font.face));
    qfont.setPixelSize(std::max(1, std::abs(font.height == 0 ? 12 : font.height)));
    qfont.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 100, 900)));
    qfont.setItalic(font.italic);
    qfont.setUnderline(font.underline);
    qfont.setStrikeOut(font.strikeOut);
    QString qtext = QString::fromStdString(text);

    std::lock_guard lock(target.lock);
    QImage image(reinterpret_cast<uchar*>(target.pixels.data()), target.width, target.height,
                 target.width * 4, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(qfont);
    QFontMetrics metrics(qfont);
    if (opaque)
        painter.fillRect(QRect(x, y, metrics.horizontalAdvance(qtext), metrics.height()),
                         QColor(GetRValue(backColor), GetGValue(backColor), GetBValue(backColor)));
    painter.setPen(QColor(GetRValue(textColor), GetGValue(textColor), GetBValue(textColor)));
    painter.drawText(x, y + metrics.ascent(), qtext);
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (!StartApplication() && !application)
        return -1;
    auto show = [owner, text, caption, type] {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        if ((type & 0xF0) == MB_ICONERROR)
            icon = QMessageBox::Critical;
        else if ((type & 0xF0) == MB_ICONINFORMATION)
            icon = QMessageBox::Information;
        QWidget* ownerWidget = Native(owner);
        QWidget* parent = BoxParent(ownerWidget);
        QMessageBox box(icon, QString::fromStdString(caption), QString(), QMessageBox::Ok, parent);
        box.setText(FitLines(QString::fromStdString(text), box.font(), BoxScreen(parent)));
        UseDialogFrame(&box);
        // Above the program's topmost windows too (the progress window is one).
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.layout()->setSizeConstraint(QLayout::SetFixedSize);
        PlaceOnScreen(&box, parent == ownerWidget ? parent : nullptr, parent);
        box.exec();
    };
    if (IsUiThread()) {
        show();
    } else if (dispatcher) {
        // Waits on a future rather than a blocking call: the post goes through RunOnUiThread.
        auto shown = std::make_shared<std::promise<void>>();
        std::future<void> done = shown->get_future();
        RunOnUiThread([show, shown] {
            show();
            shown->set_value();
        });
        done.wait();
    }
    return IDOK;
}

} // namespace backend
