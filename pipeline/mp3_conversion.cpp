#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace {

// The encoder feeds on PCM at these rates for the two low MP3 rates it cannot take directly.
int32_t PcmRateFor(int32_t mp3Rate) {
    if (mp3Rate == 16000)
        return 32000;
    if (mp3Rate == 24000)
        return 48000;
    return mp3Rate;
}

// The first type the encoder offers at the target bit rate, rate and channels, or null.
MediaTypePtr FindMp3Type(IPin* pin, const BatchState& batch) {
    return FindOfferedWaveFormat(pin, [&](const WAVEFORMATEX& w) {
        return w.nAvgBytesPerSec == static_cast<uint32_t>(batch.targetBytesPerSec) &&
               w.nSamplesPerSec == static_cast<uint32_t>(batch.targetRate) &&
               w.nChannels == batch.targetChannels;
    });
}

} // namespace

bool BuildMp3Graph(std::string_view path, bool riff) {
    BatchState& batch = GetBatchState();
    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", "エラー No.201");
    IGraphBuilder* graph = batch.graph.Get();

    ComPtr<IBaseFilter> source = AddSourceForFile(graph, path);
    if (!source)
        return ReportBuildFailure("ファイルの読み込みで失敗しました。", "エラー No.201");

    ComPtr<IBaseFilter> renderer = AddFilterByClsid(graph, CLSID_DSoundRender);
    if (!renderer || !ConnectFilters(graph, source.Get(), renderer.Get()))
        return ReportBuildFailure("ファイルの読み込みで失敗しました。", "エラー No.202");
    batch.duration = GraphDuration(graph, batch.duration);
    // The size of the encoded data alone, without any header.
    batch.expectedBytes =
        ExpectedBytes(static_cast<uint32_t>(batch.targetBytesPerSec), batch.duration);
    ComPtr<IPin> up = UnplugFilter(graph, renderer);

    ComPtr<IBaseFilter> acm = AddFilterByClsid(graph, CLSID_ACMWrapper);
    if (!acm)
        return ReportBuildFailure("ACM Wrapperフィルターの登録で失敗しました。", "エラー No.210");
    {
        ComPtr<IPin> acmIn = FindPin(acm.Get(), PINDIR_INPUT);
        if (!up || !acmIn || FAILED(graph->ConnectDirect(up.Get(), acmIn.Get(), nullptr)))
            return ReportBuildFailure("ACM Wrapperフィルターとの接続で失敗しました。",
                                      "エラー No.211");
    }
    up = nullptr;

    const int32_t pcmRate = PcmRateFor(batch.targetRate);
    MediaTypePtr pcm = FindWaveFormat(FindPin(acm.Get(), PINDIR_OUTPUT).Get(), pcmRate,
                                      batch.targetChannels * (batch.targetBits / 8) * pcmRate,
                                      batch.targetBits, batch.targetChannels);
    if (!pcm)
        return ReportBuildFailure("音質フォーマットを設定できませんでした", "エラー No.212");

    ComPtr<IBaseFilter> encoder =
        AddFilterByName(graph, CLSID_AudioCompressorCategory, "MPEG Layer-3");
    if (!encoder)
        return ReportBuildFailure("MP3 エンコードフィルターがありません", "エラー No213");
    if (!ConnectWithType(graph, acm.Get(), encoder.Get(), pcm.get()))
        return ReportBuildFailure("音質フォーマットを設定できませんでした", "エラー No.214");
    pcm.reset();

    MediaTypePtr mp3 = FindMp3Type(FindPin(encoder.Get(), PINDIR_OUTPUT).Get(), batch);

    std::string output;
    MakeOutputPath(path, output, "mp3");
    FileNamePart(batch.outputName, output);

    if (riff) {
        // RIFF/WAVE with the codec's format block; the data chunk holds the MP3 frames.
        ComPtr<IBaseFilter> writer = AddFilterByClsid(graph, CLSID_WavDestFilter);
        if (!writer)
            return ReportBuildFailure("WavDestフィルターがありません", "エラー No207");
        ComPtr<IBaseFilter> file = AddSinkByClsid(graph, CLSID_FileWriter, output);
        // Without an offer at the chosen bit rate any other rate would be written silently.
        if (!mp3 || !ConnectWithType(graph, encoder.Get(), writer.Get(), mp3.get()))
            return ReportBuildFailure("エンコードコーデックのビットレートの設定に失敗しました",
                                      "エラー No208");
        if (!ConnectWithType(graph, writer.Get(), file.Get(), nullptr))
            return ReportBuildFailure("ファイルライターのフィルターとの接続で失敗しました",
                                      "エラー No209");
    } else {
        // A plain MPEG audio stream: the encoder's frames with nothing added.
        ComPtr<IBaseFilter> dump = AddSinkByClsid(graph, CLSID_DumpFilter, output);
        if (!dump)
            return ReportBuildFailure("WavDestフィルターがありません", "エラー No207");
        if (!mp3 || !ConnectWithType(graph, encoder.Get(), dump.Get(), mp3.get()))
            return ReportBuildFailure("エンコードコーデックのビットレートの設定に失敗しました",
                                      "エラー No208");
    }

    WatchOutputFile(output);
    RunConversionGraph();
    return true;
}
