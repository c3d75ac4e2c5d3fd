#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

// The preview player: the selected file played as the chosen quality would make it sound, in a
// graph of its own. Everything runs on the UI thread except PreviewPercent, which the
// file-information thread calls.

struct PreviewGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking; // guarded by the preview lock against PreviewPercent
    int64_t duration = 0;          // 100-ns units
};
// The one preview graph (UI thread).
PreviewGraph& GetPreviewGraph();

// Set from a successful start until the user stops the preview.
extern std::atomic<bool> previewPlaying;
// Set while the trackbar's thumb is dragged.
extern std::atomic<bool> trackDragging;

void StartPreview();
void StopPreview();
void TeardownPreview();
void OnTrackbarScroll(uint16_t code);
bool BuildPcmPreview(std::string_view path, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                     uint16_t channels);
bool BuildMp3Preview(std::string_view path, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                     uint16_t channels);
void SeekPreview(int32_t percent);
// The position in percent of the duration; 0 without a preview or a known duration. Any thread.
int32_t PreviewPercent();
