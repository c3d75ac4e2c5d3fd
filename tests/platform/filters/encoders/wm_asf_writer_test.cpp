/*
 * Runs the WMA writer filter in small graphs and checks its interfaces, its progress and the files
 * it leaves. WriterGraph does the setup the tests share: it joins a tone source to the writer,
 * after which a test adjusts the source, runs the graph and looks at the position, the events or
 * the file. What was written is judged by decoding it again and comparing rate, length and sound
 * with what the source sent. A file is decoded after its graph has been destroyed, which is why
 * the graph often sits in an inner block.
 */
#include "platform/filters/encoders/wm_asf_writer.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/dshow/wm_system_profiles.h"
#include "tests/platform/filters/encoder_test_graph.h"
#include "tests/platform/filters/file_size_limit.h"
#include "tests/support/wait_for.h"

using namespace encoder_test;

namespace {

// The rate and channels are those expected of the coded file, not of the source that feeds it.
struct ProfileCase {
    const char* label;
    const GUID* id;
    uint32_t rate;
    uint16_t channels;
};

// Order matters: later tests pick entries 8, 10 and 15 by index, and the first test expects the
// last entry to be the profile still set after a refusal.
const ProfileCase kProfiles[] = {
    {"V40 6.5Kbps (Voice Audio)", &WMProfile_V40_6KVoice, 8000, 1},
    {"V40 16Kbps (AM Radio)", &WMProfile_V40_16AMRadio, 16000, 1},
    {"V40 28.8Kbps (FM Radio Mono)", &WMProfile_V40_288FMRadioMono, 22050, 1},
    {"V40 28.8Kbps (FM Radio Stereo)", &WMProfile_V40_288FMRadioStereo, 22050, 2},
    {"V40 56Kbps (DialUp Stereo)", &WMProfile_V40_56DialUpStereo, 32000, 2},
    {"V40 64Kbps (Near CD Quality)", &WMProfile_V40_64Audio, 44100, 2},
    {"V40 96Kbps (CD Quality)", &WMProfile_V40_96Audio, 44100, 2},
    {"V40 128Kbps (CD Quality)", &WMProfile_V40_128Audio, 44100, 2},
    {"V70 6.5Kbps (Voice Audio)", &WMProfile_V70_6VoiceAudio, 8000, 1},
    {"V70 28.8Kbps (AM Radio)", &WMProfile_V70_288FMRadioMonoAM, 16000, 1},
    {"V70 28.8Kbps (FM Radio Mono)", &WMProfile_V70_288FMRadioMono, 22050, 1},
    {"V70 56Kbps (DialUp Stereo)", &WMProfile_V70_56DialUpStereo, 32000, 2},
    {"V70 64Kbps (ISDN Stereo)", &WMProfile_V70_64AudioISDN, 32000, 2},
    {"V70 64Kbps (Near CD Quality)", &WMProfile_V70_64Audio, 44100, 2},
    {"V70 96Kbps (CD Quality)", &WMProfile_V70_96Audio, 44100, 2},
    {"V70 128Kbps (CD Quality)", &WMProfile_V70_128Audio, 44100, 2},
};

// A graph of tone source -> WM ASF Writer, configured and connected, not yet run.
struct WriterGraph {
    ComPtr<IGraphBuilder> graph;
    // Tests set pace, level and pulses through this pointer before the run; sourceRef refers to
    // the same object as a filter.
    ToneSource* source = nullptr;
    ComPtr<IBaseFilter> sourceRef, writer;
    // Both start as failures, so an early return from the constructor shows up in the test's first
    // assertion.
    HRESULT configured = E_FAIL, connected = E_FAIL;

    // The file name and the profile are set before the connection is made. An empty path leaves
    // the name unset, and a null profile leaves the writer on its default with configured at S_OK.
    // The connection names no media type, so the pins settle on one themselves.
    WriterGraph(uint32_t rate, uint16_t channels, int64_t frames, const GUID* profile,
                const std::string& path, int chunk = 4096, uint16_t bits = 16) {
        graph = MakeGraph();
        source = new ToneSource(rate, channels, frames, chunk, bits);
        sourceRef = Hold(source);
        writer = Create(CLSID_WMAsfWriter);
        if (!graph || !writer)
            return;
        graph->AddFilter(sourceRef.Get(), "source");
        graph->AddFilter(writer.Get(), "");
        ComPtr<IFileSinkFilter> sink;
        writer.As(&sink);
        if (sink && !path.empty())
            sink->SetFileName(path, nullptr);
        ComPtr<IConfigAsfWriter> config;
        writer.As(&config);
        configured = profile && config ? config->ConfigureFilterUsingProfileGuid(*profile) : S_OK;
        connected =
            graph->ConnectDirect(source->pin, PinOf(writer.Get(), PINDIR_INPUT).Get(), nullptr);
    }
    // Tests that decode the file close the block around the graph first, so the filters are out of
    // the graph before the file is read.
    ~WriterGraph() {
        if (graph) {
            graph->RemoveFilter(sourceRef.Get());
            graph->RemoveFilter(writer.Get());
        }
    }
    // The result is null if the writer does not offer the interface.
    ComPtr<IMediaSeeking> Seeking() const {
        ComPtr<IMediaSeeking> s;
        writer.As(&s);
        return s;
    }
};

} // namespace

TEST(WmAsfWriterTest, TakesTheSixteenProfilesAndRefusesOthers) {
    auto writer = Create(CLSID_WMAsfWriter);
    ComPtr<IConfigAsfWriter> config;
    ASSERT_EQ(writer.As(&config), S_OK);
    GUID current{};
    ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
    // Read before anything is configured, so this is the profile that a graph built with a null
    // profile gets.
    EXPECT_EQ(current, WmaDefaultProfile());
    EXPECT_TRUE(WmaProfileSettings(current));
    for (const ProfileCase& p : kProfiles) {
        SCOPED_TRACE(p.label);
        EXPECT_EQ(config->ConfigureFilterUsingProfileGuid(*p.id), S_OK);
        ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
        EXPECT_EQ(current, *p.id);
    }
    // A filter's class ID is a well-formed GUID that names no profile, so the refusal must come
    // from a lookup and not from a malformed argument.
    EXPECT_EQ(config->ConfigureFilterUsingProfileGuid(CLSID_FileWriter), E_INVALIDARG);
    ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
    EXPECT_EQ(current, WMProfile_V70_128Audio) << "a refused profile leaves the last one";

    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(writer.As(&sink), S_OK);
    std::string name;
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
    ASSERT_EQ(sink->SetFileName("/tmp/x.wma", nullptr), S_OK);
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, "/tmp/x.wma");
}

// Each profile writes a file an independent reader takes for WMA v2 at the profile's rate and
// channels, decoding to the source's length; sources of several formats are resampled.
TEST(WmAsfWriterTest, EveryProfileWritesItsFormat) {
    // The sources rotate over the sixteen profiles, four uses each, so that rate and channels are
    // converted both ways: the first profile takes 44100 Hz stereo down to 8000 Hz mono, the
    // fourth takes 8000 Hz mono up to 22050 Hz stereo.
    const std::pair<uint32_t, uint16_t> sources[] = {{44100, 2}, {48000, 1}, {22050, 2}, {8000, 1}};
    int i = 0;
    for (const ProfileCase& p : kProfiles) {
        auto [rate, channels] = sources[i++ % 4];
        SCOPED_TRACE(std::string(p.label) + " from " + std::to_string(rate) + " Hz " +
                     std::to_string(channels) + " ch");
        const std::string file = TempPath("profile.wma");
        // A file left by an earlier round must not pass for this one's output.
        std::filesystem::remove(file);
        const int64_t frames = rate * 3 / 2; // 1.5 s
        {
            WriterGraph g(rate, channels, frames, p.id, file);
            ASSERT_EQ(g.configured, S_OK);
            ASSERT_EQ(g.connected, S_OK);
            ASSERT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        }
        const Probed probed = ProbeAudio(file);
        EXPECT_EQ(probed.codec, "wmav2");
        EXPECT_EQ(probed.rate, p.rate);
        EXPECT_EQ(probed.channels, p.channels);
        const int64_t decoded = DecodedFrames(file, p.rate);
        // The same 1.5 s counted at the profile's rate: 12000 samples at 8000 Hz, whatever rate
        // the source had.
        const int64_t want = int64_t(p.rate) * 3 / 2;
        EXPECT_GE(decoded, want) << "lost audio";
        EXPECT_LE(decoded, want + 4096) << "more than the codec's frame padding";
        std::filesystem::remove(file);
    }
}

TEST(WmAsfWriterTest, PositionRunsFromZeroToTheDuration) {
    const std::string file = TempPath("position.wma");
    // 2 s in 40 samples of 50 ms, paced so that the position can be watched.
    WriterGraph g(44100, 2, 88200, &WMProfile_V40_64Audio, file, 2205);
    // Pacing has to be set before Run. At 10 ms each the 40 samples take roughly 400 ms, long
    // enough for the 5 ms polls below to catch a position in the middle.
    g.source->pace = std::chrono::milliseconds(10);
    ASSERT_EQ(g.connected, S_OK);
    auto seeking = g.Seeking();
    ASSERT_TRUE(seeking);
    uint32_t caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    // The mask tests just these two flags; the writer may report further ones.
    EXPECT_EQ(caps & (AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration),
              AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration);
    // Starting at -1 means that a call which succeeds without writing the position cannot be taken
    // for zero.
    REFERENCE_TIME duration = 0, position = -1;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 2 * kUnitsPerSecond);
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 0);

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    g.graph.As(&control);
    g.graph.As(&events);
    ASSERT_EQ(control->Run(), S_OK);
    bool sawMiddle = false, monotone = true;
    REFERENCE_TIME last = 0;
    int32_t code = 0;
    // WaitForCompletion returns E_ABORT while the graph is still running, so its 5 ms timeout also
    // sets the polling interval, and the second callback samples the position between waits.
    WaitFor([&] { return events->WaitForCompletion(5, &code) != E_ABORT; },
            std::chrono::seconds(30),
            [&] {
                seeking->GetCurrentPosition(&position);
                monotone &= position >= last;
                last = position;
                sawMiddle |= position > 0 && position < duration;
            });
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(sawMiddle);
    EXPECT_TRUE(monotone);
    // Read before Stop, so the full duration must be reported by the completed stream itself.
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, duration);
    control->Stop();
    std::filesystem::remove(file);
}

// Stopping before the end still completes the file.
TEST(WmAsfWriterTest, StopBeforeTheEndLeavesAPlayableFile) {
    const std::string file = TempPath("stopped.wma");
    std::filesystem::remove(file);
    {
        // 60 s in samples of 100 ms makes 600 samples; at 5 ms each they need about 3 s, so the
        // stop at half a second of audio falls well before the end.
        WriterGraph g(44100, 2, 44100 * 60, &WMProfile_V70_128Audio, file, 4410);
        g.source->pace = std::chrono::milliseconds(5);
        ASSERT_EQ(g.connected, S_OK);
        auto seeking = g.Seeking();
        ComPtr<IMediaControl> control;
        g.graph.As(&control);
        ASSERT_EQ(control->Run(), S_OK);
        REFERENCE_TIME position = 0;
        WaitFor([&] { return position >= kUnitsPerSecond / 2; }, std::chrono::seconds(20),
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    seeking->GetCurrentPosition(&position);
                });
        // The wait can also end by its timeout, so the position is checked again here.
        ASSERT_GE(position, kUnitsPerSecond / 2);
        ASSERT_EQ(control->Stop(), S_OK);
    }
    EXPECT_EQ(ProbeAudio(file).codec, "wmav2");
    // Half a second is 22050 samples; the allowance of two 2048-sample frames leaves 17954 that
    // must have reached the file.
    EXPECT_GE(DecodedFrames(file, 44100), 44100 / 2 - 4096);
    std::filesystem::remove(file);
}

TEST(WmAsfWriterTest, OddStreams) {
    // An empty stream completes and leaves a well-formed file.
    const std::string file = TempPath("empty.wma");
    {
        WriterGraph g(44100, 2, 0, nullptr, file);
        ASSERT_EQ(g.connected, S_OK);
        EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
    }
    EXPECT_EQ(ProbeAudio(file).codec, "wmav2");
    std::filesystem::remove(file);

    // Without a file name the graph does not run.
    WriterGraph noName(44100, 2, 1000, nullptr, "");
    // The missing name does not hinder the connection; it is Run that has to fail.
    ASSERT_EQ(noName.connected, S_OK);
    ComPtr<IMediaControl> control;
    noName.graph.As(&control);
    EXPECT_TRUE(FAILED(control->Run()));
    // A failed Run can leave some filters already started, so the graph is stopped before it is
    // taken apart.
    control->Stop();

    // Compressed audio is not taken.
    auto writer = Create(CLSID_WMAsfWriter);
    ComPtr<IPin> in = PinOf(writer.Get(), PINDIR_INPUT);
    // A complete, consistent type (16000 bytes a second is 128 kbit/s), so it is the format that
    // gets refused and not a bad field.
    MediaType mp3 = MakeAudioMediaType(Mp3WaveFormatBytes(MPEGLAYER3WAVEFORMAT{
        {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12}, 1, 0, 417, 1, 1393}));
    EXPECT_NE(in->QueryAccept(mp3.Raw()), S_OK);
    // No profile has this rate, yet the input is accepted because the writer resamples.
    EXPECT_EQ(in->QueryAccept(MakePcmMediaType(11025, 8, 1).Raw()), S_OK);
}

// 8- and 24-bit input arrive as the same tone: a 440 Hz sine crosses zero 880 times a second at
// the source's level, where a misread sample size would give noise or silence.
TEST(WmAsfWriterTest, ReadsEverySampleSize) {
    for (auto [bits, rate] : {std::pair<uint16_t, uint32_t>{8, 22050}, {16, 44100}, {24, 48000}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string file = TempPath("bits.wma");
        std::filesystem::remove(file);
        {
            // Two seconds of mono, which leaves a full second in the middle once the ends are cut
            // off.
            WriterGraph g(rate, 1, rate * 2, &WMProfile_V70_128Audio, file, 4096, bits);
            ASSERT_EQ(g.connected, S_OK);
            ASSERT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        }
        const std::vector<int16_t> pcm = DecodedPcm(file, 44100);
        ASSERT_GT(pcm.size(), 44100u);
        // The middle second, clear of the codec's start and end.
        const size_t from = pcm.size() / 2 - 22050, to = from + 44100;
        int crossings = 0;
        double energy = 0;
        for (size_t i = from; i < to; ++i) {
            // Each change of sign between neighbours counts once, giving two per cycle: 2 * 440 =
            // 880 in the second measured, give or take 44.
            crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
            energy += double(pcm[i]) * pcm[i];
        }
        EXPECT_NEAR(crossings, 880, 880 * 0.05);
        // The RMS of a sine with a peak of 8000 is about 5657. The margin of 800 rejects silence
        // and wrongly scaled samples, which the crossings alone might miss.
        EXPECT_NEAR(std::sqrt(energy / 44100), 8000 / std::sqrt(2.0), 8000 * 0.1);
        std::filesystem::remove(file);
    }
}

// A write that fails (the file's size limit stands for a full disk) ends the stream with the
// file's own error, and nothing the encoder still held is drained past its frame buffer.
TEST(WmAsfWriterTest, AFailedWriteEndsTheStreamWithItsCause) {
    const std::string file = TempPath("full.wma");
    std::filesystem::remove(file);
    // Samples of a second each: the fifo holds many frames when the write fails.
    WriterGraph g(44100, 2, 44100 * 60, &WMProfile_V70_128Audio, file, 44100);
    ASSERT_EQ(g.connected, S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    g.graph.As(&control);
    g.graph.As(&events);
    int32_t code = 0;
    {
        // At 128 kbit/s, 200 KiB holds under 13 s of audio, so the limit is met well inside the 60
        // s stream. The block keeps the limit in force until after Stop, covering whatever is
        // written then too.
        FileSizeLimit full(200 * 1024);
        ASSERT_TRUE(full.IsSet());
        ASSERT_EQ(control->Run(), S_OK);
        ASSERT_EQ(events->WaitForCompletion(60000, &code), S_OK);
        control->Stop();
    }
    EXPECT_EQ(code, EC_ERRORABORT);
    int32_t event = 0;
    intptr_t cause = 0, unused = 0;
    // WaitForCompletion gives just the code; the HRESULT is the event's first parameter. Earlier
    // events are skipped, and the zero timeout ends the loop when the queue is empty.
    while (events->GetEvent(&event, &cause, &unused, 0) == S_OK && event != EC_ERRORABORT) {
    }
    EXPECT_EQ(event, EC_ERRORABORT);
    EXPECT_EQ(HRESULT(cause), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    EXPECT_LE(std::filesystem::file_size(file), 200u * 1024);
    std::filesystem::remove(file);
}

// Where each pulse starts in `pcm` (the first sample past half the pulse's height within a
// frame either side of where it should be), or -1.
std::vector<int64_t> PulseStarts(const std::vector<int16_t>& pcm, const std::vector<int64_t>& at,
                                 int64_t window) {
    std::vector<int64_t> found;
    for (int64_t want : at) {
        int64_t hit = -1;
        // The range is clipped to the decoded audio, and the search ends at the first hit.
        for (int64_t i = std::max<int64_t>(0, want - window);
             i < std::min<int64_t>(int64_t(pcm.size()), want + window) && hit < 0; ++i)
            if (pcm[size_t(i)] > ToneSource::kPulseValue / 2)
                hit = i;
        // A miss is stored as -1 too, so that results stay in step with `at`.
        found.push_back(hit);
    }
    return found;
}

// A file decodes by ffmpeg with the source's first sample first and the source's last frame
// whole (the encoder's priming and delay before zero, one frame of silence after the end), and
// its header states the source's length. GStreamer, which keeps the frames ffmpeg drops, still
// decodes all of the source.
TEST(WmAsfWriterTest, DecodesInPlaceAndStatesTheSourcesLength) {
    constexpr int64_t kFrames = 44100 * 3;
    // The first pulse shows a shift at the start. The last lies 400 source samples before the end,
    // about 73 at 8000 Hz, so it is lost if the final frame is.
    const std::vector<int64_t> pulses = {1000, 30000, 60000, kFrames - 400};
    // One profile for each frame size worked out below: 2048, 1024 and 512 samples.
    for (const ProfileCase* p : {&kProfiles[15], &kProfiles[10], &kProfiles[8]}) {
        SCOPED_TRACE(p->label);
        const std::string file = TempPath("timing.wma");
        std::filesystem::remove(file);
        {
            WriterGraph g(44100, 2, kFrames, p->id, file);
            // The tone has to stay under half the pulse's height, or PulseStarts would take it for
            // a pulse.
            g.source->level = 1000;
            g.source->pulses = pulses;
            ASSERT_EQ(g.connected, S_OK);
            ASSERT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        }
        // Pulse positions at the profile's rate: 30000 at 44100 Hz becomes 15000 at 22050 Hz.
        std::vector<int64_t> want;
        for (int64_t at : pulses)
            want.push_back(at * p->rate / 44100);
        const int64_t frame = p->rate >= 32000 ? 2048 : p->rate >= 16000 ? 1024 : 512;
        const std::vector<int16_t> pcm = DecodedPcm(file, p->rate);
        // With a whole frame searched on either side, a small shift is reported as a distance. A
        // -1 still fails the check, since the earliest expected position is 181.
        const std::vector<int64_t> found = PulseStarts(pcm, want, frame);
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(found[i], want[i], 16) << "pulse " << i;
        const int64_t length = kFrames * p->rate / 44100;
        EXPECT_GE(int64_t(pcm.size()), length);
        EXPECT_LE(int64_t(pcm.size()), length + 2 * frame) << "the frames and the one after";
        EXPECT_EQ(
            Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"),
            "3.000000\n");
        // The caps fix 16-bit mono but no rate, so the file's own rate is kept and bytes / 2 is
        // the sample count. -q keeps status text out of that count.
        const std::string gst = Shell("gst-launch-1.0 -q filesrc location='" + file +
                                      "' ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,"
                                      "channels=1 ! fdsink fd=1 | wc -c");
        EXPECT_GE(std::stoll(gst) / 2, length) << "GStreamer decodes all of it";
        std::filesystem::remove(file);
    }
}

// The file coded in chunks on the process's workers is the file one encoder writes, byte for
// byte.
TEST(WmAsfWriterTest, ChunkedCodingWritesOneEncodersFile) {
    const auto write = [](const GUID* profile, int chunkFrames) {
        // The setting lives outside the graph, so it is made before the writer exists and put back
        // to 0, the default, after the run.
        SetWmaChunkFrames(chunkFrames);
        const std::string file = TempPath("chunked.wma");
        std::filesystem::remove(file);
        {
            WriterGraph g(44100, 2, 44100 * 10, profile, file, 4410);
            // EXPECT is used because ASSERT returns without a value, which a lambda returning a
            // string does not allow.
            EXPECT_EQ(g.connected, S_OK);
            EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        }
        SetWmaChunkFrames(0);
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::filesystem::remove(file);
        return bytes;
    };
    for (const ProfileCase* p : {&kProfiles[15], &kProfiles[10]}) {
        SCOPED_TRACE(p->label);
        // Ten seconds come to about 216 frames at either profile's rate, so a chunk of INT_MAX
        // frames never fills and one encoder codes everything.
        const std::string one = write(p->id, INT_MAX);
        // Two empty or truncated files would also compare equal.
        ASSERT_GT(one.size(), 10000u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both binary files.
        EXPECT_TRUE(write(p->id, 0) == one) << "the default chunks differ from one encoder";
        // Five frames a chunk puts more than forty joins into the file, each of which must leave
        // no trace.
        EXPECT_TRUE(write(p->id, 5) == one) << "chunks of five frames differ from one encoder";
    }
}
