/*
 * Shows the name and audio format of the file selected in the open dialog, from a thread that
 * polls about ten times a second. Each pass of InfoThreadProc moves the preview's trackbar, asks
 * the dialog for its path and, when that has changed, calls ProbeAudioFormat. The probe connects a
 * graph as if to play the file, but never runs it, and reads the format at the renderer's input.
 */
#include "dialog/file_info.h"

#include <atomic>
#include <cstdio>

#include "dialog/open_dialog.h"
#include "dialog/panel_template.h"
#include "dialog/preview.h"
#include "pipeline/graph_toolkit.h"
#include "platform/com/com.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/win/common_dialog.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/message.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"

namespace {

// Atomic, since the info thread counts while other threads may read.
std::atomic<uint32_t> probeCount{0};
std::atomic<uint32_t> passCount{0};

// The source of the file in the probe's graph: the CD reader for a track, else the graph's own
// choice.
ComPtr<IBaseFilter> AddProbeSource(IGraphBuilder* graph, std::string_view path) {
    ComPtr<IBaseFilter> source;
    if (ExtensionLower(path) == ".cda") {
        if (FAILED(CoCreateInstance(CLSID_CdReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    source.PutVoid())) ||
            !source)
            return nullptr;
        // The CD reader is loaded and added by hand; AddSourceFilter below does both itself.
        ComPtr<IFileSourceFilter> loader;
        source->QueryInterface(IID_IFileSourceFilter, loader.PutVoid());
        if (!loader || FAILED(loader->Load(path, nullptr)) ||
            FAILED(graph->AddFilter(source.Get(), "WMP CD FILTER")))
            return nullptr;
        return source;
    }
    if (FAILED(graph->AddSourceFilter(path, "Sorce Filter", source.Put())) || !source)
        return nullptr;
    return source;
}

} // namespace

uint32_t InfoProbeCount() {
    return probeCount.load();
}
uint32_t InfoPassCount() {
    return passCount.load();
}

bool ProbeAudioFormat(std::string_view path, std::string& text) {
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                IID_IGraphBuilder, graph.PutVoid())) ||
        !graph)
        return false;
    ComPtr<IBaseFilter> source = AddProbeSource(graph.Get(), path);
    if (!source)
        return false;
    ComPtr<IBaseFilter> renderer = AddFilterByClsid(graph.Get(), CLSID_DSoundRender);
    // The renderer's input lies behind any decoder, so the format read there is that of the
    // decoded sound.
    if (!renderer || !ConnectFilters(graph.Get(), source.Get(), renderer.Get()))
        return false;
    ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
    AM_MEDIA_TYPE mt{};
    if (!in || FAILED(in->ConnectionMediaType(&mt)))
        return false;
    const auto wfx = WaveFormatOf(mt);
    // Freed before the check so that both ways out release it; `wfx` is used afterwards and must
    // not point into `mt`.
    FreeMediaType(mt);
    if (!wfx)
        return false;
    char buffer[64];
    // 44100 Hz, 16 bits and two channels give "44100Hz 16Bit ステレオ"; any count other than 1 is
    // labelled stereo.
    std::snprintf(buffer, sizeof buffer,
                  wfx->nChannels == 1 ? "%5dHz %2dBit モノラル" : "%5dHz %2dBit ステレオ",
                  static_cast<int>(wfx->nSamplesPerSec), static_cast<int>(wfx->wBitsPerSample));
    text = buffer;
    return true;
}

DWORD InfoThreadProc(void*) {
    CoInitialize(nullptr);
    std::string currentPath;
    std::string shownPath;
    while (!infoStop) {
        // While the user drags the thumb the whole pass is skipped, or TBM_SETPOS would pull it
        // away from the mouse.
        if (!trackDragging) {
            const HWND panel = DialogPanel();
            if (previewPlaying)
                SendDlgItemMessage(panel, kTrackbar, TBM_SETPOS, TRUE, PreviewPercent());
            char buffer[4096] = {};
            // SendMessage waits for the dialog's thread, which therefore has to keep handling
            // messages until this thread has ended.
            SendMessage(GetParent(panel), CDM_GETFILEPATH, sizeof buffer,
                        reinterpret_cast<LPARAM>(buffer));
            if (buffer[0] != '\0' && FileExists(buffer))
                currentPath = buffer;
            // Both paths start empty, so nothing is probed before a file is selected.
            if (currentPath != shownPath) {
                SetDlgItemText(panel, kInfoName, FileNamePart(currentPath));
                std::string format;
                ++probeCount;
                SetDlgItemText(panel, kInfoFormat,
                               ProbeAudioFormat(currentPath, format) ? format : std::string("-"));
                // Also set after a failed probe, or an unreadable file would be probed again on
                // every pass.
                shownPath = currentPath;
            }
        }
        ++passCount;
        Sleep(100);
    }
    CoUninitialize();
    return 0;
}
