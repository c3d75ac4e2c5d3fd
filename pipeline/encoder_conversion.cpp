#include <algorithm>

#include "pipeline/batch_state.h"
#include "pipeline/builder_steps.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"

namespace {

// The PCM an encoder is given.
struct PcmTarget {
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t channels = 0;
};

// What the decoded audio is: its pin's first offer, and whether the source's samples are
// floating point (the decoder in front of the pin takes a float wave format).
struct DecodedAudio {
    WAVEFORMATEX format{};
    bool floating = false;
};

bool IsFloatFormat(const AM_MEDIA_TYPE& mt) {
    auto w = WaveFormatOf(mt);
    return w && w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

DecodedAudio DescribeDecodedAudio(IPin* up) {
    DecodedAudio audio;
    if (MediaTypePtr first = FirstOfferedType(up)) {
        audio.format = WaveFormatOf(*first).value_or(WAVEFORMATEX{});
        audio.floating = IsFloatFormat(*first);
    }
    PIN_INFO info{};
    if (up && SUCCEEDED(up->QueryPinInfo(&info)) && info.pFilter) {
        ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
        AM_MEDIA_TYPE mt{};
        ComPtr<IPin> in = FindPin(filter.Get(), PINDIR_INPUT);
        if (in && SUCCEEDED(in->ConnectionMediaType(&mt))) {
            audio.floating = audio.floating || IsFloatFormat(mt);
            FreeMediaType(mt);
        }
    }
    return audio;
}

// 24 bits for what has more than 16 or is floating point, else 16.
uint16_t EncodedDepth(const DecodedAudio& audio) {
    return audio.floating || audio.format.wBitsPerSample > 16 ? 24 : 16;
}

PcmTarget FlacTarget(const DecodedAudio& audio) {
    return {audio.format.nSamplesPerSec, EncodedDepth(audio), audio.format.nChannels};
}

PcmTarget OpusTarget(const DecodedAudio& audio) {
    constexpr uint32_t kOwnRates[] = {8000, 12000, 16000, 24000, 48000};
    const uint32_t rate = audio.format.nSamplesPerSec;
    const bool own =
        std::find(std::begin(kOwnRates), std::end(kOwnRates), rate) != std::end(kOwnRates);
    return {own ? rate : 48000u, EncodedDepth(audio), audio.format.nChannels};
}

// The source's rate where AAC has it, else the highest AAC rate below it (48 kHz above 96).
PcmTarget AacTarget(const DecodedAudio& audio) {
    constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    const uint32_t source = audio.format.nSamplesPerSec;
    uint32_t rate = source > 96000 ? 48000 : 7350;
    for (uint32_t r : kRates)
        if (source <= 96000 && r <= source) {
            rate = r;
            break;
        }
    return {rate, EncodedDepth(audio), audio.format.nChannels};
}

// One mode: its encoder, the writer of its file, and its error texts.
struct EncoderRoute {
    CLSID encoder;
    CLSID writer;
    const char* extension;
    PcmTarget (*target)(const DecodedAudio&);
    const char* name;   // in the messages
    bool perStereoPair; // the bit rate is for two channels; other counts get it in proportion
    const char* captions[8];
};

constexpr EncoderRoute kFlacRoute = {CLSID_FlacEncoder,
                                     CLSID_DumpFilter,
                                     "flac",
                                     FlacTarget,
                                     "FLAC",
                                     false,
                                     {"エラー No.601", "エラー No.602", "エラー No.603",
                                      "エラー No.604", "エラー No.605", "エラー No.606",
                                      "エラー No.607", "エラー No.608"}};

constexpr EncoderRoute kOpusRoute = {CLSID_OpusEncoder,
                                     CLSID_StreamWriter,
                                     "opus",
                                     OpusTarget,
                                     "Opus",
                                     true,
                                     {"エラー No.701", "エラー No.702", "エラー No.703",
                                      "エラー No.704", "エラー No.705", "エラー No.706",
                                      "エラー No.707", "エラー No.708"}};

constexpr EncoderRoute kAacRoute = {CLSID_AacEncoder,
                                    CLSID_StreamWriter,
                                    "m4a",
                                    AacTarget,
                                    "AAC",
                                    false,
                                    {"エラー No.801", "エラー No.802", "エラー No.803",
                                     "エラー No.804", "エラー No.805", "エラー No.806",
                                     "エラー No.807", "エラー No.808"}};

// up → encoder, taking `pcm`; through the ACM Wrapper when the pin cannot give it (a source
// that is PCM already has no decoder to convert it).
bool ConnectToEncoder(IGraphBuilder* graph, IPin* up, IBaseFilter* encoder, AM_MEDIA_TYPE* pcm) {
    ComPtr<IPin> in = FindPin(encoder, PINDIR_INPUT);
    if (!up || !in)
        return false;
    if (SUCCEEDED(graph->ConnectDirect(up, in.Get(), pcm)))
        return true;
    ComPtr<IBaseFilter> acm = AddFilterByClsid(graph, CLSID_ACMWrapper);
    ComPtr<IPin> acmIn = FindPin(acm.Get(), PINDIR_INPUT);
    return acmIn && SUCCEEDED(graph->ConnectDirect(up, acmIn.Get(), nullptr)) &&
           ConnectWithType(graph, acm.Get(), encoder, pcm);
}

// source → (splitter, decoder) → [ACM Wrapper] → the mode's encoder → its writer.
bool BuildEncoderGraph(std::string_view path, const EncoderRoute& route, int32_t quality) {
    BatchState& batch = GetBatchState();
    const std::string name = route.name;
    if (!CreateConversionGraph())
        return ReportBuildFailure("グラフビルダーの作成に失敗しました。", route.captions[0]);
    IGraphBuilder* graph = batch.graph.Get();

    ComPtr<IBaseFilter> source = AddSourceForFile(graph, path);
    if (!source)
        return ReportBuildFailure("ファイルの読み込みができませんでした。", route.captions[1]);

    // The trial connection to the renderer inserts the splitter and the decoder, as for WAV.
    ComPtr<IBaseFilter> renderer = AddFilterByClsid(graph, CLSID_DSoundRender);
    if (!renderer || !ConnectFilters(graph, source.Get(), renderer.Get()))
        return ReportBuildFailure("読み込み可能なメディアファイルではありません。",
                                  route.captions[2]);
    batch.duration = GraphDuration(graph, batch.duration);
    ComPtr<IPin> up = UnplugFilter(graph, renderer);
    const DecodedAudio decoded = DescribeDecodedAudio(up.Get());
    const PcmTarget target = route.target(decoded);
    if (target.rate == 0 || target.channels == 0)
        return ReportBuildFailure("読み込み可能なメディアファイルではありません。",
                                  route.captions[2]);

    ComPtr<IBaseFilter> encoder = AddFilterByClsid(graph, route.encoder);
    if (!encoder)
        return ReportBuildFailure(name + "エンコードフィルターがありません。", route.captions[3]);
    {
        ComPtr<IAudioEncoderSettings> settings;
        encoder->QueryInterface(IID_IAudioEncoderSettings, settings.PutVoid());
        if (route.perStereoPair)
            quality = int32_t(int64_t{quality} * target.channels / 2);
        if (!settings || FAILED(settings->SetQuality(quality)) ||
            FAILED(settings->SetExpectedDuration(batch.duration)))
            return ReportBuildFailure(name + "の音質設定に失敗しました", route.captions[4]);
    }
    MediaType pcm = MakePcmMediaType(target.rate, target.bits, target.channels);
    if (!ConnectToEncoder(graph, up.Get(), encoder.Get(), &pcm.Raw()))
        return ReportBuildFailure(name + "エンコードフィルターとの接続で失敗しました。",
                                  route.captions[5]);
    up = nullptr;

    std::string output;
    MakeOutputPath(path, output, route.extension);
    FileNamePart(batch.outputName, output);
    ComPtr<IBaseFilter> writer = AddSinkByClsid(graph, route.writer, output);
    if (!writer)
        return ReportBuildFailure("ファイルライタフィルターの作成で失敗しました。",
                                  route.captions[6]);
    if (!ConnectWithType(graph, encoder.Get(), writer.Get(), nullptr))
        return ReportBuildFailure(
            name + "エンコードフィルターとファイルライタフィルターの接続で失敗しました。",
            route.captions[7]);

    // A coded size is not known ahead: the progress is the writer's place in the length.
    batch.expectedBytes = 0;
    writer->QueryInterface(IID_IMediaSeeking, batch.seeking.PutVoid());
    WatchOutputFile(output);
    RunConversionGraph();
    return true;
}

} // namespace

bool BuildFlacGraph(std::string_view path, int32_t level) {
    return BuildEncoderGraph(path, kFlacRoute, level);
}

bool BuildOpusGraph(std::string_view path, int32_t kbps) {
    return BuildEncoderGraph(path, kOpusRoute, kbps * 1000);
}

bool BuildAacGraph(std::string_view path, int32_t kbps) {
    return BuildEncoderGraph(path, kAacRoute, kbps * 1000);
}
