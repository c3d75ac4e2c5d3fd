#pragma once

#include <cstdint>
#include <string>

// The persisted choices and window positions (the mode itself lives in BatchState). One record
// for the program's life, owned by the UI thread; the settings file reads and writes it.
struct Settings {
    bool changeWavFormat = false; // "音質を設定する" rather than "音質そのまま"
    int32_t wavFormat = 0;        // selected index of the WAV format list
    int32_t mp3Format = 0;        // selected index of the MP3 format list
    bool mp3FormatStored = false; // the settings file held one; else the first-run choice
    int32_t wmaFormat = 0;        // selected index of the WMA profile list
    bool riff = false;            // "RIFF形式で出力" rather than "MP3形式で出力"
    int32_t dialogLeft = 0;
    int32_t dialogTop = 0;
    int32_t windowLeft = 0;
    int32_t windowTop = 0;
    std::string initialDir; // the folder the open-file dialog opens in; empty: none

    // The command line's FLAC, Opus and AAC choices: indices of their lists (graph_builders.h).
    // Never read from nor written to the settings file.
    int32_t flacLevel = 5;
    int32_t opusFormat = 6; // 128 kbit/s
    int32_t aacFormat = 6;  // 192 kbit/s

    int32_t jobs = 0; // files the window converts at once ("Jobs"); 0: as many as cores
};

// The program's one Settings record.
Settings& GetSettings();
