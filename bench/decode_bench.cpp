// Decoding speed and memory of the reading path: an MP3 file through our graph (File Source,
// then whatever intelligent connection inserts, into a sink that discards PCM) against
// `ffmpeg -f null`. Prints the times, their ratio, and the peak resident size of decoding a
// one-hour file. The media is made once into the folder given (default: bench-media beside the
// program).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/system_filters.h"

namespace {

// A renderer that takes PCM and drops it, counting bytes.
class NullPcmSink final : public CBaseFilter, private CSinkInputPin::Owner {
public:
    // The pin gets the addresses of lock_ and hr_, which are declared before pin_ and so are
    // constructed by then. Keep that order.
    NullPcmSink()
        : CBaseFilter("Null PCM sink", nullptr, &lock_, GUID_NULL), pin_(this, this, &lock_, &hr_) {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    // Grows while the graph runs; DecodeThroughGraph reads it once the graph has stopped.
    uint64_t bytes = 0;

private:
    class Pin final : public CSinkInputPin {
    public:
        Pin(CBaseFilter* f, Owner* o, CCritSec* l, HRESULT* hr)
            : CSinkInputPin("Null PCM input", f, o, l, hr, "In") {}
        // Refusing everything but PCM audio is what forces the graph to put a decoder between the
        // source and this sink.
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return mt->Raw().majortype == MEDIATYPE_Audio && mt->Raw().subtype == MEDIASUBTYPE_PCM
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
    };
    HRESULT OnReceive(IMediaSample* sample) override {
        // Counts the bytes filled, not the buffer's size, so a short last sample is not
        // overcounted.
        bytes += static_cast<uint64_t>(sample->GetActualDataLength());
        return S_OK;
    }
    HRESULT OnEndOfStream() override { return S_OK; }

    CCritSec lock_;
    HRESULT hr_ = S_OK;
    Pin pin_;
};

// Gives the first pin of that direction, connected or not, and null when there is none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> e;
    filter->EnumPins(e.Put());
    IPin* pin = nullptr;
    uint32_t got = 0;
    while (e && e->Next(1, &pin, &got) == S_OK) {
        // Next hands out a counted reference. The smart pointer takes it over, so a pin of the
        // wrong direction is released at the end of its turn.
        auto p = ComPtr<IPin>::Adopt(pin);
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == direction)
            return p;
    }
    return nullptr;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

void MakeMp3(const std::string& path, int seconds) {
    // An existing file is taken as complete. That holds because a file gets its final name only by
    // the rename below, after ffmpeg has succeeded.
    if (std::filesystem::exists(path))
        return;
    std::string tmp = path + ".part";
    // The format is named outright because ffmpeg cannot tell it from the ".part" ending. At 192
    // kbit/s, 600 seconds make about 14.4 MB and 3600 seconds about 86.4 MB.
    if (!Shell("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
               "sine=frequency=440:sample_rate=44100:duration=" +
               std::to_string(seconds) + " -ac 2 -c:a libmp3lame -b:a 192k -f mp3 '" + tmp + "'"))
        std::exit(1);
    std::filesystem::rename(tmp, path);
}

// Decodes `path` through our graph; false when the graph cannot be built or run.
bool DecodeThroughGraph(const std::string& path, uint64_t* bytes) {
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.PutVoid())))
        return false;
    ComPtr<IBaseFilter> source;
    if (FAILED(graph->AddSourceFilter(path, "source", source.Put())))
        return false;
    // The plain pointer is kept only to read the byte count; sinkRef keeps the filter alive until
    // the function returns.
    auto* sink = new NullPcmSink;
    ComPtr<IBaseFilter> sinkRef(static_cast<IBaseFilter*>(sink));
    graph->AddFilter(sinkRef.Get(), "sink");
    // Connect, unlike ConnectDirect, may insert filters, and here it has to: the source delivers
    // MP3 and the sink takes PCM.
    if (FAILED(graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(sinkRef.Get(), PINDIR_INPUT).Get())))
        return false;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(&control);
    graph.As(&events);
    int32_t code = 0;
    // Waits without a time limit. An end for any reason other than EC_COMPLETE, such as a
    // streaming error, counts as a failed decode.
    if (FAILED(control->Run()) || FAILED(events->WaitForCompletion(-1, &code)) ||
        code != EC_COMPLETE)
        return false;
    control->Stop();
    *bytes = sink->bytes;
    return true;
}

long PeakRssKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this value in KiB, which is the unit the output names.
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1
                          ? argv[1]
                          : (std::filesystem::path(argv[0]).parent_path() / "bench-media").string();
    std::filesystem::create_directories(dir);
    std::string tenMinutes = dir + "/ten_minutes.mp3";
    std::string oneHour = dir + "/one_hour.mp3";
    // Both files are made before any clock starts, so encoding them is not part of a measured
    // time.
    MakeMp3(tenMinutes, 600);
    MakeMp3(oneHour, 3600);

    std::string registry = dir + "/registry";
    // The last argument 0 keeps a value that the caller has already put in the environment.
    setenv("MINITOLUMI_REGISTRY", registry.c_str(), 0);
    CoInitialize(nullptr);
    InstallSystemFilters();

    // The peak resident size of a process is only ever growing, so the one-hour decode runs
    // in a child of its own, and first.
    pid_t child = fork();
    // The child leaves by _exit on both paths, so it never runs on into the parent's timing code.
    // _exit does not flush stdio, hence the explicit fflush. If the decoder delivers 16-bit stereo
    // at 44100 Hz, an hour comes to about 3600 * 176400 = 635,040,000 bytes.
    if (child == 0) {
        uint64_t bytes = 0;
        if (!DecodeThroughGraph(oneHour, &bytes))
            _exit(2);
        std::printf("one hour:   %llu PCM bytes, peak RSS %ld KiB\n",
                    static_cast<unsigned long long>(bytes), PeakRssKiB());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // Waiting here also keeps the child's decode from competing with the timed runs below.
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status, so that case is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the one-hour decode failed\n");
        return 1;
    }

    // The time covers building and connecting the graph as well as decoding, just as ffmpeg's time
    // below includes starting its process.
    auto t0 = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    if (!DecodeThroughGraph(tenMinutes, &bytes)) {
        std::fprintf(stderr, "the graph could not decode %s\n", tenMinutes.c_str());
        return 1;
    }
    double ours = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    if (!Shell("ffmpeg -hide_banner -loglevel error -nostdin -i '" + tenMinutes + "' -f null -"))
        return 1;
    double theirs = Seconds(t0);
    // A ratio above 1 means that the graph was slower: 3 s against 1.5 s prints 2.00.
    std::printf("ten minutes: graph %.3f s (%llu PCM bytes), ffmpeg -f null %.3f s, ratio %.2f\n",
                ours, static_cast<unsigned long long>(bytes), theirs, ours / theirs);
    // The graph's pointers are local to DecodeThroughGraph, so they are released before COM shuts
    // down.
    CoUninitialize();
    return 0;
}
