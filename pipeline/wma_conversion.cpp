/*
 * Builds and starts the DirectShow graph that turns one media file into a WMA file. As for WAV, a
 * trial connection to an audio renderer brings in the decoders, and the pin it leaves free is
 * joined to the WM ASF Writer, which both encodes and writes the file. The writer gets its profile
 * before its input is connected, because the profile decides which inputs it has.
 */
#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"

bool BuildWmaGraph(std::string_view path, uint32_t index) {
    BatchState& batch = GetBatchState();
    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", "エラー No.301");
    IGraphBuilder* graph = batch.graph.Get();

    ComPtr<IBaseFilter> source = AddSourceForFile(graph, path);
    if (!source)
        return ReportBuildFailure("読み込み可能なメディアファイルではありません。", "エラー No302");
    ComPtr<IBaseFilter> renderer = AddFilterByClsid(graph, CLSID_DSoundRender);
    if (!renderer || !ConnectFilters(graph, source.Get(), renderer.Get()))
        return ReportBuildFailure("読み込み可能なメディアファイルではありません。", "エラー No302");
    batch.duration = GraphDuration(graph, batch.duration);
    ComPtr<IPin> up = UnplugFilter(graph, renderer);

    std::string output;
    MakeOutputPath(path, output, "wma");
    FileNamePart(batch.outputName, output);

    ComPtr<IBaseFilter> writer =
        AddSinkByName(graph, CLSID_LegacyAmFilterCategory, "WM ASF Writer", output);
    if (!writer)
        return ReportBuildFailure(
            "wmaエンコードフィルターがありません。\nメディアプレーヤー7.1以降が必要です。",
            "エラー No303");

    {
        ComPtr<IConfigAsfWriter> config;
        HRESULT hr = writer->QueryInterface(IID_IConfigAsfWriter, config.PutVoid());
        // An index past the end of the list skips the profile call and leaves hr from the query,
        // so the build goes on with the profile the writer already has.
        if (config && index < WmaProfileList.size())
            hr = config->ConfigureFilterUsingProfileGuid(WmaProfileList[index].profile);
        if (FAILED(hr) || !config)
            return ReportBuildFailure("wmaの音質設定に失敗しました", "エラー No304");
    }

    {
        ComPtr<IPin> in = FindPin(writer.Get(), PINDIR_INPUT);
        // A partial success counts as a failure here.
        if (!up || !in || graph->ConnectDirect(up.Get(), in.Get(), nullptr) != S_OK)
            return ReportBuildFailure("ASF FileWriterフィルターの入力ピンとの接続で失敗しました。",
                                      "エラー No207");
    }

    // The progress of a WMA file is the writer's position, not a file size.
    writer->QueryInterface(IID_IMediaSeeking, batch.seeking.PutVoid());
    // The seeking interface is stored before the start, so it is in BatchState by the time the
    // graph runs.
    RunConversionGraph();
    return true;
}
