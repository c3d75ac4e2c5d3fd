#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"
#include "platform/win/files.h"
#include "platform/win/thread.h"
#include "platform/win/win_types.h"

// The conversion mode; its value is persisted.
enum DecodeMode : uint32_t {
    ToWav = 0,
    ToMp3 = 1,
    ToWma = 2,
    ExtractAsIs = 3,
    // The command line's own modes: never offered by the dialog nor written to the settings file.
    ToFlac = 4,
    ToOpus = 5,
    ToAac = 6,
};

// The one record of the running batch. Owned by the UI thread: the builders fill it, the
// driver's teardown empties it. The progress thread only reads it, and only while `switching`
// is clear; the two flags are the only fields written and read across threads.
struct BatchState {
    DecodeMode mode = ToWav;
    uint32_t fileCount = 0;
    uint32_t fileIndex = 0; // 1-based; fileCount + 1 once the last file has completed

    // The conversion graph's interfaces; `seeking` is set by the WMA builder only.
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;

    int64_t duration = 0;                      // 100-ns units
    int64_t expectedBytes = 0;                 // expected output size; 0 when unknown
    HANDLE outputWatch = INVALID_HANDLE_VALUE; // opened only to read the output's size
    std::string outputName;                    // file-name part of the current output path
    std::string outputFolderNote;              // set by MakeOutputPath on every call
    // The output path MakeOutputPath chose and the handle of the empty file it created there to
    // claim the name; the teardown removes that file again when nothing was written into it.
    std::string outputPath;
    HANDLE outputClaim = INVALID_HANDLE_VALUE;

    // The target wave format chosen in the panel; targetRate 0 keeps the decoded format.
    int32_t targetRate = 0;
    int32_t targetBytesPerSec = 0;
    uint16_t targetBits = 0;
    uint16_t targetChannels = 0;

    HWND window = 0;           // the progress window
    HANDLE progressThread = 0; // the progress thread, or 0
    std::atomic<bool> switching{false};
    std::atomic<bool> progressStop{false};
};

// The program's one BatchState, shared by the driver, the dialog and the builders.
BatchState& GetBatchState();
