// Encoding through our graph, for bench/encode_bench.sh: a 16-bit PCM WAV file is pushed by a
// small source filter into the "MPEG Layer-3" encoder at 128 kbit/s (bytes to the output file)
// or into the "WM ASF Writer" with the 128 kbit/s profile. Prints the wall time in seconds.
//
//   encode_bench mp3|wma IN.wav OUT

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/com/com.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/one_type_source_pin.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/pin_of.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/dshow/wm_system_profiles.h"
#include "platform/filters/encoders/mp3_encoder.h"
#include "platform/filters/system_filters.h"

namespace {

// Streams the data chunk of a PCM WAV file in 64 KiB samples.
class WavSource final : public CBaseFilter {
public:
    class Pin final : public OneTypeSourcePin {
    public:
        Pin(WavSource* f, HRESULT* hr)
            : OneTypeSourcePin("wav pin", f, &f->lock, hr, "Out", f->type), src(f) {}
        int32_t BufferBytes() const override { return 65536; }
        // Reads on from where the constructor left the file. S_FALSE tells the streaming thread
        // that the stream has ended, either because the data chunk is used up or because the file
        // has no more bytes.
        HRESULT FillBuffer(IMediaSample* s) override {
            if (src->left == 0)
                return S_FALSE;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            // Rounds the buffer down to whole sample frames, so no frame is split between two
            // samples: with 4-byte frames it is filled to 65536 bytes, with 6-byte frames to
            // 65532. The limit of `left` keeps chunks that follow the audio out of the stream.
            const uint32_t n = std::min<uint32_t>(src->left, 65536 / src->align * src->align);
            src->in.read(reinterpret_cast<char*>(p), n);
            // A file shorter than its header claims gives a short read; what did arrive is still
            // sent, and the next call ends the stream.
            const uint32_t got = uint32_t(src->in.gcount());
            if (got == 0)
                return S_FALSE;
            src->left -= got;
            s->SetActualDataLength(int32_t(got));
            return S_OK;
        }
        WavSource* src;
    };

    // Walks the chunks up to "data" and returns with the file at the first audio byte, where
    // FillBuffer goes on. The "fmt " chunk has to come before it, because nothing after "data" is
    // looked at.
    explicit WavSource(const std::string& path)
        : CBaseFilter("wav source", nullptr, &lock, GUID_NULL), in(path, std::ios::binary) {
        HRESULT hr = S_OK;
        pin = new Pin(this, &hr);
        char id[4];
        uint8_t size[4];
        // Skips the 12-byte RIFF header; the chunks start after it.
        in.seekg(12);
        while (in.read(id, 4) && in.read(reinterpret_cast<char*>(size), 4)) {
            const uint32_t n = GetLe32(size);
            if (std::memcmp(id, "fmt ", 4) == 0) {
                std::vector<uint8_t> fmt(n);
                in.read(reinterpret_cast<char*>(fmt.data()), n);
                if (auto w = ParseWaveFormat(fmt)) {
                    type = MakePcmMediaType(w->nSamplesPerSec, w->wBitsPerSample, w->nChannels);
                    rate = w->nSamplesPerSec;
                    channels = w->nChannels;
                    align = w->nBlockAlign;
                }
            } else if (std::memcmp(id, "data", 4) == 0) {
                left = n;
                return;
            } else {
                // RIFF chunks are padded to an even length, so a chunk of 5 bytes is skipped as 6.
                in.seekg(n + (n & 1), std::ios::cur);
            }
        }
    }
    ~WavSource() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }

    CCritSec lock;
    std::ifstream in;
    MediaType type;
    // `rate` stays 0 until a format has been parsed, which is how main tells that the file could
    // not be read. `left` counts the bytes of the data chunk still to be sent.
    uint32_t rate = 0, left = 0;
    uint16_t channels = 0, align = 4;
    Pin* pin;
};

// Writes what it receives to a file.
class FileSink final : public CBaseFilter, public CSinkInputPin::Owner {
public:
    class Pin final : public CSinkInputPin {
    public:
        // The filter is passed twice, as the pin's filter and as its Owner, whose OnReceive and
        // OnEndOfStream it implements.
        Pin(FileSink* f, HRESULT* hr) : CSinkInputPin("file sink pin", f, f, &f->lock, hr, "In") {}
        // Takes any type: the sink copies bytes without looking at them, and main chooses the type
        // when it connects.
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    };
    explicit FileSink(const std::string& path)
        : CBaseFilter("file sink", nullptr, &lock, GUID_NULL), out(path, std::ios::binary) {
        HRESULT hr = S_OK;
        pin = new Pin(this, &hr);
    }
    ~FileSink() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }
    HRESULT OnReceive(IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // Writes the sample's actual data length, which may be less than its buffer holds.
        out.write(reinterpret_cast<const char*>(p), s->GetActualDataLength());
        return S_OK;
    }
    HRESULT OnEndOfStream() override {
        // The file stays open as long as the filter lives, so the last buffered bytes are handed
        // to the system here, when the stream ends.
        out.flush();
        return S_OK;
    }
    CCritSec lock;
    std::ofstream out;
    Pin* pin;
};

ComPtr<IBaseFilter> Create(REFCLSID clsid) {
    ComPtr<IBaseFilter> f;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid());
    return f;
}

} // namespace

// Builds the graph for the chosen format, runs it to its end and prints the time taken. The exit
// code is 2 for wrong arguments, 1 when the input cannot be read, a connection fails or the run
// does not complete, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "mp3") != 0 && std::strcmp(argv[1], "wma") != 0)) {
        std::fprintf(stderr, "usage: encode_bench mp3|wma IN.wav OUT\n");
        return 2;
    }
    const bool mp3 = std::strcmp(argv[1], "mp3") == 0;
    InstallSystemFilters();
    CoInitialize(nullptr);
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph.PutVoid());
    auto* source = new WavSource(argv[2]);
    // Holds the filter through its interface; the plain pointer is kept beside it for the pin,
    // type, rate and channels, which the interface does not offer.
    ComPtr<IBaseFilter> sourceRef(static_cast<IBaseFilter*>(source));
    if (!graph || source->rate == 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    graph->AddFilter(sourceRef.Get(), "source");
    ComPtr<IBaseFilter> encoder, sinkRef;
    HRESULT hr;
    if (mp3) {
        encoder = Create(CLSID_Mp3Encoder);
        auto* sink = new FileSink(argv[3]);
        sinkRef = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink));
        graph->AddFilter(encoder.Get(), "encoder");
        graph->AddFilter(sinkRef.Get(), "sink");
        hr = graph->ConnectDirect(source->pin, PinOf(encoder.Get(), PINDIR_INPUT).Get(),
                                  &source->type.Raw());
        // The output type follows the source: a 44100 Hz stereo file gives Mp3Offer{44100, 128,
        // 2}. The output side is connected only if the input side was, so `hr` keeps the first
        // failure.
        MediaType type = MakeAudioMediaType(
            Mp3WaveFormatBytes(Mp3OfferFormat(Mp3Offer{source->rate, 128, source->channels})));
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(PinOf(encoder.Get(), PINDIR_OUTPUT).Get(), sink->pin,
                                      &type.Raw());
    } else {
        // The writer both encodes and writes the file, so this branch needs no sink and `sinkRef`
        // stays empty.
        encoder = Create(CLSID_WMAsfWriter);
        graph->AddFilter(encoder.Get(), "writer");
        ComPtr<IFileSinkFilter> file;
        ComPtr<IConfigAsfWriter> config;
        encoder.As(&file);
        encoder.As(&config);
        file->SetFileName(argv[3], nullptr);
        // The profile comes before the connection because the writer's input pins follow from it.
        config->ConfigureFilterUsingProfileGuid(WMProfile_V70_128Audio);
        hr = graph->ConnectDirect(source->pin, PinOf(encoder.Get(), PINDIR_INPUT).Get(), nullptr);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "connection failed: 0x%08x\n", unsigned(hr));
        return 1;
    }
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(&control);
    graph.As(&events);
    // The clock starts once the graph is connected, so building it is not counted. A steady clock
    // is not moved by changes of the system time.
    const auto t0 = std::chrono::steady_clock::now();
    control->Run();
    int32_t code = 0;
    // Waits without a time limit; `code` receives the event that ended the run.
    events->WaitForCompletion(-1, &code);
    // Taken before Stop, so that stopping the graph and removing its filters stay out of the
    // result.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    control->Stop();
    for (auto f : {sourceRef, encoder, sinkRef})
        if (f)
            graph->RemoveFilter(f.Get());
    std::printf("%.3f\n", seconds);
    // The time is printed even when the run was broken off, so a caller has to check the exit code
    // before using it.
    return code == EC_COMPLETE ? 0 : 1;
}
