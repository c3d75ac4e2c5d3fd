#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace {

// The error numbers and texts of the two splitter-to-dump extractions.
struct DumpRoute {
    CLSID splitter;
    const char* extension;
    const char* splitterCaption;
    const char* splitterText;
    const char* connectCaption;
    const char* connectText;
    const char* dumpCaption;
    const char* audioCaption;
    const char* audioText;
};

constexpr DumpRoute kVobRoute = {
    CLSID_MMSPLITTER,
    "ac3",
    "エラー No.403",
    "MPEG2 スプリッターフィルターの作成に失敗しました。",
    "エラー No.404",
    "これは読み込み可能なMPEG-2形式のファイルではありません。",
    "エラー No.405",
    "エラー No.406",
    "MPEG-2スプリッターとDumpフィルターの接続で失敗しました。",
};

constexpr DumpRoute kMpegRoute = {
    CLSID_MPEG1Splitter,
    "mp2",
    "エラー No.407",
    "MPEG-1 スプリッターフィルターの作成に失敗しました。",
    "エラー No.408",
    "これは読み込み可能なMPEG-1形式のファイルではありません。",
    "エラー No.409",
    "エラー No.410",
    "MPEG-1スプリッターとDumpフィルターの接続で失敗しました。",
};

// source → splitter → (audio pin) → Dump filter, which writes the stream as it comes.
bool BuildDumpRoute(IGraphBuilder* graph, IBaseFilter* source, std::string_view path,
                    const DumpRoute& route) {
    BatchState& batch = GetBatchState();
    ComPtr<IBaseFilter> splitter = AddFilterByClsid(graph, route.splitter);
    if (!splitter)
        return ReportBuildFailure(route.splitterText, route.splitterCaption);
    if (!ConnectWithType(graph, source, splitter.Get(), nullptr))
        return ReportBuildFailure(route.connectText, route.connectCaption);

    std::string output;
    MakeOutputPath(path, output, route.extension);
    FileNamePart(batch.outputName, output);

    ComPtr<IBaseFilter> dump = AddSinkByClsid(graph, CLSID_DumpFilter, output);
    if (!dump)
        return ReportBuildFailure("Dumpフィルターの作成で失敗しました。", route.dumpCaption);
    ComPtr<IPin> audio = FindAudioPin(splitter.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(dump.Get(), PINDIR_INPUT);
    if (!audio || !in || FAILED(graph->ConnectDirect(audio.Get(), in.Get(), nullptr)))
        return ReportBuildFailure(route.audioText, route.audioCaption);
    return true;
}

// source → AVI splitter → (audio pin) → WavDest filter → File Writer: a RIFF/WAVE file that
// keeps the stream's codec.
bool BuildAviRoute(IGraphBuilder* graph, IBaseFilter* source, std::string_view path) {
    BatchState& batch = GetBatchState();
    ComPtr<IBaseFilter> splitter = AddFilterByClsid(graph, CLSID_AviSplitter);
    if (!splitter)
        return ReportBuildFailure("AVI スプリッターフィルターの作成に失敗しました。",
                                  "エラー No.411");
    if (!ConnectWithType(graph, source, splitter.Get(), nullptr))
        return ReportBuildFailure("これは読み込み可能なAVI形式のファイルではありません。",
                                  "エラー No.412");
    ComPtr<IPin> audio = FindAudioPin(splitter.Get(), PINDIR_OUTPUT);
    if (!audio)
        return ReportBuildFailure("AVIファイルの音声部分を認識できませんでした。", "エラー No.413");

    // The stream's first offered format decides the extension and the expected size. A coded
    // stream (no bits per sample, such as MP3) grows at its average byte rate.
    WAVEFORMATEX w{};
    {
        ComPtr<IEnumMediaTypes> types;
        audio->EnumMediaTypes(types.Put());
        if (types) {
            types->Reset();
            AM_MEDIA_TYPE* raw = nullptr;
            uint32_t fetched = 0;
            types->Next(1, &raw, &fetched);
            MediaTypePtr first(raw);
            if (fetched == 1 && first)
                w = WaveFormatOf(*first).value_or(WAVEFORMATEX{});
        }
    }
    std::string output;
    int64_t bytesPerSec = 0;
    if (w.wBitsPerSample != 0) {
        MakeOutputPath(path, output, "wav");
        bytesPerSec = int64_t{w.wBitsPerSample / 8u} * w.nSamplesPerSec * w.nChannels;
    } else {
        MakeOutputPath(path, output, "mp3");
        bytesPerSec = w.nAvgBytesPerSec;
    }
    batch.expectedBytes = bytesPerSec * batch.duration / kUnitsPerSecond;
    FileNamePart(batch.outputName, output);

    ComPtr<IBaseFilter> writer = AddFilterByClsid(graph, CLSID_WavDestFilter);
    if (!writer)
        return ReportBuildFailure("WavDestフィルターの作成で失敗しました。", "エラー No.413");
    {
        ComPtr<IPin> in = FindPin(writer.Get(), PINDIR_INPUT);
        if (!in || FAILED(graph->ConnectDirect(audio.Get(), in.Get(), nullptr)))
            return ReportBuildFailure("AVIスプリッターとWavDestフィルターの接続で失敗しました。",
                                      "エラー No.414");
    }
    ComPtr<IBaseFilter> file = AddSinkByClsid(graph, CLSID_FileWriter, output);
    if (!file)
        return ReportBuildFailure("ファイルライタフィルターの作成で失敗しました。",
                                  "エラー No.415");
    if (!ConnectWithType(graph, writer.Get(), file.Get(), nullptr))
        return ReportBuildFailure(
            "WavDestフィルターとファイルライタフィルターの接続で失敗しました。", "エラー No.416");
    WatchOutputFile(output);
    return true;
}

} // namespace

bool BuildExtractGraph(std::string_view path) {
    BatchState& batch = GetBatchState();
    const std::string extension = ExtensionLower(path);
    const bool vob = extension == ".vob";
    const bool mpeg = extension == ".mpg" || extension == ".mpeg";
    const bool avi = extension == ".avi";
    if (!vob && !mpeg && !avi)
        return ReportBuildFailure("そのまま抽出できるのはmpg,avi,vobだけです", "エラーNo.401");

    // The length, from a playback graph that is built only to be asked and never run.
    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", "エラー No.402");
    batch.graph->RenderFile(path, {});
    batch.duration = GraphDuration(batch.graph.Get(), batch.duration);
    batch.graph = nullptr;

    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", "エラー No.402");
    IGraphBuilder* graph = batch.graph.Get();

    // A missing source shows as the failed connection to the splitter.
    ComPtr<IBaseFilter> source = AddSourceForFile(graph, path);
    bool built = vob    ? BuildDumpRoute(graph, source.Get(), path, kVobRoute)
                 : mpeg ? BuildDumpRoute(graph, source.Get(), path, kMpegRoute)
                        : BuildAviRoute(graph, source.Get(), path);
    if (!built)
        return false;
    source = nullptr;
    RunConversionGraph();
    return true;
}
