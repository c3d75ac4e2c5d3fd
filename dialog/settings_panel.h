#pragma once

#include <string>

#include "dialog/quality_lists.h"
#include "pipeline/batch_state.h"
#include "platform/win/win_types.h"

// The settings panel of the open-file dialog: mode, quality lists and their reading at file-OK.
// UI thread, inside the dialog.

// Fills the panel from `Settings` and `BatchState.mode`.
void InitPanel(HWND panel);
// Checks the mode's radio, titles the settings group and shows the mode's controls.
void ApplyMode(HWND panel, DecodeMode mode);
// Mode, the five choices and the WAV target from the panel.
void ReadPanelChoices(HWND panel);
// The MP3 list's choice, made from its text (an entry, or what was typed into its field).
QualityChoice Mp3ListChoice(HWND panel);

// The MP3 target from the MP3 list's choice.
void ReadMp3Target(HWND panel);
// Adds the encoder's formats to the MP3 list; answers the codec grade.
std::string FillMp3List(HWND panel);
