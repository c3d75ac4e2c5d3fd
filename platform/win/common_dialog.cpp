/*
 * Runs the open-file dialog modally and answers queries about it while it is up. GetOpenFileName
 * checks the request, registers a dialog window, has the backend build the toolkit's dialog, adds
 * the template panel if one is asked for, then blocks in ExecFileDialog. Meanwhile the callbacks
 * lead back here: the open button reaches Confirm, which fills the request's buffer and lets the
 * hook object, and selection changes update the text behind the CDM_ messages. That text has its
 * own lock because other threads ask for it; the table of running dialogs has none and belongs to
 * the UI thread.
 */
#include "platform/win/common_dialog.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/backend.h"
#include "platform/win/dialog_backend.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "platform/win/window_table.h"

namespace {

// Kept per thread, so CommDlgExtendedError must be called on the thread that called
// GetOpenFileName.
thread_local DWORD lastDialogError = 0;

std::mutex observerLock;
std::function<void(HWND)> observer;

// What the CDM_ messages answer; written on the UI thread, read from any.
std::mutex currentLock;
// A dialog has an entry from CreateDialogWindow to DestroyDialogWindow; an empty string means no
// current file yet.
std::map<HWND, std::string> currentFile;

// `panel` stays 0 without a template; `failed` is set when the selection did not fit the caller's
// buffer.
struct RunningDialog {
    OPENFILENAME* request = nullptr;
    HWND panel = 0;
    bool failed = false;
};
std::map<HWND, RunningDialog> running; // UI thread only

// "/a/b.mpg" gives "/a", "/b.mpg" gives "/", and a path without a slash gives an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The answer is the full length even when the copy is cut. For "/a/b.mpg" CDM_GETFILEPATH answers
// 9, CDM_GETFOLDERPATH 3 and CDM_GETSPEC 6; with a 4-byte buffer the first writes "/a/" and a NUL
// but still answers 9.
LRESULT DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != CDM_GETFILEPATH && message != CDM_GETFOLDERPATH && message != CDM_GETSPEC)
        return 0;
    std::string path;
    {
        std::lock_guard lock(currentLock);
        auto it = currentFile.find(dialog);
        if (it != currentFile.end())
            path = it->second;
    }
    if (message == CDM_GETFOLDERPATH)
        path = FolderOf(path);
    else if (message == CDM_GETSPEC && path.rfind('/') != std::string::npos)
        path = path.substr(path.rfind('/') + 1);
    char* out = reinterpret_cast<char*>(lParam);
    if (out && wParam > 0) {
        const size_t n = std::min<size_t>(path.size(), wParam - 1);
        std::memcpy(out, path.data(), n);
        out[n] = '\0';
    }
    // An empty text answers 0, not 1 for its NUL, so a caller can tell that there is no file.
    return path.empty() ? 0 : static_cast<LRESULT>(path.size() + 1);
}

// Splits "a\0b\0c\0d\0\0" into pairs.
std::vector<std::pair<std::string, std::vector<std::string>>> ParseFilter(const char* filter) {
    std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
    if (!filter)
        return pairs;
    const char* p = filter;
    while (*p) {
        std::string text = p;
        p += text.size() + 1;
        // A description with no patterns after it ends the parse and is dropped.
        if (!*p)
            break;
        std::string patterns = p;
        p += patterns.size() + 1;
        std::vector<std::string> list;
        size_t start = 0;
        // `start` may equal the size once, after a trailing ';'; the empty piece this yields is
        // skipped below. For "a;b" the pieces start at 0 and 2, then `start` is 4 and the loop
        // ends.
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos)
                end = patterns.size();
            std::string one = patterns.substr(start, end - start);
            // "*.*" means every file, with or without a dot.
            if (one == "*.*")
                one = "*";
            if (!one.empty())
                list.push_back(one);
            start = end + 1;
        }
        pairs.emplace_back(text, list);
    }
    return pairs;
}

// The steps of the open button: the selection into the request, then the hook's CDN_FILEOK.
backend::ConfirmAnswer Confirm(HWND dialog, const std::vector<std::string>& paths) {
    auto it = running.find(dialog);
    if (it == running.end() || paths.empty())
        return backend::ConfirmAnswer::Keep;
    RunningDialog& run = it->second;
    OPENFILENAME* request = run.request;
    // The open button may be reached without the focus leaving a field (the Enter key, its
    // mnemonic): the hook reads what the fields show.
    if (run.panel)
        LeaveComboFields(run.panel);
    // The selection goes into the buffer before the hook is asked, since the hook is handed that
    // same buffer. Fail closes the dialog, and the error stays for the caller to read.
    if (!WriteSelectionList(paths, request->lpstrFile, request->nMaxFile)) {
        lastDialogError = FNERR_BUFFERTOOSMALL;
        run.failed = true;
        return backend::ConfirmAnswer::Fail;
    }
    const std::string first = paths.front();
    const size_t folderLength = FolderOf(first).size();
    // For the single file "/a/b.mpg" this is 3, the index of its name. For several files in "/a"
    // it is also 3: the folder's two characters and the NUL after them.
    request->nFileOffset = static_cast<uint16_t>(
        paths.size() == 1 ? first.rfind('/') + 1 : folderLength + (folderLength > 1 ? 1 : 0));
    if (run.panel && request->lpfnHook) {
        OFNOTIFY notify;
        notify.hdr.hwndFrom = dialog;
        notify.hdr.code = CDN_FILEOK;
        notify.lpOFN = request;
        notify.pszFile = request->lpstrFile;
        // PanelProc clears the message result before it calls the hook, so a value left by an
        // earlier message cannot keep the dialog open.
        const LRESULT answer =
            SendMessage(run.panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
        if (answer != 0 && DialogMessageResult(run.panel) != 0)
            return backend::ConfirmAnswer::Keep;
    }
    return backend::ConfirmAnswer::Accept;
}

} // namespace

// "/a/b" alone becomes "/a/b", NUL, NUL: 6 bytes. "/a/b" with "/a/c" becomes "/a", NUL, "b", NUL,
// "c", NUL, NUL: 8 bytes. On failure the buffer is left untouched.
bool WriteSelectionList(const std::vector<std::string>& paths, char* buffer, size_t size) {
    if (!buffer || size == 0 || paths.empty())
        return false;
    std::string list;
    if (paths.size() == 1) {
        list = paths.front();
        list.push_back('\0');
    } else {
        const std::string folder = FolderOf(paths.front());
        list = folder;
        list.push_back('\0');
        // The root's slash is itself the separator, so one character is cut there; otherwise the
        // folder and the slash after it. The cut is the first path's, which is why the paths must
        // share one folder.
        const size_t skip = folder == "/" ? 1 : folder.size() + 1;
        for (const std::string& path : paths) {
            list += path.substr(std::min(skip, path.size()));
            list.push_back('\0');
        }
    }
    list.push_back('\0');
    if (list.size() > size)
        return false;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, list.data(), list.size());
    return true;
}

DWORD CommDlgExtendedError() {
    return lastDialogError;
}

void SetOpenDialogObserver(std::function<void(HWND dialog)> callback) {
    std::lock_guard lock(observerLock);
    observer = std::move(callback);
}

// Updates existing entries only, so a report for a destroyed dialog does not bring its entry back.
void SetDialogCurrentFile(HWND dialog, const std::string& path) {
    std::lock_guard lock(currentLock);
    if (currentFile.count(dialog))
        currentFile[dialog] = path;
}

// CloseFileDialog does not ask `confirm`, so the steps run here first. Keep leaves the dialog
// open; Fail closes it as a cancel would, with the error already set.
void ConfirmDialogSelection(HWND dialog, const std::vector<std::string>& paths) {
    const backend::ConfirmAnswer answer = Confirm(dialog, paths);
    if (answer != backend::ConfirmAnswer::Keep)
        backend::CloseFileDialog(dialog, answer == backend::ConfirmAnswer::Accept);
}

void CancelDialog(HWND dialog) {
    backend::CloseFileDialog(dialog, false);
}

namespace {

// What GetOpenFileName refuses before any window exists: CommDlgExtendedError's value, 0 when
// the request can be run. Sets the panel's template when the request asks for one.
DWORD CheckRequest(const OPENFILENAME& request, const DialogTemplate** panelTemplate) {
    if (request.lStructSize != OPENFILENAME_SIZE_VERSION_400 &&
        request.lStructSize != sizeof(OPENFILENAME))
        return CDERR_STRUCTSIZE;
    if (!request.lpstrFile || request.nMaxFile == 0)
        return CDERR_INITIALIZATION;
    *panelTemplate = nullptr;
    // The template name carries a number, put there by MakeIntResource, and is cast back to it
    // here.
    if (request.Flags & OFN_ENABLETEMPLATE) {
        *panelTemplate = FindDialogTemplate(
            static_cast<int>(reinterpret_cast<uintptr_t>(request.lpTemplateName)));
        if (!*panelTemplate)
            return CDERR_FINDRESFAILURE;
    }
    if (!backend::EnsureApplication() || !backend::IsUiThread())
        return CDERR_DIALOGFAILURE;
    return 0;
}

// The dialog window of the layer: it answers the CDM_ queries from any thread.
HWND CreateDialogWindow(const OPENFILENAME& request) {
    auto record = std::make_shared<WindowRecord>();
    record->className = "#32770";
    record->procedure = DialogWindowProc;
    record->anyThread = true;
    record->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    record->text = request.lpstrTitle ? request.lpstrTitle : "";
    const HWND dialog = InsertWindowRecord(record);
    std::lock_guard lock(currentLock);
    currentFile[dialog] = {};
    return dialog;
}

backend::FileDialogView ViewOf(HWND dialog, const OPENFILENAME& request) {
    backend::FileDialogView view;
    view.dialog = dialog;
    view.owner = request.hwndOwner;
    view.title = request.lpstrTitle ? request.lpstrTitle : "";
    view.initialDir = request.lpstrInitialDir ? request.lpstrInitialDir : "";
    view.filters = ParseFilter(request.lpstrFilter);
    // The request counts from 1 and the view from 0: 2 becomes 1, while 0 and 1 both select the
    // first pair.
    view.filterIndex = request.nFilterIndex > 0 ? static_cast<int>(request.nFilterIndex) - 1 : 0;
    view.multiSelect = request.Flags & OFN_ALLOWMULTISELECT;
    view.defaultSuffix = request.lpstrDefExt ? request.lpstrDefExt : "";
    return view;
}

// What the toolkit's dialog reports: the open button, the current file, its first showing.
backend::FileDialogCallbacks CallbacksFor(HWND dialog) {
    backend::FileDialogCallbacks callbacks;
    callbacks.confirm = [dialog](const std::vector<std::string>& paths) {
        return Confirm(dialog, paths);
    };
    callbacks.currentChanged = [dialog](const std::string& path) {
        SetDialogCurrentFile(dialog, path);
    };
    callbacks.shown = [dialog] {
        std::function<void(HWND)> call;
        {
            // The observer is copied out and called without the lock, so it may itself call
            // SetOpenDialogObserver.
            std::lock_guard lock(observerLock);
            call = observer;
        }
        if (call)
            call(dialog);
    };
    return callbacks;
}

// The current file goes first, so a query from another thread finds no text from here on. The
// panel goes before the file dialog that contains it.
void DestroyDialogWindow(HWND dialog, HWND panel) {
    {
        std::lock_guard lock(currentLock);
        currentFile.erase(dialog);
    }
    if (panel)
        DestroyDialog(panel);
    running.erase(dialog);
    backend::DestroyFileDialog(dialog);
    EraseWindowRecord(dialog);
}

} // namespace

BOOL GetOpenFileName(OPENFILENAME* request) {
    lastDialogError = 0;
    if (!request)
        return FALSE;
    const DialogTemplate* panelTemplate = nullptr;
    if ((lastDialogError = CheckRequest(*request, &panelTemplate)) != 0)
        return FALSE;

    const HWND dialog = CreateDialogWindow(*request);
    // The file dialog must exist before the panel, whose widget is placed inside it.
    backend::CreateFileDialog(ViewOf(dialog, *request));
    // A std::map reference survives insertions and erasures of other entries, so `run` holds
    // through the modal loop even if another dialog is opened meanwhile.
    RunningDialog& run = running[dialog];
    run.request = request;
    if (panelTemplate) {
        // Without OFN_ENABLEHOOK the panel has no procedure; PanelProc then answers 0 to
        // CDN_FILEOK and the selection is accepted.
        const DLGPROC hook = (request->Flags & OFN_ENABLEHOOK) ? request->lpfnHook : nullptr;
        run.panel = CreateDialogFromTemplate(*panelTemplate, dialog, hook,
                                             reinterpret_cast<LPARAM>(request));
    }
    const bool accepted = backend::ExecFileDialog(dialog, CallbacksFor(dialog));
    // Copied now because DestroyDialogWindow erases the entry `run` refers to.
    const bool failed = run.failed;
    DestroyDialogWindow(dialog, run.panel);
    return accepted && !failed ? TRUE : FALSE;
}
