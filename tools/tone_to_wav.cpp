// tone_to_wav OUTPUT [SECONDS]: writes a 440 Hz tone (44100 Hz, 16 bits, stereo) through the
// registered tolumi1 filter and the File Writer, the way the program's WAV conversion does.
// A check of the module and the writer until the program itself runs end to end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "platform/com/com.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/one_type_source_pin.h"
#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/system_filters.h"

namespace {

constexpr CLSID kWavDest = MakeGuid("{E12F5960-6693-11D5-89B7-CFC0F19DD61C}");
constexpr uint32_t kRate = 44100;
// A tenth of a second per buffer, 4410 of 44100 frames.
constexpr int32_t kFramesPerBuffer = 4410;

// A source filter with one output pin. The filter holds the format and the total length, while the
// pin keeps the position reached and makes the samples on demand.
class ToneSource final : public CBaseFilter {
public:
    class Pin final : public OneTypeSourcePin {
    public:
        // The pin takes the filter's lock and media type, so the filter creates it in its
        // constructor body, once those members exist.
        Pin(ToneSource* f, HRESULT* hr)
            : OneTypeSourcePin("tone pin", f, &f->lock_, hr, "Out", f->type_), src_(f) {}
        // Two channels of two bytes make 4 bytes a frame, 17640 for a full buffer.
        int32_t BufferBytes() const override { return kFramesPerBuffer * 4; }
        // Writes the next stretch of the tone and advances the position. S_FALSE tells the
        // streaming code that the tone has ended, which happens on the first call if the length is
        // zero.
        HRESULT FillBuffer(IMediaSample* s) override {
            if (frame_ >= src_->frames_)
                return S_FALSE;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            // The last buffer may be short: 11025 frames go out as 4410, 4410 and 2205.
            const int64_t n = std::min<int64_t>(kFramesPerBuffer, src_->frames_ - frame_);
            for (int64_t i = 0; i < n; ++i) {
                // Time comes from the position in the whole tone, not in the buffer, so the sine
                // carries on without a click where buffers meet.
                const double t = static_cast<double>(frame_ + i) / kRate;
                const auto v =
                    static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * t));
                for (int c = 0; c < 2; ++c) {
                    // Low byte first, as PCM WAV data requires, with the same value in both
                    // channels. Frame 1 of the right channel lands in bytes 6 and 7.
                    p[4 * i + 2 * c] = static_cast<uint8_t>(v & 0xFF);
                    p[4 * i + 2 * c + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
                }
            }
            // Both times are derived from the running frame count, so rounding does not build up
            // and each buffer starts exactly where the previous one stopped. The first full buffer
            // runs from 0 to 0.1 s.
            REFERENCE_TIME a = frame_ * kUnitsPerSecond / kRate;
            frame_ += n;
            REFERENCE_TIME b = frame_ * kUnitsPerSecond / kRate;
            s->SetTime(&a, &b);
            // Tells downstream how much is filled, so a short last buffer of 2205 frames passes on
            // 8820 bytes and not its stale remainder.
            s->SetActualDataLength(static_cast<int32_t>(n * 4));
            return S_OK;
        }

    private:
        ToneSource* src_;
        int64_t frame_ = 0;
    };

    ToneSource(int64_t frames)
        : CBaseFilter("tone", nullptr, &lock_, GUID_NULL), type_(MakePcmMediaType(kRate, 16, 2)),
          frames_(frames) {
        HRESULT hr = S_OK;
        pin_ = new Pin(this, &hr);
    }
    // The filter owns its pin, so the pin lasts exactly as long as the filter.
    ~ToneSource() override { delete pin_; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin_ : nullptr; }

private:
    CCritSec lock_;
    MediaType type_;
    int64_t frames_;
    Pin* pin_;
};

// Reports the step that failed and answers 1, so that main can return the result directly as its
// exit code.
int Fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "tone_to_wav: %s failed: 0x%08X\n", step, static_cast<unsigned>(hr));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tone_to_wav OUTPUT [SECONDS]\n");
        return 2;
    }
    // Text that is not a number reads as 0 and gives an empty tone.
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    InstallSystemFilters();
    CoInitialize(nullptr);
    int rc = 0;
    {
        // The interface pointers live in this inner block so that they are released before
        // CoUninitialize is called below.
        ComPtr<IGraphBuilder> graph;
        ComPtr<IBaseFilter> wav, writer;
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, graph.PutVoid());
        if (FAILED(hr))
            return Fail("creating the graph", hr);
        hr = CoCreateInstance(kWavDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              wav.PutVoid());
        if (FAILED(hr))
            return Fail("creating tolumi1 (is it registered?)", hr);
        hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              writer.PutVoid());
        if (FAILED(hr))
            return Fail("creating the File Writer", hr);
        ComPtr<IFileSinkFilter> sink;
        writer.As(&sink);
        sink->SetFileName(argv[1], nullptr);

        auto* tone = new ToneSource(static_cast<int64_t>(seconds * kRate));
        ComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(tone));
        graph->AddFilter(source.Get(), "tone");
        graph->AddFilter(wav.Get(), "tolumi1");
        graph->AddFilter(writer.Get(), "File writer");
        ComPtr<IPin> toneOut, wavIn, wavOut, writerIn;
        // These names are the pins' identifiers: "Out" is the one ToneSource gives its pin, and
        // the writer's input is looked up in lower case.
        source->FindPin("Out", toneOut.Put());
        wav->FindPin("In", wavIn.Put());
        wav->FindPin("Out", wavOut.Put());
        writer->FindPin("in", writerIn.Put());
        // ConnectDirect joins exactly these two pins without inserting other filters, and the null
        // type leaves the format for them to agree on.
        if (FAILED(hr = graph->ConnectDirect(toneOut.Get(), wavIn.Get(), nullptr)))
            return Fail("connecting the tone to tolumi1", hr);
        if (FAILED(hr = graph->ConnectDirect(wavOut.Get(), writerIn.Get(), nullptr)))
            return Fail("connecting tolumi1 to the File Writer", hr);

        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> events;
        graph.As(&control);
        graph.As(&events);
        if (FAILED(hr = control->Run()))
            return Fail("running", hr);
        int32_t code = 0;
        // Waits at most 60 seconds. The code tells a normal end from an abort, so success needs
        // both a good result and EC_COMPLETE.
        hr = events->WaitForCompletion(60000, &code);
        control->Stop(); // writes the RIFF header
        if (FAILED(hr) || code != EC_COMPLETE)
            rc = Fail("waiting for completion", FAILED(hr) ? hr : code);
    }
    CoUninitialize();
    // The path is printed only when the whole run succeeded.
    if (rc == 0)
        std::printf("%s\n", argv[1]);
    return rc;
}
