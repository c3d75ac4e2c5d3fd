/*
 * Gives the dialog tests a common fixture that prepares the global state, opens either the panel
 * alone or the whole open dialog, and reads controls by their id. Message boxes are captured in a
 * list, so no test waits for a user. A derived fixture that overrides SetUp or TearDown has to
 * call these versions as well, since the handlers installed here are global.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/open_dialog.h"
#include "dialog/panel_template.h"
#include "pipeline/batch_state.h"
#include "pipeline/settings.h"
#include "platform/com/com.h"
#include "platform/filters/system_filters.h"
#include "platform/win/app.h"
#include "platform/win/common_dialog.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/message_box.h"
#include "tests/support/wait_for.h"

// Without the environment variable the path is relative, so the tests then depend on the working
// directory they are started from.
inline std::string Fixture(const std::string& name) {
    const char* dir = std::getenv("MINITOLUMI_FIXTURES");
    return std::string(dir ? dir : "fixtures") + "/" + name;
}

// Every test starts from the defaults, with the framework, COM and the toolkit up and message
// boxes recorded instead of shown.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSystemFilters();
        CoInitialize(nullptr);
        ASSERT_TRUE(EnsureApplication());
        // The handler captures this fixture, so TearDown has to remove it before the object goes
        // away. Text and caption arrive as views and are copied into one "caption: text" string;
        // returning IDOK lets the caller continue as if OK had been pressed.
        SetMessageBoxHandler([this](HWND, std::string_view text, std::string_view caption, UINT) {
            boxes.push_back(std::string(caption) + ": " + std::string(text));
            return IDOK;
        });
        GetSettings() = Settings{};
        BatchState& batch = GetBatchState();
        batch.mode = ToWav;
        batch.fileCount = 0;
        batch.fileIndex = 0;
        batch.targetRate = batch.targetBytesPerSec = 0;
        batch.targetBits = batch.targetChannels = 0;
    }
    void TearDown() override {
        // A script may refer to local variables of the finished test, so the observer must not
        // stay registered.
        SetOpenDialogObserver(nullptr);
        SetMessageBoxHandler(nullptr);
        if (panel)
            DestroyDialog(panel);
    }
    // The panel alone, as WM_INITDIALOG leaves it (no file dialog around it).
    HWND OpenPanel() {
        panel = CreateDialogFromTemplate(kPanelTemplate, 0, OpenDialogHook, 0);
        return panel;
    }
    // The real dialog, with `script` acting as the user once it is shown.
    bool RunDialog(std::function<void(HWND dialog, HWND panel)> script) {
        // DialogPanel is called when the observer fires, not when it is registered, because the
        // dialog does not exist yet at this point. The panel member stays unset, so TearDown
        // destroys only a panel made by OpenPanel.
        SetOpenDialogObserver([script](HWND dialog) { script(dialog, DialogPanel()); });
        return RunOpenDialog(0);
    }
    HWND Item(HWND p, int id) { return GetDlgItem(p, id); }
    bool Checked(HWND p, int id) { return IsDlgButtonChecked(p, id) == BST_CHECKED; }
    bool Visible(HWND p, int id) { return IsWindowVisible(GetDlgItem(p, id)); }
    bool Enabled(HWND p, int id) { return IsWindowEnabled(GetDlgItem(p, id)); }
    int Selected(HWND p, int id) {
        return static_cast<int>(SendDlgItemMessage(p, id, CB_GETCURSEL, 0, 0));
    }
    std::vector<std::string> Items(HWND p, int id) {
        std::vector<std::string> items;
        const auto n = SendDlgItemMessage(p, id, CB_GETCOUNT, 0, 0);
        for (int i = 0; i < n; ++i) {
            // CB_GETLBTEXT is given no buffer size, so an entry must fit in 127 bytes plus the
            // terminator.
            char text[128] = {};
            SendDlgItemMessage(p, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }

    HWND panel = 0;
    std::vector<std::string> boxes;
};
