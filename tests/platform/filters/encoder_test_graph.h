/*
 * Lets a test feed generated PCM into a filter graph, run it to its end and measure the file that
 * comes out. ToneSource computes its samples from the frame number, and its pin cuts them into
 * timed media samples. The graph helpers create the filters and run them, and the probing helpers
 * pass the resulting file to ffprobe or ffmpeg through the shell. The pin reads the source's
 * public fields without taking a lock, so they have to be set before the graph runs.
 */
#pragma once

// A tone source, a recording sink and graph helpers for the encoder and reader tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/com/com.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/one_type_source_pin.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/pin_of.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/system_filters.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/support/shell.h"

namespace encoder_test {

// PCM of 8, 16 or 24 bits: a 440 Hz sine (the right channel at 660 Hz) of `frames` frames, cut into
// samples of `chunk` frames. Reports its duration (CanGetDuration) like a splitter does.
class ToneSource final : public CBaseFilter, public IMediaSeeking {
public:
    DECLARE_IUNKNOWN
    class Pin final : public OneTypeSourcePin {
    public:
        Pin(ToneSource* f, HRESULT* hr)
            : OneTypeSourcePin("tone pin", f, &f->lock, hr, "Out", f->type), src(f) {}
        // Room for one full chunk, the most FillBuffer writes: 4096 frames of 16-bit stereo need
        // 16384 bytes.
        int32_t BufferBytes() const override { return src->chunk * src->channels * src->bits / 8; }
        HRESULT FillBuffer(IMediaSample* s) override {
            if (next >= src->frames)
                return S_FALSE;
            // Pace the stream when asked, so that a position can be watched while it runs.
            if (src->pace.count() > 0)
                std::this_thread::sleep_for(src->pace);
            const int64_t n = std::min<int64_t>(src->chunk, src->frames - next);
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            const int width = src->bits / 8;
            for (int64_t i = 0; i < n; ++i)
                for (int c = 0; c < src->channels; ++c) {
                    const int16_t v = src->Value(next + i, c);
                    uint8_t* at = p + (i * src->channels + c) * width;
                    if (width == 1) {
                        // Eight-bit PCM is unsigned, so the high byte is moved up by 128: -8000
                        // gives -32 and is stored as 96.
                        at[0] = uint8_t((v >> 8) + 128);
                    } else if (width == 2) {
                        at[0] = uint8_t(v), at[1] = uint8_t(v >> 8);
                    } else {
                        // The tone sits in the upper two bytes; the constant nonzero low byte
                        // makes this differ from 16-bit audio padded with zeros.
                        at[0] = 0x5A, at[1] = uint8_t(v), at[2] = uint8_t(v >> 8);
                    }
                }
            // Both times derive from the frame count, not from adding durations, so rounding does
            // not accumulate and each sample starts exactly where the previous one ended. At 44100
            // Hz the first 4096 frames end at 928798 units of 100 ns.
            REFERENCE_TIME t0 = next * kUnitsPerSecond / src->rate;
            next += n;
            REFERENCE_TIME t1 = next * kUnitsPerSecond / src->rate;
            s->SetActualDataLength(int32_t(n * src->channels * width));
            s->SetTime(&t0, &t1);
            s->SetSyncPoint(true);
            return S_OK;
        }
        ToneSource* src;
        int64_t next = 0;
    };

    // Static, so a test can compute the expected samples without a source. Every channel after the
    // first gets 660 Hz.
    static int16_t ToneValue(int64_t i, int channel, uint32_t rate, double level = 8000) {
        const double f = channel == 0 ? 440.0 : 660.0;
        return int16_t(std::lround(level * std::sin(2 * M_PI * f * double(i) / rate)));
    }
    // The tone at `level`, with a pulse of kPulseValue for kPulseFrames at each of `pulses`.
    int16_t Value(int64_t i, int channel) const {
        // A pulse replaces the tone on all channels: one at 1000 covers frames 1000 to 1219.
        for (int64_t at : pulses)
            if (i >= at && i < at + kPulseFrames)
                return kPulseValue;
        return ToneValue(i, channel, rate, level);
    }
    static constexpr int kPulseFrames = 220;
    static constexpr int16_t kPulseValue = 20000;

    ToneSource(uint32_t rate, uint16_t channels, int64_t frames, int chunk = 4096,
               uint16_t bits = 16)
        : CBaseFilter("tone source", nullptr, &lock, GUID_NULL),
          type(MakePcmMediaType(rate, bits, channels)), rate(rate), channels(channels), bits(bits),
          frames(frames), chunk(chunk) {
        HRESULT hr = S_OK;
        // Created in the body because the pin's constructor uses the type and the lock, which must
        // exist by then.
        pin = new Pin(this, &hr);
    }
    ~ToneSource() override { delete pin; }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }

    HRESULT GetCapabilities(uint32_t* caps) override {
        *caps = AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    // Same formula as the time stamps in FillBuffer, so the duration equals the end time of the
    // last sample.
    HRESULT GetDuration(REFERENCE_TIME* d) override {
        *d = frames * kUnitsPerSecond / rate;
        return S_OK;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetStopPosition(REFERENCE_TIME* d) override { return GetDuration(d); }
    HRESULT SetPositions(REFERENCE_TIME*, uint32_t, REFERENCE_TIME*, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT GetPositions(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double*) override { return E_NOTIMPL; }

    CCritSec lock;
    MediaType type;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    int64_t frames;
    int chunk;
    std::chrono::milliseconds pace{0};
    double level = 8000;
    std::vector<int64_t> pulses; // where a pulse starts, in frames
    Pin* pin;
};

// Records every byte it receives; accepts anything.
using ByteSink = testing_filters::TestSink;
using testing_filters::Hold;

inline ComPtr<IGraphBuilder> MakeGraph() {
    InstallSystemFilters();
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    return graph;
}

inline ComPtr<IBaseFilter> Create(REFCLSID clsid) {
    InstallSystemFilters();
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()),
              S_OK);
    return f;
}

// Runs the graph until it reports completion (or `seconds` pass), then stops it.
inline int32_t RunToCompletion(IGraphBuilder* graph, int seconds = 60) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
    if (!control || !events)
        return -1;
    if (FAILED(control->Run()))
        return -2;
    int32_t code = 0;
    HRESULT hr = events->WaitForCompletion(seconds * 1000, &code);
    control->Stop();
    return SUCCEEDED(hr) ? code : -3;
}

// What ffprobe reports of a file's first audio stream.
struct Probed {
    std::string codec;
    uint32_t rate = 0;
    uint32_t channels = 0;
    double bitRate = 0;
};
inline Probed ProbeAudio(const std::string& file) {
    std::string out = Shell("ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=codec_name,sample_rate,channels,bit_rate -of default=nw=1 '" +
                            file + "' 2>/dev/null");
    Probed p;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // A value that is not a number, such as N/A for the bit rate, parses as zero, the same as
        // a missing field.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name")
            p.codec = value;
        else if (key == "sample_rate")
            p.rate = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "channels")
            p.channels = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "bit_rate")
            p.bitRate = std::strtod(value.c_str(), nullptr);
    }
    return p;
}

// The file decoded by ffmpeg to 16-bit mono at `rate`.
inline std::vector<int16_t> DecodedPcm(const std::string& file, uint32_t rate) {
    std::string bytes = Shell("ffmpeg -v error -i '" + file + "' -f s16le -ac 1 -ar " +
                              std::to_string(rate) + " - 2>/dev/null");
    // The bytes are copied as they are, which needs a little-endian host to match s16le. A decode
    // that yields no output gives an empty vector.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// The samples per channel that ffmpeg decodes from the file (mono mix, 16 bits).
inline int64_t DecodedFrames(const std::string& file, uint32_t rate) {
    std::string bytes = Shell("ffmpeg -v error -i '" + file + "' -f s16le -ac 1 -ar " +
                              std::to_string(rate) + " - 2>/dev/null | wc -c");
    // Two bytes per mono sample. -1 means the shell gave no text at all; when ffmpeg writes
    // nothing, wc still prints 0 and the result is 0.
    return bytes.empty() ? -1 : std::stoll(bytes) / 2;
}

inline std::string TempPath(const std::string& name) {
    // The process id keeps test processes running side by side out of each other's files; the same
    // name within one process gives the same path.
    auto dir =
        std::filesystem::temp_directory_path() / ("minitolumi-enc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    // The temporary stream closes at the end of this statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

} // namespace encoder_test
