#pragma once

#include <cstdint>
#include <string>

#include "platform/win/files.h"

// The settings file "MiniTolumi.ini": the user's last choices and the window positions. It lives
// in the program's folder, or for an installed program in the user's config folder (see
// GetProgramPlaces). All of it runs on the UI thread.

// Fills `Settings` and `BatchState.mode` from the file; missing keys take their defaults. A window
// position of -1 (never placed) is centred on the desktop. "Jobs", the files the window converts
// at once, is read only: the user writes it, the program never does.
void ReadSettings();

// The dialog's choices, written when a batch starts; also the "Version" section.
void WriteBatchSettings();

// The progress window's top-left corner, written at shut-down.
void WriteWindowPosition();

// 0 and negative values give "0"; a positive value gives its decimal digits. `text` holds at
// least 12 characters.
void IntToText(int32_t value, char* text);
std::string IntToText(int32_t value);

// The settings file's full path.
std::string SettingsFilePath();

// An installed program once kept its settings file in the data folder: when the config folder has
// none yet, that file is copied there (and left where it was). ReadSettings does this first.
void AdoptOldSettingsFile(const ProgramPlaces& places);
