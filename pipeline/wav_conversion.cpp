/*
 * Builds and starts the DirectShow graph that turns one media file into a WAV file. The source is
 * first connected to an audio renderer so that the graph picks the decoders; the renderer then
 * leaves, and its upstream pin feeds either the WAV writer or an ACM wrapper that converts to the
 * chosen format. Graph, duration, output name and expected size are left in the shared BatchState.
 * A step that fails ends the build through ReportBuildFailure with its own error number.
 */
#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

bool BuildWavGraph(std::string_view path) {
    BatchState& batch = GetBatchState();
    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", "エラー No.101");
    IGraphBuilder* graph = batch.graph.Get();

    ComPtr<IBaseFilter> source = AddSourceForFile(graph, path);
    if (!source)
        return ReportBuildFailure("ファイルの読み込みができませんでした。", "エラー No.102");

    // A trial connection to the audio renderer makes the graph insert the splitter and the
    // decoders; the renderer then leaves, and the decoded audio's pin is free for the writer.
    ComPtr<IBaseFilter> renderer = AddFilterByClsid(graph, CLSID_DSoundRender);
    if (!renderer || !ConnectFilters(graph, source.Get(), renderer.Get()))
        return ReportBuildFailure("読み込み可能なメディアファイルではありません。",
                                  "エラー No.103");
    // Both branches below hand the duration to ExpectedBytes, so it is set before either of them
    // runs.
    batch.duration = GraphDuration(graph, batch.duration);
    // A null pin is not reported here; the first connection in either branch tests it and fails
    // there.
    ComPtr<IPin> up = UnplugFilter(graph, renderer);

    std::string output;
    MakeOutputPath(path, output, "wav");
    FileNamePart(batch.outputName, output);

    // A target rate of 0 keeps the decoded format and joins the decoder straight to the writer;
    // any other rate puts the ACM wrapper in between.
    if (batch.targetRate == 0) {
        ComPtr<IBaseFilter> writer = AddFilterByClsid(graph, CLSID_WavDestFilter);
        ComPtr<IPin> in = FindPin(writer.Get(), PINDIR_INPUT);
        if (!up || !in || FAILED(graph->ConnectDirect(up.Get(), in.Get(), nullptr)))
            return ReportBuildFailure("WavDestフィルターとの接続で失敗しました。", "エラー No.104");
        AM_MEDIA_TYPE mt{};
        // Stays 0 when the connected type cannot be read or holds no wave format.
        batch.expectedBytes = 0;
        if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
            if (std::optional<WAVEFORMATEX> w = WaveFormatOf(mt)) {
                // The first factor makes the product 64-bit: 16-bit stereo at 44100 Hz gives 2 *
                // 44100 * 2 = 176400.
                const int64_t bytesPerSec =
                    int64_t{w->wBitsPerSample / 8u} * w->nSamplesPerSec * w->nChannels;
                batch.expectedBytes = ExpectedBytes(bytesPerSec, batch.duration);
            }
            // The pin fills in a copy whose format block belongs to the caller, so it is freed
            // whether or not it was a wave format.
            FreeMediaType(mt);
        }
        ComPtr<IBaseFilter> file = AddSinkByClsid(graph, CLSID_FileWriter, output);
        if (!ConnectWithType(graph, writer.Get(), file.Get(), nullptr))
            return ReportBuildFailure("ファイルライターのフィルターとの接続で失敗しました。",
                                      "エラー No.105");
    } else {
        ComPtr<IBaseFilter> acm = AddFilterByClsid(graph, CLSID_ACMWrapper);
        if (!acm)
            return ReportBuildFailure("ACM Wrapperフィルターの登録で失敗しました。",
                                      "エラー No.106");
        ComPtr<IPin> acmIn = FindPin(acm.Get(), PINDIR_INPUT);
        if (!up || !acmIn || FAILED(graph->ConnectDirect(up.Get(), acmIn.Get(), nullptr)))
            return ReportBuildFailure("ACM Wrapperフィルターとの接続で失敗しました。",
                                      "エラー No.107");
        const int32_t bytesPerSec =
            (batch.targetBits / 8) * batch.targetChannels * batch.targetRate;
        // Looked up only after the input is connected, since a converter's output types depend on
        // what comes in.
        MediaTypePtr pcm = FindWaveFormat(FindPin(acm.Get(), PINDIR_OUTPUT).Get(), batch.targetRate,
                                          bytesPerSec, batch.targetBits, batch.targetChannels);
        if (!pcm)
            return ReportBuildFailure("音質フォーマットを設定できませんでした", "エラー No.108");
        batch.expectedBytes = ExpectedBytes(bytesPerSec, batch.duration);
        ComPtr<IBaseFilter> writer = AddFilterByClsid(graph, CLSID_WavDestFilter);
        if (!writer)
            return ReportBuildFailure("WavDestフィルターがありません。", "エラー No.109");
        // Passing the type holds the two pins to the chosen format; without it they could settle
        // on another that both accept.
        if (!ConnectWithType(graph, acm.Get(), writer.Get(), pcm.get()))
            return ReportBuildFailure("音質フォーマットを設定できませんでした", "エラー No.110");
        pcm.reset();
        ComPtr<IBaseFilter> file = AddSinkByClsid(graph, CLSID_FileWriter, output);
        if (!file)
            return ReportBuildFailure("FileWriterフィルターがありません。", "エラー No.111");
        if (!ConnectFilters(graph, writer.Get(), file.Get()))
            return ReportBuildFailure("ファイルライターのフィルターとの接続で失敗しました。",
                                      "エラー No.112");
    }

    // Both branches arrive here with the graph complete. The return value tells only that every
    // build step succeeded.
    WatchOutputFile(output);
    RunConversionGraph();
    return true;
}
