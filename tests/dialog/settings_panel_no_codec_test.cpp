// A process whose framework knows no filters: the panel without an MP3 encoder.
#include <gtest/gtest.h>

#include "dialog/open_dialog.h"
#include "dialog/panel_template.h"
#include "pipeline/batch_state.h"
#include "platform/com/com.h"
#include "platform/dshow/framework.h"
#include "platform/win/app.h"
#include "platform/win/dialog_controls.h"

namespace {

// Needs a process of its own, since filters registered by another test would supply an encoder.
TEST(SettingsPanelNoCodecTest, NoEncoderLeavesTheListEmptyAndSaysNoneCodec) {
    // Installs the framework's classes but no filters, so the search for encoder formats finds
    // nothing.
    InstallFrameworkClasses();
    CoInitialize(nullptr);
    ASSERT_TRUE(EnsureApplication());
    // Set before the panel is created, because the panel opens in the stored mode.
    GetBatchState().mode = ToMp3;
    HWND panel = CreateDialogFromTemplate(kPanelTemplate, 0, OpenDialogHook, 0);
    ASSERT_NE(panel, 0);
    EXPECT_EQ(GetDlgItemText(panel, kCodecGrade), "None Codec");
    EXPECT_EQ(SendDlgItemMessage(panel, kMp3List, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendDlgItemMessage(panel, kWavList, CB_GETCOUNT, 0, 0), 24) << "the rest is filled";
    DestroyDialog(panel);
}

} // namespace
