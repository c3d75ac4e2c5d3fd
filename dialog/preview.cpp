/*
 * Plays the selected file through the chosen conversion in a DirectShow graph and keeps the panel
 * in step with it. StartPreview reads the choices, lets BuildPcmPreview or BuildMp3Preview connect
 * the filters, and both finish in StartGraph, which fetches the seeking and control interfaces and
 * runs the graph. The builders work directly on the shared graph, so a failure at any step is
 * cleaned up by one TeardownPreview call. The lock covers only the seeking interface and the
 * duration, which PreviewPercent reads from the information thread.
 */
#include "dialog/preview.h"

#include <mutex>
#include <string>

#include "dialog/open_dialog.h"
#include "dialog/panel_template.h"
#include "dialog/quality_lists.h"
#include "dialog/settings_panel.h"
#include "pipeline/graph_toolkit.h"
#include "platform/com/com.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/win/common_dialog.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/message.h"
#include "platform/win/message_box.h"

std::atomic<bool> previewPlaying{false};
std::atomic<bool> trackDragging{false};

namespace {

// May be half built: a failing step simply returns and leaves what it made here for
// TeardownPreview.
PreviewGraph preview;
// Held by PreviewPercent for its whole reading and by TeardownPreview while it lets the seeking
// interface go, so a reading never uses a released interface.
std::mutex previewLock;

// Greyed while a preview plays, so the choices can't drift from what is heard. The preview button
// and the trackbar are not listed, as they stop and seek the preview.
constexpr int kLockedControls[] = {kRadioWav,         kRadioMp3,        kRadioWma, kRadioExtract,
                                   kRadioKeepQuality, kRadioSetQuality, kWavList,  kRadioMp3Form,
                                   kRadioRiffForm,    kMp3List};

void EnableControl(HWND panel, int id, bool enable) {
    EnableWindow(GetDlgItem(panel, id), enable ? TRUE : FALSE);
}

// Source, then the renderer reached by intelligent connection; answers the renderer.
ComPtr<IBaseFilter> SourceToRenderer(std::string_view path) {
    // The graph goes into the shared state at once, so it remains there even when a later step
    // answers null.
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                preview.graph.PutVoid())) ||
        !preview.graph)
        return nullptr;
    ComPtr<IBaseFilter> source =
        AddSourceForFile(preview.graph.Get(), path, AsfReaderFallback::None);
    if (!source)
        return nullptr;
    ComPtr<IBaseFilter> renderer = AddFilterByClsid(preview.graph.Get(), CLSID_DSoundRender);
    if (!renderer || !ConnectFilters(preview.graph.Get(), source.Get(), renderer.Get()))
        return nullptr;
    return renderer;
}

// Takes the renderer's input off whatever feeds it and connects that to a new ACM Wrapper;
// answers the wrapper.
ComPtr<IBaseFilter> SpliceAcmWrapper(IBaseFilter* renderer) {
    // The feeding pin has to be fetched first, since a disconnected input no longer knows its
    // peer. Disconnect frees only the pin it is called on, hence one call for each side.
    ComPtr<IPin> in = FindPin(renderer, PINDIR_INPUT);
    ComPtr<IPin> up;
    if (!in || FAILED(in->ConnectedTo(up.Put())) || !up)
        return nullptr;
    in->Disconnect();
    up->Disconnect();
    ComPtr<IBaseFilter> acm = AddFilterByClsid(preview.graph.Get(), CLSID_ACMWrapper);
    ComPtr<IPin> acmIn = acm ? FindPin(acm.Get(), PINDIR_INPUT) : nullptr;
    // No media type is given, so the two pins agree on one themselves.
    if (!acmIn || FAILED(preview.graph->ConnectDirect(up.Get(), acmIn.Get(), nullptr)))
        return nullptr;
    return acm;
}

// Needs a fully connected graph. Without seeking or control it fails, although the filters are
// connected.
bool StartGraph() {
    {
        // One hold for both fields, so PreviewPercent never pairs a new interface with an old
        // duration.
        std::lock_guard hold(previewLock);
        preview.graph->QueryInterface(IID_IMediaSeeking, preview.seeking.PutVoid());
        if (!preview.seeking)
            return false;
        // Stays 0 when the length can't be told; PreviewPercent then answers 0 instead of dividing
        // by it.
        REFERENCE_TIME duration = 0;
        preview.seeking->GetDuration(&duration);
        preview.duration = duration;
    }
    preview.graph->QueryInterface(IID_IMediaControl, preview.control.PutVoid());
    if (!preview.control)
        return false;
    // Run may answer S_FALSE while the graph is still getting under way, which counts as success
    // here.
    return SUCCEEDED(preview.control->Run());
}

} // namespace

PreviewGraph& GetPreviewGraph() {
    return preview;
}

void StartPreview() {
    const HWND panel = DialogPanel();
    char buffer[4096] = {};
    // The dialog itself, the panel's parent, answers this message. The buffer is zeroed
    // beforehand, so no answer reads as an empty path.
    SendMessage(GetParent(panel), CDM_GETFILEPATH, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    const std::string path = buffer;
    if (path.empty() || !FileExists(path))
        return;
    // A box of the source step is about the file the dialog shows.
    SetMessageBoxSubject(FileNamePart(path));
    // The destructor clears the subject on each way out, including the return after a failed
    // build.
    struct Subject {
        ~Subject() { SetMessageBoxSubject({}); }
    } subject;
    bool built = false;
    if (IsDlgButtonChecked(panel, kRadioWav) == BST_CHECKED) {
        if (IsDlgButtonChecked(panel, kRadioKeepQuality) == BST_CHECKED) {
            // A rate of 0 makes BuildPcmPreview leave the decoded format as it is.
            built = BuildPcmPreview(path, 0, 0, 0, 0);
        } else {
            LRESULT index = SendDlgItemMessage(panel, kWavList, CB_GETCURSEL, 0, 0);
            // No selection is reported as a negative index and is treated as entry 0.
            const QualityChoice q = WavEntryFormat(index < 0 ? 0 : static_cast<int>(index));
            built = BuildPcmPreview(path, q.rate, q.bytesPerSec, q.bits, q.channels);
        }
    } else {
        const QualityChoice q = Mp3ListChoice(panel);
        built = BuildMp3Preview(path, q.rate, q.bytesPerSec, q.bits, q.channels);
    }
    if (!built) {
        TeardownPreview();
        return;
    }
    for (int id : kLockedControls)
        EnableControl(panel, id, false);
    SetDlgItemText(panel, kPreviewButton, "停止");
    // Set last, once the graph runs, so a failed start never shows as playing.
    previewPlaying = true;
}

void StopPreview() {
    const HWND panel = DialogPanel();
    previewPlaying = false;
    TeardownPreview();
    SetDlgItemText(panel, kPreviewButton, "プレビュー");
    for (int id : kLockedControls)
        if (id != kWavList)
            EnableControl(panel, id, true);
    // The WAV list isn't simply enabled with the others: it has to stay grey while "keep quality"
    // is chosen.
    EnableControl(panel, kWavList, IsDlgButtonChecked(panel, kRadioKeepQuality) != BST_CHECKED);
}

// The file is first connected straight to the renderer, which settles the decoding filters; the
// ACM Wrapper is then put in front of the renderer and its output held to the wanted format.
bool BuildPcmPreview(std::string_view path, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                     uint16_t channels) {
    ComPtr<IBaseFilter> renderer = SourceToRenderer(path);
    if (!renderer)
        return false;
    if (rate != 0) {
        ComPtr<IBaseFilter> acm = SpliceAcmWrapper(renderer.Get());
        ComPtr<IPin> acmOut = acm ? FindPin(acm.Get(), PINDIR_OUTPUT) : nullptr;
        MediaTypePtr type =
            acmOut ? FindWaveFormat(acmOut.Get(), rate, bytesPerSec, bits, channels) : nullptr;
        ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
        // Testing the type first also covers the wrapper's pin, because a type is only found when
        // that pin exists.
        if (!type || !in ||
            FAILED(preview.graph->ConnectDirect(acmOut.Get(), in.Get(), type.get())))
            return false;
    }
    return StartGraph();
}

// Encodes and decodes again on the way to the renderer, so the losses of the chosen bitrate are
// heard: source, ACM Wrapper, encoder, decoder, renderer.
bool BuildMp3Preview(std::string_view path, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                     uint16_t channels) {
    ComPtr<IBaseFilter> renderer = SourceToRenderer(path);
    ComPtr<IBaseFilter> acm = renderer ? SpliceAcmWrapper(renderer.Get()) : nullptr;
    ComPtr<IPin> acmOut = acm ? FindPin(acm.Get(), PINDIR_OUTPUT) : nullptr;
    if (!acmOut)
        return false;
    // The encoder takes 16000 and 24000 Hz formats from PCM at twice their rate.
    const int32_t pcmRate = rate == 16000 ? 32000 : rate == 24000 ? 48000 : rate;
    // For 24000 Hz, 16 bit stereo the PCM runs at 48000 Hz, so the byte rate is 16 / 8 * 2 * 48000
    // = 192000.
    MediaTypePtr pcm =
        FindWaveFormat(acmOut.Get(), pcmRate, bits / 8 * channels * pcmRate, bits, channels);
    ComPtr<IBaseFilter> encoder =
        AddFilterByName(preview.graph.Get(), CLSID_AudioCompressorCategory, "MPEG Layer-3");
    ComPtr<IPin> encoderIn = encoder ? FindPin(encoder.Get(), PINDIR_INPUT) : nullptr;
    if (!pcm || !encoderIn ||
        FAILED(preview.graph->ConnectDirect(acmOut.Get(), encoderIn.Get(), pcm.get())))
        return false;

    ComPtr<IPin> encoderOut = FindPin(encoder.Get(), PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> types;
    if (!encoderOut || FAILED(encoderOut->EnumMediaTypes(types.Put())) || !types)
        return false;
    types->Reset();
    MediaTypePtr chosen;
    AM_MEDIA_TYPE* next = nullptr;
    while (!chosen && types->Next(1, &next, nullptr) == S_OK && next) {
        // Takes ownership and clears the raw pointer, so a type that isn't chosen is freed at the
        // end of its pass and the loop test can't see a stale one.
        MediaTypePtr mt(std::exchange(next, nullptr));
        const auto wfx = WaveFormatOf(*mt);
        // All three must match exactly; a 128 Kbps entry looks for 16000 bytes per second.
        if (wfx && static_cast<int32_t>(wfx->nAvgBytesPerSec) == bytesPerSec &&
            static_cast<int32_t>(wfx->nSamplesPerSec) == rate && wfx->nChannels == channels)
            chosen = std::move(mt);
    }
    // No offered type matches an entry the user typed: the preview fails like any other step.
    if (!chosen)
        return false;
    ComPtr<IBaseFilter> decoder =
        AddFilterByName(preview.graph.Get(), CLSID_LegacyAmFilterCategory, "MPEG Layer-3 Decoder");
    ComPtr<IPin> decoderIn = decoder ? FindPin(decoder.Get(), PINDIR_INPUT) : nullptr;
    if (!decoderIn ||
        FAILED(preview.graph->ConnectDirect(encoderOut.Get(), decoderIn.Get(), chosen.get())))
        return false;
    if (!ConnectFilters(preview.graph.Get(), decoder.Get(), renderer.Get()))
        return false;
    return StartGraph();
}

// Stops the graph before releasing anything, and lets the graph go after the interfaces taken from
// it. Works on a half-built preview too, where the control may still be null.
void TeardownPreview() {
    if (preview.control)
        preview.control->Stop();
    {
        std::lock_guard hold(previewLock);
        preview.seeking = nullptr;
        preview.duration = 0;
    }
    preview.control = nullptr;
    preview.graph = nullptr;
}

// While the thumb is dragged, the flag stays set from one message to the next and nothing is
// sought. The first other code seeks once, to the final position, and clears it.
void OnTrackbarScroll(uint16_t code) {
    trackDragging = true;
    if (code == TB_THUMBTRACK)
        return;
    if (previewPlaying)
        SeekPreview(
            static_cast<int32_t>(SendDlgItemMessage(DialogPanel(), kTrackbar, TBM_GETPOS, 0, 0)));
    trackDragging = false;
}

void SeekPreview(int32_t percent) {
    std::lock_guard hold(previewLock);
    if (!preview.seeking)
        return;
    // Multiplies in 64 bits before dividing: 50 percent of a three-minute file is 50 *
    // 1,800,000,000 / 100 = 900,000,000 units, or 90 seconds, and the product would not fit in 32
    // bits.
    REFERENCE_TIME target = int64_t{percent} * preview.duration / 100;
    preview.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning);
}

int32_t PreviewPercent() {
    std::lock_guard hold(previewLock);
    if (!preview.seeking || preview.duration <= 0)
        return 0;
    REFERENCE_TIME position = 0;
    if (FAILED(preview.seeking->GetCurrentPosition(&position)))
        return 0;
    // Rounds down: 450,000,000 of 1,800,000,000 units gives 25.
    return static_cast<int32_t>(position * 100 / preview.duration);
}
