#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/com/com.h"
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

// The route's splitter in the graph, or null after its box.
ComPtr<IBaseFilter> AddRouteSplitter(IGraphBuilder* graph, const DumpRoute& route) {
    ComPtr<IBaseFilter> splitter = AddFilterByClsid(graph, route.splitter);
    if (!splitter)
        ReportBuildFailure(route.splitterText, route.splitterCaption);
    return splitter;
}

// (connected) splitter → (audio pin) → Dump filter, which writes the stream as it comes.
bool BuildDumpRoute(IGraphBuilder* graph, IBaseFilter* splitter, std::string_view path,
                    const DumpRoute& route) {
    BatchState& batch = GetBatchState();
    std::string output;
    MakeOutputPath(path, output, route.extension);
    FileNamePart(batch.outputName, output);

    ComPtr<IBaseFilter> dump = AddSinkByClsid(graph, CLSID_DumpFilter, output);
    if (!dump)
        return ReportBuildFailure("Dumpフィルターの作成で失敗しました。", route.dumpCaption);
    ComPtr<IPin> audio = FindAudioPin(splitter, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(dump.Get(), PINDIR_INPUT);
    if (!audio || !in || FAILED(graph->ConnectDirect(audio.Get(), in.Get(), nullptr)))
        return ReportBuildFailure(route.audioText, route.audioCaption);
    return true;
}

// The error numbers and texts of the audio pin → WavDest filter → File Writer tail, which makes
// a RIFF/WAVE file in the stream's own format.
struct RiffTail {
    const char* wavDestCaption;
    const char* connectCaption;
    const char* connectText;
    const char* fileCaption;
    const char* fileConnectCaption;
};

constexpr RiffTail kAviTail = {
    "エラー No.413", "エラー No.414", "AVIスプリッターとWavDestフィルターの接続で失敗しました。",
    "エラー No.415", "エラー No.416",
};

constexpr RiffTail kVideoPcmTail = {
    "エラー No.422", "エラー No.423", "スプリッターとWavDestフィルターの接続で失敗しました。",
    "エラー No.424", "エラー No.425",
};

bool BuildRiffTail(IGraphBuilder* graph, IPin* audio, const std::string& output,
                   const RiffTail& tail) {
    ComPtr<IBaseFilter> writer = AddFilterByClsid(graph, CLSID_WavDestFilter);
    if (!writer)
        return ReportBuildFailure("WavDestフィルターの作成で失敗しました。", tail.wavDestCaption);
    {
        ComPtr<IPin> in = FindPin(writer.Get(), PINDIR_INPUT);
        if (!in || FAILED(graph->ConnectDirect(audio, in.Get(), nullptr)))
            return ReportBuildFailure(tail.connectText, tail.connectCaption);
    }
    ComPtr<IBaseFilter> file = AddSinkByClsid(graph, CLSID_FileWriter, output);
    if (!file)
        return ReportBuildFailure("ファイルライタフィルターの作成で失敗しました。",
                                  tail.fileCaption);
    if (!ConnectWithType(graph, writer.Get(), file.Get(), nullptr))
        return ReportBuildFailure(
            "WavDestフィルターとファイルライタフィルターの接続で失敗しました。",
            tail.fileConnectCaption);
    WatchOutputFile(output);
    return true;
}

// Bytes a second of PCM as the RIFF file holds it; 0 for a coded stream (no bits per sample) and
// for one under 8 bits a sample.
int64_t PcmBytesPerSecond(const WAVEFORMATEX& w) {
    return int64_t{w.wBitsPerSample / 8u} * w.nSamplesPerSec * w.nChannels;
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
    // stream (no bits per sample, such as MP3) grows at its average byte rate. MP3 is named by
    // its tag: some muxers (GStreamer's avimux) write 16 bits per sample for it.
    WAVEFORMATEX w{};
    if (MediaTypePtr first = FirstOfferedType(audio.Get()))
        w = WaveFormatOf(*first).value_or(WAVEFORMATEX{});
    std::string output;
    int64_t bytesPerSec = 0;
    if (w.wBitsPerSample != 0 && w.wFormatTag != WAVE_FORMAT_MPEGLAYER3) {
        MakeOutputPath(path, output, "wav");
        bytesPerSec = PcmBytesPerSecond(w);
    } else {
        MakeOutputPath(path, output, "mp3");
        bytesPerSec = w.nAvgBytesPerSec;
    }
    batch.expectedBytes = ExpectedBytes(bytesPerSec, batch.duration);
    FileNamePart(batch.outputName, output);
    return BuildRiffTail(graph, audio.Get(), output, kAviTail);
}

// The splitter of a route to the codec's own file type, and what the route says when it cannot
// be made or does not read the source.
struct HomeSplitter {
    CLSID clsid;
    const char* createText;
    const char* createCaption;
    const char* unreadableText;
    const char* unreadableCaption;
};

constexpr HomeSplitter kMediaSplitter = {
    CLSID_MediaSplitter, "メディアスプリッターフィルターの作成に失敗しました。", "エラー No.417",
    "これは読み込み可能な動画ファイルではありません。", "エラー No.418"};

// An .mpg or .mpeg that is not MPEG-1: an MPEG-2 program stream, as DVD recorders, cameras and
// other muxers name it, read as a .vob is, with the MPEG-1 route's word for a file it does not
// read either.
constexpr HomeSplitter kProgramStreamSplitter = {CLSID_MMSPLITTER, kVobRoute.splitterText,
                                                 kVobRoute.splitterCaption, kMpegRoute.connectText,
                                                 kMpegRoute.connectCaption};

// source → splitter → (first audio pin) → Stream Writer, which copies the packets into the file
// type the codec is at home in; PCM goes through the WavDest filter instead, as the AVI route
// writes it.
bool BuildVideoRoute(IGraphBuilder* graph, IBaseFilter* source, std::string_view path,
                     const HomeSplitter& route = kMediaSplitter) {
    BatchState& batch = GetBatchState();
    ComPtr<IBaseFilter> splitter = AddFilterByClsid(graph, route.clsid);
    if (!splitter)
        return ReportBuildFailure(route.createText, route.createCaption);
    if (!source || !ConnectWithType(graph, source, splitter.Get(), nullptr))
        return ReportBuildFailure(route.unreadableText, route.unreadableCaption);
    ComPtr<IPin> audio = FindAudioPin(splitter.Get(), PINDIR_OUTPUT);
    MediaTypePtr type = audio ? FirstOfferedType(audio.Get()) : nullptr;
    if (!type)
        return ReportBuildFailure("動画ファイルの音声部分を認識できませんでした。",
                                  "エラー No.419");

    // The Stream Writer names the file type; it joins the graph only when it writes the file.
    ComPtr<IBaseFilter> writer;
    ComPtr<IHomeContainer> home;
    std::string extension;
    if (FAILED(CoCreateInstance(CLSID_StreamWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                writer.PutVoid())) ||
        !writer || FAILED(writer->QueryInterface(IID_IHomeContainer, home.PutVoid())) || !home ||
        FAILED(home->GetHomeExtension(type.get(), &extension)) || extension.empty())
        return ReportBuildFailure("ストリームライタフィルターの作成で失敗しました。",
                                  "エラー No.420");
    home.Reset();

    // The expected size is the stream's bytes over the length: PCM at its sample rate, a coded
    // stream at its average byte rate. A container may not know that rate (then 0): the
    // percentage is then the Stream Writer's position in the length.
    const WAVEFORMATEX w = WaveFormatOf(*type).value_or(WAVEFORMATEX{});
    const bool riff = extension == "wav";
    const int64_t bytesPerSec = riff ? PcmBytesPerSecond(w) : w.nAvgBytesPerSec;
    batch.expectedBytes = ExpectedBytes(bytesPerSec, batch.duration);
    std::string output;
    MakeOutputPath(path, output, extension);
    FileNamePart(batch.outputName, output);
    if (riff) {
        writer.Reset();
        return BuildRiffTail(graph, audio.Get(), output, kVideoPcmTail);
    }

    ComPtr<IFileSinkFilter> sink;
    if (FAILED(graph->AddFilter(writer.Get(), {})) ||
        FAILED(writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid())) || !sink)
        return ReportBuildFailure("ストリームライタフィルターの作成で失敗しました。",
                                  "エラー No.420");
    sink->SetFileName(output, nullptr);
    if (batch.expectedBytes == 0)
        writer->QueryInterface(IID_IMediaSeeking, batch.seeking.PutVoid());
    ComPtr<IPin> in = FindPin(writer.Get(), PINDIR_INPUT);
    if (!in || FAILED(graph->ConnectDirect(audio.Get(), in.Get(), nullptr)))
        return ReportBuildFailure("スプリッターとストリームライタフィルターの接続で失敗しました。",
                                  "エラー No.421");
    WatchOutputFile(output);
    return true;
}

// The video files whose audio the media splitter takes out.
bool IsVideoFile(std::string_view extension) {
    constexpr std::string_view kExtensions[] = {".mp4", ".m4v",  ".mov", ".mkv", ".webm",
                                                ".ts",  ".m2ts", ".mts", ".flv"};
    for (std::string_view e : kExtensions)
        if (extension == e)
            return true;
    return false;
}

} // namespace

bool BuildExtractGraph(std::string_view path) {
    BatchState& batch = GetBatchState();
    const std::string extension = ExtensionLower(path);
    const bool vob = extension == ".vob";
    const bool mpeg = extension == ".mpg" || extension == ".mpeg";
    const bool avi = extension == ".avi";
    const bool video = IsVideoFile(extension);
    if (!vob && !mpeg && !avi && !video)
        return ReportBuildFailure(
            "そのまま抽出できるのはmpg,avi,vob,mp4,mkv,webm,mov,tsなどの動画ファイルです",
            "エラーNo.401");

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
    bool built = false;
    if (vob || mpeg) {
        const DumpRoute& route = vob ? kVobRoute : kMpegRoute;
        ComPtr<IBaseFilter> splitter = AddRouteSplitter(graph, route);
        if (!splitter)
            return false;
        if (source && ConnectWithType(graph, source.Get(), splitter.Get(), nullptr)) {
            built = BuildDumpRoute(graph, splitter.Get(), path, route);
        } else if (mpeg) {
            // Not MPEG-1: into the codec's own file type, as from the other video files.
            graph->RemoveFilter(splitter.Get());
            built = BuildVideoRoute(graph, source.Get(), path, kProgramStreamSplitter);
        } else {
            return ReportBuildFailure(route.connectText, route.connectCaption);
        }
    } else {
        built = avi ? BuildAviRoute(graph, source.Get(), path)
                    : BuildVideoRoute(graph, source.Get(), path);
    }
    if (!built)
        return false;
    source = nullptr;
    RunConversionGraph();
    return true;
}
