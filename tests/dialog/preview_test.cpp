/*
 * Plays previews from inside the open dialog and looks into the filter graph they leave behind. A
 * click on the preview button builds and starts the graph, a second click removes it, and the
 * tests compare the filters in the graph and the format that reached the renderer with the panel's
 * choices. The graph, previewPlaying and trackDragging are shared by the process, so a test that
 * leaves a preview running has to clear them. The last test builds its graphs directly, without a
 * dialog.
 */
#include "dialog/preview.h"

#include <algorithm>
#include <optional>

#include "dialog/quality_lists.h"
#include "dialog_test_support.h"
#include "pipeline/graph_toolkit.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace {

using PreviewTest = DialogTest;

// Lists the class ids of the filters in the graph. Without a graph, or if it cannot be enumerated,
// the list is empty, so Has answers false for any class.
std::vector<CLSID> PreviewFilters() {
    std::vector<CLSID> classes;
    ComPtr<IEnumFilters> filters;
    if (!GetPreviewGraph().graph || FAILED(GetPreviewGraph().graph->EnumFilters(filters.Put())))
        return classes;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK && f) {
        // Next hands out a reference that the caller owns. Adopt takes it over, and the filter is
        // released at the end of the round.
        ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(f);
        CLSID clsid{};
        filter->GetClassID(&clsid);
        classes.push_back(clsid);
    }
    return classes;
}

bool Has(const std::vector<CLSID>& classes, const CLSID& clsid) {
    return std::find(classes.begin(), classes.end(), clsid) != classes.end();
}

// The format the renderer of the preview graph was connected with.
std::optional<WAVEFORMATEX> RendererFormat() {
    // Finds the renderer by its class id and asks its input pin for the connected type. It uses
    // the graph without checking it, so it may be called only while a preview exists.
    ComPtr<IBaseFilter> renderer;
    ComPtr<IEnumFilters> filters;
    GetPreviewGraph().graph->EnumFilters(filters.Put());
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK && f) {
        ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(f);
        CLSID clsid{};
        filter->GetClassID(&clsid);
        if (clsid == CLSID_DSoundRender)
            renderer = filter;
    }
    ComPtr<IPin> in = renderer ? FindPin(renderer.Get(), PINDIR_INPUT) : nullptr;
    // An unconnected pin reports an error here, which becomes an empty result, just like a graph
    // without a renderer.
    AM_MEDIA_TYPE mt{};
    if (!in || FAILED(in->ConnectionMediaType(&mt)))
        return std::nullopt;
    // Read before FreeMediaType, which frees the format block that belongs to mt.
    auto wfx = WaveFormatOf(mt);
    FreeMediaType(mt);
    return wfx;
}

// Controls that are disabled while a preview plays and enabled again afterwards. The wav list is
// checked separately, because after the stop its state depends on the quality radio. Trackbar and
// preview button stay usable.
const int kLocked[] = {kRadioWav,     kRadioMp3,         kRadioWma,
                       kRadioExtract, kRadioKeepQuality, kRadioSetQuality,
                       kRadioMp3Form, kRadioRiffForm,    kMp3List};

TEST_F(PreviewTest, WavKeepPlaysTheDecodedFormatAndLocksThePanelUntilStopped) {
    ASSERT_TRUE(RunDialog([&](HWND dialog, HWND panel) {
                    SetDialogCurrentFile(dialog, Fixture("tone_22050_16_mono.wav"));
                    ClickControl(GetDlgItem(panel, kPreviewButton));
                    // The click starts the preview before it returns, so no waiting is needed.
                    ASSERT_TRUE(previewPlaying);
                    EXPECT_EQ(GetDlgItemText(panel, kPreviewButton), "停止");
                    const auto classes = PreviewFilters();
                    EXPECT_TRUE(Has(classes, CLSID_DSoundRender));
                    EXPECT_FALSE(Has(classes, CLSID_ACMWrapper))
                        << "no conversion when the quality is kept";
                    const auto wfx = RendererFormat();
                    ASSERT_TRUE(wfx);
                    // The rate and channel count of the fixture arrive unchanged, which together
                    // with the absent ACM Wrapper shows that nothing was converted.
                    EXPECT_EQ(wfx->nSamplesPerSec, 22050u);
                    EXPECT_EQ(wfx->nChannels, 1);
                    for (int id : kLocked)
                        EXPECT_FALSE(Enabled(panel, id)) << id;
                    EXPECT_FALSE(Enabled(panel, kWavList));
                    EXPECT_TRUE(Enabled(panel, kTrackbar));
                    EXPECT_TRUE(Enabled(panel, kPreviewButton));

                    // The trackbar follows the playing position.
                    EXPECT_TRUE(WaitFor([&] {
                        // The position advances with playback, so the test waits for the first
                        // value above zero.
                        return SendDlgItemMessage(panel, kTrackbar, TBM_GETPOS, 0, 0) > 0;
                    }));

                    // The same button stops the preview. The percentage falls back to 0 because
                    // the graph is gone, whereas the trackbar is not moved.
                    ClickControl(GetDlgItem(panel, kPreviewButton));
                    EXPECT_FALSE(previewPlaying);
                    EXPECT_FALSE(GetPreviewGraph().graph);
                    EXPECT_EQ(PreviewPercent(), 0);
                    EXPECT_EQ(GetDlgItemText(panel, kPreviewButton), "プレビュー");
                    for (int id : kLocked)
                        EXPECT_TRUE(Enabled(panel, id)) << id;
                    EXPECT_FALSE(Enabled(panel, kWavList)) << "音質そのまま is still checked";
                    EXPECT_GT(SendDlgItemMessage(panel, kTrackbar, TBM_GETPOS, 0, 0), 0)
                        << "left where it was";
                    CancelDialog(dialog);
                }) == false);
}

TEST_F(PreviewTest, WavIndexNineteenConvertsBeforeTheRenderer) {
    ASSERT_FALSE(RunDialog([&](HWND dialog, HWND panel) {
        // The source is 8000 Hz, 8 bit, mono and entry 19 is 44100 Hz, 16 bit, stereo, so rate,
        // depth and channels all have to be converted. The byte rate follows as 44100 * 2 * 2 =
        // 176400.
        SetDialogCurrentFile(dialog, Fixture("tone_8000_8_mono.wav"));
        // The wav list is enabled by this radio, so it is clicked before an entry is chosen.
        ClickControl(GetDlgItem(panel, kRadioSetQuality));
        ChooseComboEntry(GetDlgItem(panel, kWavList), 19);
        ClickControl(GetDlgItem(panel, kPreviewButton));
        ASSERT_TRUE(previewPlaying);
        EXPECT_TRUE(Has(PreviewFilters(), CLSID_ACMWrapper));
        const auto wfx = RendererFormat();
        ASSERT_TRUE(wfx);
        EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_EQ(wfx->nChannels, 2);
        EXPECT_EQ(wfx->nAvgBytesPerSec, 176400u);
        ClickControl(GetDlgItem(panel, kPreviewButton));
        EXPECT_TRUE(Enabled(panel, kWavList)) << "音質を設定する: the list comes back enabled";
        CancelDialog(dialog);
    }));
}

TEST_F(PreviewTest, Mp3PlaysThroughTheEncoderAndDecoderAndSeeksFromTheTrackbar) {
    ASSERT_FALSE(RunDialog([&](HWND dialog, HWND panel) {
        SetDialogCurrentFile(dialog, Fixture("tone_44100_16_stereo.wav"));
        ClickControl(GetDlgItem(panel, kRadioMp3));
        const auto items = Items(panel, kMp3List);
        const auto at = std::find(items.begin(), items.end(), "128Kbps 44100Hz ステレオ");
        ASSERT_NE(at, items.end());
        ChooseComboEntry(GetDlgItem(panel, kMp3List), static_cast<int>(at - items.begin()));

        // Moving the trackbar while idle does nothing.
        ScrollTrackbar(GetDlgItem(panel, kTrackbar), TB_THUMBPOSITION, 30);
        // Scrolling must not build a graph by itself; that is left to the preview button.
        EXPECT_FALSE(GetPreviewGraph().graph);

        ClickControl(GetDlgItem(panel, kPreviewButton));
        ASSERT_TRUE(previewPlaying);
        const auto classes = PreviewFilters();
        // The sound is converted to PCM for the encoder, encoded, and decoded again, so the
        // listener hears what the chosen bit rate does to it.
        EXPECT_TRUE(Has(classes, CLSID_ACMWrapper));
        EXPECT_TRUE(Has(classes, CLSID_Mp3Encoder));
        EXPECT_TRUE(Has(classes, CLSID_Mp3DecoderLegacy));
        // A reference to the shared state, not a copy, so g.seeking below is the one of the
        // running preview.
        const PreviewGraph& g = GetPreviewGraph();
        ASSERT_GT(g.duration, 0);

        // Dragging seeks nothing; the release seeks to the final position.
        ScrollTrackbar(GetDlgItem(panel, kTrackbar), TB_THUMBTRACK, 50);
        // While the flag is set the playing position stays below the 50 that the thumb shows.
        EXPECT_TRUE(trackDragging);
        EXPECT_LT(PreviewPercent(), 50);
        ScrollTrackbar(GetDlgItem(panel, kTrackbar), TB_THUMBPOSITION, 50);
        EXPECT_FALSE(trackDragging);
        REFERENCE_TIME position = 0;
        // Playback goes on during the wait, so the position is expected in a range. With a
        // duration of 10000000 units, one second, it has to reach 5000000 and stay below 7000000.
        ASSERT_TRUE(WaitFor([&] {
            g.seeking->GetCurrentPosition(&position);
            return position >= g.duration / 2;
        }));
        EXPECT_LT(position, g.duration / 2 + g.duration / 5) << "half the duration, not the end";
        CancelDialog(dialog);
    }));
    // The dialog was cancelled with the preview still playing, so the graph and the flag are
    // cleared here for the next test.
    TeardownPreview();
    previewPlaying = false;
}

TEST_F(PreviewTest, ConfirmingDuringAPreviewTearsItDown) {
    ASSERT_TRUE(RunDialog([&](HWND dialog, HWND panel) {
        SetDialogCurrentFile(dialog, Fixture("tone_44100_16_stereo.wav"));
        ClickControl(GetDlgItem(panel, kPreviewButton));
        ASSERT_TRUE(previewPlaying);
        // Confirmed without pressing stop: the graph and its seeking interface have to be gone
        // once the dialog has returned.
        ConfirmDialogSelection(dialog, {Fixture("tone_44100_16_stereo.wav")});
    }));
    EXPECT_FALSE(GetPreviewGraph().graph);
    EXPECT_FALSE(GetPreviewGraph().seeking);
    EXPECT_EQ(PreviewPercent(), 0);
    previewPlaying = false;
}

TEST_F(PreviewTest, NothingHappensWithoutAnExistingFileOrWhenTheFileCannotPlay) {
    ASSERT_FALSE(RunDialog([&](HWND dialog, HWND panel) {
        // No selection, a file that does not exist, and one that exists but cannot be decoded. The
        // first two leave nothing to open, the third fails while the graph is built.
        for (const std::string& path :
             {std::string(), Fixture("missing.wav"), Fixture("text.mp3")}) {
            SetDialogCurrentFile(dialog, path);
            ClickControl(GetDlgItem(panel, kPreviewButton));
            EXPECT_FALSE(previewPlaying) << path;
            // A failed start leaves no partly built graph behind, and the caption and the radios
            // stay as in the idle state.
            EXPECT_FALSE(GetPreviewGraph().graph) << path;
            EXPECT_EQ(GetDlgItemText(panel, kPreviewButton), "プレビュー");
            EXPECT_TRUE(Enabled(panel, kRadioWav));
        }
        // An entry the encoder does not offer fails the same way.
        SetDialogCurrentFile(dialog, Fixture("tone_44100_16_stereo.wav"));
        ClickControl(GetDlgItem(panel, kRadioMp3));
        // Typed rather than chosen, because the list holds just what the encoder offers.
        TypeComboText(GetDlgItem(panel, kMp3List), "999Kbps 44100Hz ステレオ");
        ClickControl(GetDlgItem(panel, kPreviewButton));
        EXPECT_FALSE(previewPlaying);
        EXPECT_FALSE(GetPreviewGraph().graph);
        CancelDialog(dialog);
    }));
}

TEST(PreviewPcmRateTest, SixteenAndTwentyFourKilohertzEntriesAreFedAtTwiceTheirRate) {
    // This test does not use the dialog fixture, so it registers the filters and starts COM
    // itself.
    InstallSystemFilters();
    CoInitialize(nullptr);
    struct Case {
        // rate is that of the mp3 entry, pcmRate that of the sound given to the encoder: 16000
        // becomes 32000 and 24000 becomes 48000. The 22050 row shows that other rates are not
        // doubled.
        int32_t rate, pcmRate;
    } cases[] = {{16000, 32000}, {24000, 48000}, {22050, 22050}};
    for (const Case& c : cases) {
        // The 32 kbit/s mono entry exists at each of these rates.
        const bool built =
            BuildMp3Preview(Fixture("tone_44100_16_stereo.wav"), c.rate, 4000, 16, 1);
        // The 4000 bytes a second passed to the build are 32 kbit/s: 32 * 1000 / 8.
        EXPECT_TRUE(built) << c.rate;
        if (built) {
            // The encoder's input: the PCM the ACM Wrapper hands it.
            ComPtr<IEnumFilters> filters;
            GetPreviewGraph().graph->EnumFilters(filters.Put());
            IBaseFilter* f = nullptr;
            std::optional<WAVEFORMATEX> pcm;
            while (filters->Next(1, &f, nullptr) == S_OK && f) {
                ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(f);
                CLSID clsid{};
                filter->GetClassID(&clsid);
                // Skipping is harmless for the reference count, as the smart pointer releases the
                // filter on continue too.
                if (clsid != CLSID_Mp3Encoder)
                    continue;
                ComPtr<IPin> in = FindPin(filter.Get(), PINDIR_INPUT);
                AM_MEDIA_TYPE mt{};
                if (in && SUCCEEDED(in->ConnectionMediaType(&mt))) {
                    pcm = WaveFormatOf(mt);
                    FreeMediaType(mt);
                }
            }
            ASSERT_TRUE(pcm) << c.rate;
            EXPECT_EQ(static_cast<int32_t>(pcm->nSamplesPerSec), c.pcmRate) << c.rate;
        }
        // The graph is shared, so it is removed before the next row builds its own, also after a
        // build that failed.
        TeardownPreview();
    }
}

} // namespace
