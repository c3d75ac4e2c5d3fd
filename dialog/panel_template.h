#pragma once

#include "platform/win/dialog_controls.h"

// Dialog template 101: the settings panel that sits in the open-file dialog, to the right of
// its file list.
inline constexpr int kPanelTemplateId = 101;
extern const DialogTemplate kPanelTemplate;

// The panel's controls.
enum PanelControl : int {
    kRadioWav = 1000,
    kRadioMp3 = 1001,
    kRadioWma = 1002,
    kRadioExtract = 1003,
    kInfoFormat = 1004,
    kInfoName = 1005,
    kSettingsGroup = 1006,
    kRadioKeepQuality = 1007,
    kRadioSetQuality = 1008,
    kWavList = 1009,
    kRadioMp3Form = 1011,
    kRadioRiffForm = 1012,
    kMp3List = 1013,
    kWmaList = 1014,
    kNoteAdpcm = 1016,
    kNoteDivx = 1017,
    kNoteMpeg1 = 1018,
    kNoteDvd = 1019,
    kCodecGrade = 1023,
    kTrackbar = 1024,
    kPreviewButton = 1025,
};
