/*
 * Exercises the common file dialog layer from both sides: the program's, through message calls and
 * a hook procedure, and the user's, through the Qt widgets behind the handles. Some tests build
 * the template's panel alone and drive its controls; others open a whole file dialog, where a
 * script passed to Run acts on it while GetOpenFileName is still running and ends it by confirming
 * or cancelling. The hook writes what it receives into a log that the fixture publishes through a
 * global pointer, and the log can also tell it to refuse selections. The byte layout of the
 * returned file list is checked apart from all this, on plain buffers.
 */
#include "platform/win/common_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/app.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/message.h"
#include "platform/win/qt/native_window.h"
#include "platform/win/window.h"

namespace {

namespace fs = std::filesystem;

// WS_GROUP begins a radio group that runs up to the next item carrying it, so 10 and 11 form one
// group and 20 and 21 another. CBS_SORT on combo 30 is what the tests' expected list orders rest
// on: an index there is a place in the sorted list, not in the order of adding.
constexpr std::array<DialogItemTemplate, 6> kItems = {{
    {10, "BUTTON", "a", BS_AUTORADIOBUTTON | WS_GROUP, 0, 0, 40, 10},
    {11, "BUTTON", "b", BS_AUTORADIOBUTTON, 0, 10, 40, 10},
    {20, "BUTTON", "c", BS_AUTORADIOBUTTON | WS_GROUP, 0, 20, 40, 10},
    {21, "BUTTON", "d", BS_AUTORADIOBUTTON, 0, 30, 40, 10},
    {30, "COMBOBOX", "", CBS_DROPDOWN | CBS_SORT, 0, 40, 80, 60},
    {40, "msctls_trackbar32", "", TBS_BOTH | TBS_NOTICKS, 0, 60, 80, 15},
}};
// Has static storage because SetUp registers its address under number 77, and the dialog finds it
// again by that number.
const DialogTemplate kTemplate = {WS_CHILD | DS_SETFONT, 100, 80, "ＭＳ Ｐゴシック", 9, kItems};

// What one test's hook has seen, plus one input: the test sets refuse beforehand and the hook
// counts it down.
struct HookLog {
    std::vector<std::pair<UINT, WPARAM>> messages;
    int fileOks = 0;
    int refuse = 0; // how many CDN_FILEOKs to refuse
    std::string bufferAtFileOk;
    std::string comboAtFileOk; // the field of combo 30
    HWND panel = 0;
};
// Points at the running test's log between SetUp and TearDown and is null otherwise. A hook
// procedure is a plain function with no place for a captured object, hence the global.
HookLog* hookLog = nullptr;

// Logs each message, then handles just the file confirmation. A return of 0 leaves a message
// unhandled, and with no log set everything is left so.
uintptr_t Hook(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hookLog)
        return 0;
    // Logged before any handling, so messages.back() in a test is the latest message and
    // messages.front() the first one the panel was sent.
    hookLog->messages.emplace_back(message, wParam);
    if (message == WM_INITDIALOG)
        hookLog->panel = panel;
    // The code is looked at only after WM_NOTIFY is known, since lParam is a pointer to a
    // notification header for that message and something else for others.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == CDN_FILEOK) {
        ++hookLog->fileOks;
        hookLog->comboAtFileOk = GetDlgItemText(panel, 30);
        // The assignment from a C string stops at the first NUL, so for several files this keeps
        // the folder alone, and for one file its full path.
        hookLog->bufferAtFileOk = reinterpret_cast<OFNOTIFY*>(lParam)->pszFile;
        if (hookLog->refuse > 0) {
            --hookLog->refuse;
            // Refusing takes both steps: a nonzero message result and a nonzero return. The return
            // below, without a result set, says the notification was handled and lets the
            // selection through.
            SetDialogMessageResult(panel, 1);
            return 1;
        }
        return 1;
    }
    return 0;
}

// Sets up the application, the template and the log for a test. GoogleTest builds a new fixture
// object for each test, so the log starts empty and refuse starts at 0.
class DialogLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureApplication());
        RegisterDialogTemplate(77, &kTemplate);
        hookLog = &log;
    }
    // The observer goes first because the scripts capture locals of a test that has ended. The log
    // pointer is cleared before the panel is destroyed, so messages sent during destruction reach
    // a hook that ignores them.
    void TearDown() override {
        SetOpenDialogObserver(nullptr);
        hookLog = nullptr;
        if (panel)
            DestroyDialog(panel);
    }
    // Opens a file dialog with the test's template and hook and gives back what GetOpenFileName
    // returns. The script gets the dialog's handle while the call is in progress, so it has to
    // confirm or cancel for the call to come back. Results are carried out through the script's
    // captures and the caller's buffer.
    BOOL Run(std::function<void(HWND)> script, char* buffer, DWORD size, const char* dir = "",
             HWND owner = 0) {
        SetOpenDialogObserver(std::move(script));
        OPENFILENAME request;
        request.lStructSize = OPENFILENAME_SIZE_VERSION_400;
        request.hwndOwner = owner;
        // Label and pattern alternate, each ended by a NUL, and an empty string ends the list. The
        // literal writes one NUL after the last pattern and its own terminator supplies the other.
        // This gives two filters, Media and All.
        request.lpstrFilter = "Media\0*.wav;*.mp3\0All\0*.*\0";
        request.lpstrFile = buffer;
        request.nMaxFile = size;
        request.lpstrInitialDir = dir;
        request.lpstrTitle = "title";
        // The template and hook flags are what make lpTemplateName and lpfnHook count. Multiple
        // selection brings the folder-then-names layout into the buffer.
        request.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT |
                        OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
        request.lpfnHook = Hook;
        request.lpTemplateName = MakeIntResource(77);
        return GetOpenFileName(&request);
    }
    HookLog log;
    // Set by the tests that create the panel directly, so that TearDown destroys it even after a
    // failed assertion. It stays 0 in tests that use Run, where the panel belongs to the dialog;
    // log.panel holds that one.
    HWND panel = 0;
};

// A single path is written whole; several become their common folder followed by bare names. Each
// string ends with a NUL and one more NUL ends the list. For /m/a.mp3 and /m/b.wav that is 2+1,
// 5+1, 5+1 and 1, which makes 16 bytes.
TEST(SelectionListTest, LayoutForOneSeveralAndTheRoot) {
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        // Built with an explicit length, because a string made from the bare literal would end at
        // the first embedded NUL. The Japanese case counts 3 bytes for each kanji: the folder
        // takes 4 and each name 8.
        std::string bytes;
    } cases[] = {
        {"one file: its full path", {"/m/a.mp3"}, std::string("/m/a.mp3\0\0", 10)},
        {"several: folder, names, final NUL",
         {"/m/a.mp3", "/m/b.wav"},
         std::string("/m\0a.mp3\0b.wav\0\0", 16)},
        {"root: the folder keeps its one slash",
         {"/a.mp3", "/b.mp3"},
         std::string("/\0a.mp3\0b.mp3\0\0", 15)},
        {"Japanese names are UTF-8 bytes",
         {"/音/曲1.wav", "/音/曲2.wav"},
         std::string("/音\0曲1.wav\0曲2.wav\0\0", 4 + 1 + 8 + 1 + 8 + 1 + 1)},
    };
    for (const Case& c : cases) {
        // Filled with x so that the NUL found just past the list must have been written by the
        // call and was not there before.
        std::vector<char> buffer(64, 'x');
        ASSERT_TRUE(WriteSelectionList(c.paths, buffer.data(), buffer.size())) << c.what;
        EXPECT_EQ(std::string(buffer.data(), c.bytes.size()), c.bytes) << c.what;
        EXPECT_EQ(buffer[c.bytes.size()], '\0') << c.what << ": the rest is cleared";
        // One byte short of the whole list does not fit.
        std::vector<char> tight(c.bytes.size() - 1);
        // Only the closing NUL lacks room here, so this checks that the terminator is counted when
        // deciding whether the list fits.
        EXPECT_FALSE(WriteSelectionList(c.paths, tight.data(), tight.size())) << c.what;
    }
}

TEST_F(DialogLayerTest, ControlsKeepRadioGroupsSortedListsAndTrackbarState) {
    panel = CreateDialogFromTemplate(kTemplate, 0, Hook, 5);
    ASSERT_NE(panel, 0);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front().first, WM_INITDIALOG);

    // Starts with a checked in the first group and d in the second. The click on b must then clear
    // a and leave d, which shows that the group boundary is honoured.
    CheckRadioButton(panel, 10, 11, 10);
    CheckRadioButton(panel, 20, 21, 21);
    ClickControl(GetDlgItem(panel, 11));
    EXPECT_EQ(IsDlgButtonChecked(panel, 10), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(panel, 11), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(panel, 21), BST_CHECKED) << "another group is left alone";
    // The low word of WM_COMMAND's wParam is the control's id and the high word the notification
    // code. A button click has code 0, so the whole value is just 11.
    EXPECT_EQ(log.messages.back(), (std::pair<UINT, WPARAM>{WM_COMMAND, 11}));
    EnableWindow(GetDlgItem(panel, 10), FALSE);
    size_t before = log.messages.size();
    ClickControl(GetDlgItem(panel, 10));
    EXPECT_EQ(log.messages.size(), before) << "a disabled control takes no clicks";
    EXPECT_EQ(IsDlgButtonChecked(panel, 11), BST_CHECKED);

    // b is added twice on purpose: duplicates are kept, giving a count of 4 and the order abbc.
    for (const char* text : {"b", "c", "a", "b"})
        SendDlgItemMessage(panel, 30, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    ASSERT_EQ(SendDlgItemMessage(panel, 30, CB_GETCOUNT, 0, 0), 4);
    std::string order;
    for (int i = 0; i < 4; ++i) {
        char item[8] = {};
        SendDlgItemMessage(panel, 30, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        order += item;
    }
    EXPECT_EQ(order, "abbc");
    // Index 3 is the last entry of abbc, so the field shows c. Index 4 is past the end: the call
    // reports CB_ERR, and it also drops the existing selection and empties the field.
    EXPECT_EQ(SendDlgItemMessage(panel, 30, CB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(GetDlgItemText(panel, 30), "c");
    EXPECT_EQ(SendDlgItemMessage(panel, 30, CB_SETCURSEL, 4, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessage(panel, 30, CB_GETCURSEL, 0, 0), -1);
    EXPECT_EQ(GetDlgItemText(panel, 30), "");
    TypeComboText(GetDlgItem(panel, 30), "typed");
    // Four bytes hold three characters and the NUL, and the returned length leaves the NUL out,
    // hence 3 for the text typed.
    char field[4] = {};
    EXPECT_EQ(
        SendDlgItemMessage(panel, 30, WM_GETTEXT, sizeof field, reinterpret_cast<LPARAM>(field)),
        3);
    EXPECT_STREQ(field, "typ") << "a short buffer gets what fits";

    // The range is packed with the minimum in the low word and the maximum in the high word, here
    // 0 to 100.
    SendDlgItemMessage(panel, 40, TBM_SETRANGE, FALSE, MakeLong(0, 100));
    SendDlgItemMessage(panel, 40, TBM_SETPOS, TRUE, 150);
    EXPECT_EQ(SendDlgItemMessage(panel, 40, TBM_GETPOS, 0, 0), 100) << "clamped to the range";
    ScrollTrackbar(GetDlgItem(panel, 40), TB_THUMBTRACK, 30);
    EXPECT_EQ(SendDlgItemMessage(panel, 40, TBM_GETPOS, 0, 0), 30);
    // The expected wParam is the bare scroll code with nothing in its high word; the position is
    // read separately with TBM_GETPOS.
    EXPECT_EQ(log.messages.back(), (std::pair<UINT, WPARAM>{WM_HSCROLL, TB_THUMBTRACK}));

    // Another thread reads and writes without the UI thread turning.
    std::thread other([this] {
        SetDlgItemText(panel, 10, "from a thread");
        SendDlgItemMessage(panel, 40, TBM_SETPOS, TRUE, 42);
    });
    // The UI thread is blocked in this join. If the calls above had to be carried out on the UI
    // thread, neither side could go on and the test would hang.
    other.join();
    EXPECT_EQ(GetDlgItemText(panel, 10), "from a thread");
    EXPECT_EQ(SendDlgItemMessage(panel, 40, TBM_GETPOS, 0, 0), 42);

    ShowWindow(GetDlgItem(panel, 20), SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(panel, 20)));
    before = log.messages.size();
    ClickControl(GetDlgItem(panel, 20));
    EXPECT_EQ(log.messages.size(), before) << "nor does a hidden one";
    EXPECT_EQ(IsDlgButtonChecked(panel, 20), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(panel, 40)));
}

// The first confirmation uses up the single refusal and must leave the dialog open; the second one
// passes. The hook therefore counts two confirmations for one successful call.
TEST_F(DialogLayerTest, HookRefusesOnceThenTheSelectionIsAccepted) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("dlg_" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* name : {"a.wav", "b.wav"})
        std::ofstream(dir / name) << "x";
    log.refuse = 1;
    std::vector<char> buffer(256);
    HWND seenParent = 0;
    const BOOL ok = Run(
        [&](HWND dialog) {
            const std::vector<std::string> paths = {(dir / "a.wav").string(),
                                                    (dir / "b.wav").string()};
            ConfirmDialogSelection(dialog, paths);
            EXPECT_TRUE(IsWindow(dialog)) << "refused: the dialog stays open";
            seenParent = dialog;
            ConfirmDialogSelection(dialog, paths);
        },
        buffer.data(), static_cast<DWORD>(buffer.size()), dir.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(log.fileOks, 2);
    EXPECT_EQ(log.bufferAtFileOk, dir.string()) << "the list is written before CDN_FILEOK";
    // The first name starts one byte past the folder, after its NUL. Reading from there stops at
    // the NUL that ends a.wav.
    EXPECT_EQ(std::string(buffer.data() + dir.string().size() + 1), "a.wav");
    EXPECT_FALSE(IsWindow(seenParent)) << "the dialog is gone once it returns";
    fs::remove_all(dir);
}

// A combo's field shows what the combo gives: typed text selects the entry it begins, text
// that begins none keeps the selection, and the field shows the selected label once it is left.
TEST_F(DialogLayerTest, TypedTextSelectsTheEntryItBeginsAndALeftFieldShowsTheSelection) {
    panel = CreateDialogFromTemplate(kTemplate, 0, Hook, 0);
    ASSERT_NE(panel, 0);
    const HWND combo = GetDlgItem(panel, 30);
    // Sorted: " 8,000 Hz", "11,025 Hz", "128Kbps 44100Hz", "44,100 Hz".
    for (const char* text : {"44,100 Hz", "11,025 Hz", " 8,000 Hz", "128Kbps 44100Hz"})
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The index is the one expected after typing over a selection of entry 1. For example, 8,000 H
    // matches the label at index 0 although that label begins with a blank, while 96,000 Hz
    // matches none and leaves 1 selected.
    struct Case {
        const char* typed;
        int selected;
        const char* what;
    } cases[] = {
        {"44,1", 3, "the entry it begins"},
        {"8,000 H", 0, "the label's leading blanks aside"},
        {"  128kbps", 2, "the typed blanks and the case of A-Z aside"},
        {"1", 1, "the first of several in list order"},
        {"96,000 Hz", 1, "begins none: the selection stays"},
        {"", 1, "nothing typed: the selection stays"},
    };
    auto* widget = qobject_cast<QComboBox*>(NativeWidget(combo));
    ASSERT_NE(widget, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts each case on the same footing, since the previous one may have moved the selection.
        ChooseComboEntry(combo, 1);
        TypeComboText(combo, c.typed);
        EXPECT_EQ(GetWindowText(combo), c.typed) << "the field keeps what is typed";
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), c.selected);
        LeaveComboField(combo);
        char label[32] = {};
        SendMessage(combo, CB_GETLBTEXT, c.selected, reinterpret_cast<LPARAM>(label));
        EXPECT_EQ(GetWindowText(combo), label);
        // Gives the widget a turn of the event loop to take over the new state before its own text
        // and index are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(widget->currentText().toStdString(), label) << "and so does the widget";
        EXPECT_EQ(widget->currentIndex(), c.selected);
    }
    // Without a selection, a field that is left is empty.
    SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    TypeComboText(combo, "zz");
    LeaveComboField(combo);
    EXPECT_EQ(GetWindowText(combo), "");
}

// The user types into the widget and then leaves it, or confirms the dialog without leaving it.
TEST_F(DialogLayerTest, TheWidgetsFieldTypedAndLeftOrConfirmedShowsWhatIsUsed) {
    const fs::path dir = fs::temp_directory_path() / ("dlg_combo_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.wav") << "x";
    std::vector<char> buffer(256);
    std::string afterFocusLeft;
    // Neither an index nor the -1 that stands for no selection, so a script that stopped early
    // cannot pass for a real answer.
    int selected = -2;
    const BOOL ok = Run(
        [&](HWND dialog) {
            // The combo is a control of the template's panel, not of the file dialog, so it is
            // looked up through the panel handle the hook noted at WM_INITDIALOG.
            const HWND combo = GetDlgItem(log.panel, 30);
            for (const char* text : {"22,050 Hz", "44,100 Hz", "48,000 Hz"})
                SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            ChooseComboEntry(combo, 0);
            QCoreApplication::processEvents();
            auto* widget = qobject_cast<QComboBox*>(NativeWidget(combo));
            ASSERT_NE(widget, nullptr);
            QLineEdit* edit = widget->lineEdit();
            ASSERT_NE(edit, nullptr);
            // Selecting all first makes the first key replace the old text. The keys are sent one
            // by one straight to the edit field, so each is handled before the next and no window
            // needs real keyboard input.
            auto type = [&](const QString& text) {
                edit->setFocus();
                edit->selectAll();
                for (QChar ch : text) {
                    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
                    QApplication::sendEvent(edit, &press);
                }
            };
            type("48");
            selected = static_cast<int>(SendMessage(combo, CB_GETCURSEL, 0, 0));
            QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason); // to the focus widget
            QApplication::sendEvent(widget, &left);
            QCoreApplication::processEvents();
            afterFocusLeft = edit->text().toStdString();
            // The selection is still 48,000 Hz from before, as this text begins no entry.
            // Confirming must bring the field back to that label before the hook reads it, though
            // the focus never left.
            type("96,000 Hz"); // begins none, and the dialog is confirmed with it in the field
            ConfirmDialogSelection(dialog, {(dir / "a.wav").string()});
        },
        buffer.data(), static_cast<DWORD>(buffer.size()), dir.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(selected, 2) << "typing 48 selects the 48,000 Hz entry";
    EXPECT_EQ(afterFocusLeft, "48,000 Hz");
    EXPECT_EQ(log.comboAtFileOk, "48,000 Hz") << "the hook reads the selected label";
    fs::remove_all(dir);
}

// The program owns its dialog by a window it keeps minimised meanwhile: a window manager restores
// the window that an activated dialog is transient for, so a minimised owner is not made one.
TEST_F(DialogLayerTest, ADialogOwnedByAMinimisedWindowLeavesItMinimised) {
    // A class name can be registered once in a process. The static keeps a repeated run of this
    // test from registering it again and failing.
    static const bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.lpszClassName = "DialogOwner";
        return RegisterClass(wc) != 0;
    }();
    ASSERT_TRUE(registered);
    const HWND owner = CreateWindowEx(0, "DialogOwner", "owner", WS_CAPTION | WS_SYSMENU, 0, 0, 200,
                                      80, 0, 0, GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(owner, 0);
    std::vector<char> buffer(256);
    for (const bool minimised : {true, false}) {
        SCOPED_TRACE(minimised ? "minimised owner" : "shown owner");
        ShowWindow(owner, minimised ? SW_SHOWMINIMIZED : SW_SHOWDEFAULT);
        // A marker that is neither null nor a real widget, and is compared but not dereferenced.
        // Starting from null would let the minimised case pass even if the script never ran.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        Run(
            [&](HWND dialog) {
                auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(fileDialog, nullptr);
                parent = fileDialog->parentWidget();
                CancelDialog(dialog);
            },
            buffer.data(), static_cast<DWORD>(buffer.size()), "", owner);
        // A minimised owner gives the dialog no parent widget, while a shown one becomes its
        // parent. The next check makes sure that the dialog's coming and going did not change the
        // owner's state.
        EXPECT_EQ(parent, minimised ? nullptr : NativeWidget(owner));
        EXPECT_EQ(IsIconic(owner) != FALSE, minimised);
    }
    DestroyWindow(owner);
}

TEST_F(DialogLayerTest, TooSmallABufferFailsAndCancelReportsNoError) {
    // The path has 18 characters and needs two NULs after it, so 20 bytes would be required and 8
    // are given.
    std::vector<char> buffer(8);
    EXPECT_FALSE(Run([](HWND dialog) { ConfirmDialogSelection(dialog, {"/tmp/long-name.wav"}); },
                     buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_EQ(log.fileOks, 0) << "the hook never sees a selection that did not fit";

    // Both outcomes return FALSE, and only the extended error tells them apart. Running the cancel
    // second also shows that the earlier error does not linger.
    EXPECT_FALSE(Run([](HWND dialog) { CancelDialog(dialog); }, buffer.data(),
                     static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(DialogLayerTest, FilePathQueryFromAThreadNeverWaitsAndIsEmptyOnceTheDialogIsGone) {
    std::vector<char> buffer(256);
    HWND dialogHandle = 0;
    std::string seen;
    LRESULT seenLength = -1;
    Run(
        [&](HWND dialog) {
            dialogHandle = dialog;
            SetDialogCurrentFile(dialog, "/tmp/x.wav");
            // The UI thread is busy here; the query still answers.
            std::thread query([&] {
                char path[256] = {};
                seenLength = SendMessage(dialog, CDM_GETFILEPATH, sizeof path,
                                         reinterpret_cast<LPARAM>(path));
                seen = path;
            });
            // Joining inside the script keeps the UI thread from handling messages until the query
            // has its answer, so a query that waited for that thread would never finish.
            query.join();
            CancelDialog(dialog);
        },
        buffer.data(), static_cast<DWORD>(buffer.size()));
    EXPECT_EQ(seen, "/tmp/x.wav");
    // The length counts the closing NUL: 10 characters and 1.
    EXPECT_EQ(seenLength, 11);
    char after[16] = "stale";
    // Run has returned by now, so the handle no longer names a dialog. The answer must be 0, which
    // also replaces the 11 left from before, and the buffer must stay untouched.
    std::thread late([&] {
        seenLength = SendMessage(dialogHandle, CDM_GETFILEPATH, sizeof after,
                                 reinterpret_cast<LPARAM>(after));
    });
    late.join();
    EXPECT_EQ(seenLength, 0);
    EXPECT_STREQ(after, "stale") << "a dialog that is gone writes nothing";
}

TEST_F(DialogLayerTest, TheDialogIsTheToolkitsOwnWithThePanelBesideTheFileList) {
    std::vector<char> buffer(256);
    // An ASSERT inside the script leaves the script alone, not the test. This flag shows that the
    // checks ran through to the end.
    bool checked = false;
    Run(
        [&](HWND dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(fileDialog, nullptr);
            EXPECT_TRUE(fileDialog->testOption(QFileDialog::DontUseNativeDialog));
            EXPECT_EQ(fileDialog->fileMode(), QFileDialog::ExistingFiles);
            EXPECT_EQ(fileDialog->windowTitle(), QString("title"));
            // A dialog's caption: the close box only.
            EXPECT_TRUE(fileDialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
            EXPECT_FALSE(fileDialog->windowFlags() & Qt::WindowMinMaxButtonsHint);
            EXPECT_EQ(fileDialog->nameFilters().size(), 2);
            // Taken literally, *.* asks for a dot in the name and would hide files without one, so
            // the filter has to reach Qt as a single star.
            EXPECT_TRUE(fileDialog->nameFilters().back().endsWith("(*)")) << "*.* is every file";
            // The panel's radios are inside the dialog, to the right of its file list.
            auto radios = fileDialog->findChildren<QRadioButton*>();
            ASSERT_EQ(radios.size(), 4);
            // Has the layout place its widgets now, since the positions compared below would
            // otherwise depend on whether it had run yet.
            fileDialog->layout()->activate();
            QWidget* list = fileDialog->findChild<QWidget*>("splitter");
            ASSERT_NE(list, nullptr);
            // Both points are mapped into the dialog's coordinates: the left edge of the first
            // radio must lie beyond the right edge of the file list.
            EXPECT_GT(radios.front()->mapTo(fileDialog, QPoint(0, 0)).x(),
                      list->mapTo(fileDialog, QPoint(list->width(), 0)).x());
            checked = true;
            CancelDialog(dialog);
        },
        buffer.data(), static_cast<DWORD>(buffer.size()));
    EXPECT_TRUE(checked);
}

TEST_F(DialogLayerTest, ATypedNameIsTheCurrentFileAndAQuotedListIsNot) {
    const fs::path dir = fs::temp_directory_path() / ("dlg_typed_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.wav") << "x";
    std::vector<char> buffer(256);
    std::vector<std::string> seen;
    Run(
        [&](HWND dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(fileDialog, nullptr);
            auto* edit = fileDialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            // Replaces the name field's text key by key, as a user would, then asks for the
            // current file by message. Real key events matter because QLineEdit reports text as
            // edited by the user for those, and not for text set by the program.
            auto type = [&](const QString& text) {
                edit->clear();
                for (QChar c : text) {
                    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(edit, &press);
                }
                char path[256] = {};
                SendMessage(dialog, CDM_GETFILEPATH, sizeof path, reinterpret_cast<LPARAM>(path));
                seen.push_back(path);
            };
            type("a.wav");
            // Two quoted names do not give one path, so the answer expected is the one from the
            // previous entry.
            type("\"a.wav\" \"b.wav\"");
            CancelDialog(dialog);
        },
        buffer.data(), static_cast<DWORD>(buffer.size()), dir.c_str());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (dir / "a.wav").string()) << "the typed name, in the dialog's folder";
    EXPECT_EQ(seen[1], seen[0]) << "a list of names names no one file";
    fs::remove_all(dir);
}

// The cases build on each other: the position runs 50, 60, 50, 70, 70, 60, 100. A notch is an
// angle of 120 and moves by the line size of 10; a negative angle raises the position.
TEST_F(DialogLayerTest, TheWheelOverTheTrackbarIsALineStepPerNotch) {
    panel = CreateDialogFromTemplate(kTemplate, 0, Hook, 0);
    ASSERT_NE(panel, 0);
    HWND trackbar = GetDlgItem(panel, 40);
    SendMessage(trackbar, TBM_SETRANGE, FALSE, MakeLong(0, 100));
    SendMessage(trackbar, TBM_SETLINESIZE, 0, 10);
    SendMessage(trackbar, TBM_SETPOS, TRUE, 50);
    auto* slider = qobject_cast<QSlider*>(NativeWidget(trackbar));
    ASSERT_NE(slider, nullptr);
    struct Case {
        int angle;
        std::vector<WPARAM> codes; // the WM_HSCROLL codes, in order
        int position;
    } cases[] = {
        {-120, {TB_LINEDOWN, TB_ENDTRACK}, 60},
        {120, {TB_LINEUP, TB_ENDTRACK}, 50},
        {-240, {TB_LINEDOWN, TB_ENDTRACK, TB_LINEDOWN, TB_ENDTRACK}, 70},
        {60, {}, 70}, // half a notch waits for the other half
        {60, {TB_LINEUP, TB_ENDTRACK}, 60},
        {-1200, {}, 100}, // ten notches, stopped at the end of the range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // The log is emptied for each case, so the codes compared belong to this one wheel event.
        log.messages.clear();
        QWheelEvent wheel(QPointF(5, 5), slider->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, c.angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(slider, &wheel);
        std::vector<WPARAM> codes;
        for (const auto& [message, wParam] : log.messages)
            if (message == WM_HSCROLL)
                codes.push_back(wParam & 0xFFFF);
        // For the long turn only the number of codes is checked. Ten notches give ten pairs of a
        // line step and an end, 20 in all, even though the range's end is reached after four.
        if (c.angle != -1200)
            EXPECT_EQ(codes, c.codes);
        else
            EXPECT_EQ(codes.size(), 20u);
        EXPECT_EQ(SendMessage(trackbar, TBM_GETPOS, 0, 0), c.position);
    }
}

TEST_F(DialogLayerTest, TheFileListSpeaksJapaneseAndAMissingNameIsNamedAsTyped) {
    const fs::path dir = fs::temp_directory_path() / ("dlg_details_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.wav") << std::string(2000, 'x');
    // A fixed time with one-digit month, day, hour and minute, so the expected text 2020/03/04
    // also shows that the date is padded with zeros.
    const QDateTime stamp(QDate(2020, 3, 4), QTime(5, 6));
    {
        // The block closes the file before the dialog lists the folder. The file has to be open
        // for its time to be set.
        QFile file(QString::fromStdString((dir / "a.wav").string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    std::vector<char> buffer(256);
    QString size, date, refusal;
    int sizeRoom = 0, dateRoom = 0, sizeNeeds = 0, dateNeeds = 0;
    Run(
        [&](HWND dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(fileDialog, nullptr);
            auto* view = fileDialog->findChild<QTreeView*>("treeView");
            ASSERT_NE(view, nullptr);
            // Qt fills the file list in the background, so the row may not exist yet. The loop
            // keeps events turning until a.wav shows up, and gives up after ten seconds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            QModelIndex row;
            while (!row.isValid() && std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
                    QModelIndex name = view->model()->index(r, 0, view->rootIndex());
                    if (name.data().toString() == "a.wav")
                        row = name;
                }
            }
            ASSERT_TRUE(row.isValid());
            // In Qt's file system model column 1 is the size and column 3 the modification date.
            // The text is read through the model, and the widths below tell whether the columns
            // can show it without cutting it off.
            size = row.siblingAtColumn(1).data().toString();
            date = row.siblingAtColumn(3).data().toString();
            const QFontMetrics metrics(view->font());
            sizeRoom = view->header()->sectionSize(1);
            dateRoom = view->header()->sectionSize(3);
            sizeNeeds = metrics.horizontalAdvance(size);
            dateNeeds = metrics.horizontalAdvance(date);

            auto* edit = fileDialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText("nodir/typo");
            // Must be queued before accept is invoked. The refusal box runs its own event loop
            // inside that call, and this timer fires there, copies the text and closes the box;
            // otherwise nothing would dismiss it.
            QTimer::singleShot(0, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                        refusal = box->text();
                        box->accept();
                    }
            });
            // Called by name because accept is protected in QFileDialog. The direct connection
            // makes it return only once the box is closed, so the refusal text is there before the
            // dialog is cancelled.
            QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
            CancelDialog(dialog);
        },
        buffer.data(), static_cast<DWORD>(buffer.size()), dir.c_str());
    EXPECT_TRUE(date.startsWith("2020/03/04")) << date.toStdString();
    EXPECT_FALSE(size.contains("KiB")) << size.toStdString();
    EXPECT_TRUE(size.endsWith("KB")) << size.toStdString();
    EXPECT_GT(sizeRoom, sizeNeeds);
    EXPECT_GT(dateRoom, dateNeeds);
    // The first line of the message is the name exactly as typed, not joined to the dialog's
    // folder.
    EXPECT_TRUE(refusal.startsWith("nodir/typo\n")) << refusal.toStdString();
    fs::remove_all(dir);
}

} // namespace
