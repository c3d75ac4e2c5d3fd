/*
 * Builds small filter graphs around a demux splitter and checks which streams it takes, what its
 * pins offer and deliver, and how it seeks, restarts and lets go. SourceToSplitter loads a fixture
 * and connects it to a splitter; a Dump filter is then attached to a pin, the graph run to
 * completion and stopped, and the dumped file read back. Output pins exist only while the
 * splitter's input is connected, so the source link has to come first. Extract wraps that whole
 * path for the comparisons of bytes.
 */
#include "platform/filters/sources/demux_splitter.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/sources/open_container.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"

namespace {

// source -> splitter, by hand; the splitter in `*splitter`.
HRESULT SourceToSplitter(TestGraph& g, const std::string& file, REFCLSID clsid,
                         ComPtr<IBaseFilter>* splitter) {
    // `*splitter` is set before the connection is tried: a caller that passes in a null pointer
    // finds it filled after a refused connection, but still null when the load failed.
    HRESULT hr;
    auto source = g.AddFileSource(Fixture(file), &hr);
    if (FAILED(hr))
        return hr;
    *splitter = g.Add(clsid);
    if (!*splitter)
        return E_FAIL;
    return ConnectFirst(g.Builder(), source.Get(), splitter->Get());
}

// Extraction: source -> splitter -> (audio pin) -> Dump, run to completion; the dumped bytes.
std::vector<uint8_t> Extract(const std::string& file, REFCLSID clsid, REFERENCE_TIME from = -1,
                             REFERENCE_TIME* position = nullptr) {
    // Declared ahead of the graph and so destroyed after it: the Dump filter's graph is gone
    // before the directory object that holds its output.
    TempDir dir;
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    // Only EXPECT is used here, because gtest's ASSERT macros return without a value and do not
    // compile in a function returning a vector. Steps that later ones depend on return an empty
    // result instead, which fails in each caller.
    EXPECT_EQ(SourceToSplitter(g, file, clsid, &splitter), S_OK);
    if (!splitter)
        return {};
    auto dump = g.AddDump(dir.File("out"));
    auto audio = FirstAudioOutput(splitter.Get());
    auto in = FirstPin(dump.Get(), PINDIR_INPUT);
    EXPECT_TRUE(audio && in);
    if (!audio || !in)
        return {};
    EXPECT_EQ(g.Builder()->ConnectDirect(audio.Get(), in.Get(), nullptr), S_OK);
    // The default of -1 means no seek at all; 0 would be a real seek to the start. Seeking before
    // Run keeps anything ahead of `from` out of the dump.
    if (from >= 0) {
        EXPECT_EQ(g.Seek(from), S_OK);
    }
    EXPECT_EQ(g.Run(), S_OK);
    EXPECT_EQ(g.WaitForCompletion(), EC_COMPLETE);
    if (position)
        *position = g.Position();
    EXPECT_EQ(g.Stop(), S_OK);
    return ReadWholeFile(dir.File("out"));
}

// Each splitter takes its own kind of stream and refuses the others at connection.
struct AcceptCase {
    const char* file;
    CLSID splitter;
    bool accepted;
};

class SplitterAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(SplitterAccepts, ConnectsOnlyToItsStreamKind) {
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    HRESULT hr = SourceToSplitter(g, GetParam().file, GetParam().splitter, &splitter);
    EXPECT_EQ(SUCCEEDED(hr), GetParam().accepted) << GetParam().file << " " << std::hex << hr;
    // A null splitter means that the file did not load or the filter was not created. Without this
    // check such a failure would pass for the refusal that a false case expects.
    ASSERT_TRUE(splitter);
    auto outputs = Pins(splitter.Get(), PINDIR_OUTPUT);
    if (GetParam().accepted) {
        EXPECT_TRUE(FirstAudioOutput(splitter.Get())) << GetParam().file;
    } else {
        EXPECT_TRUE(outputs.empty());
    }
}

// Fixtures recur with different splitters (avi_pcm.avi three times), so CaseName also gets the
// index: gtest needs the names within a suite to be unique.
INSTANTIATE_TEST_SUITE_P(Fixtures, SplitterAccepts,
                         testing::Values(AcceptCase{"avi_pcm.avi", CLSID_AviSplitter, true},
                                         AcceptCase{"mpeg1_mp2.mpg", CLSID_AviSplitter, false},
                                         AcceptCase{"mpeg1_mp2.mpg", CLSID_MPEG1Splitter, true},
                                         AcceptCase{"dvd_ac3.vob", CLSID_MPEG1Splitter, false},
                                         AcceptCase{"dvd_ac3.vob", CLSID_MMSPLITTER, true},
                                         AcceptCase{"avi_pcm.avi", CLSID_MMSPLITTER, false},
                                         AcceptCase{"tone_cbr.mp3", CLSID_MediaSplitter, true},
                                         AcceptCase{"tone_22050_16_mono.wav", CLSID_MediaSplitter,
                                                    true},
                                         AcceptCase{"aac.m4a", CLSID_MediaSplitter, true},
                                         AcceptCase{"vorbis.ogg", CLSID_MediaSplitter, true},
                                         AcceptCase{"tone.flac", CLSID_MediaSplitter, true},
                                         AcceptCase{"wma2.wma", CLSID_MediaSplitter, true},
                                         AcceptCase{"avi_pcm.avi", CLSID_MediaSplitter, false}),
                         [](const auto& info) { return CaseName(info.param.file, info.index); });

// Pin order is part of the check: video is output 0 and audio output 1, and the next test indexes
// outputs[1] on that ground. The audio type must name the coded format, 4-bit IMA ADPCM, not
// decoded PCM.
TEST(DemuxSplitter, PinsFollowTheStreamsAndGoWithTheConnection) {
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "avi_ima.avi", CLSID_AviSplitter, &splitter), S_OK);
    auto outputs = Pins(splitter.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(outputs.size(), 2u);
    MediaType first = FirstOffered(outputs[0].Get());
    MediaType second = FirstOffered(outputs[1].Get());
    EXPECT_EQ(first->majortype, MEDIATYPE_Video);
    EXPECT_EQ(second->majortype, MEDIATYPE_Audio);
    auto wfx = WaveFormatOf(second.Raw());
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(wfx->wBitsPerSample, 4);

    auto in = FirstPin(splitter.Get(), PINDIR_INPUT);
    ComPtr<IPin> up;
    ASSERT_EQ(in->ConnectedTo(up.Put()), S_OK);
    // Disconnect on the graph breaks one end only, so each pin needs its own call. The upstream
    // pin had to be fetched first, since ConnectedTo has no peer to give afterwards.
    EXPECT_EQ(g.Builder()->Disconnect(up.Get()), S_OK);
    EXPECT_EQ(g.Builder()->Disconnect(in.Get()), S_OK);
    EXPECT_TRUE(Pins(splitter.Get(), PINDIR_OUTPUT).empty());
}

// A pin delivers its stream as it is: a type that names another format for it is refused, the
// stream's own one accepted.
TEST(DemuxSplitter, AudioPinRefusesATypeThatDescribesItsStreamOtherwise) {
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "avi_pcm.avi", CLSID_AviSplitter, &splitter), S_OK);
    auto outputs = Pins(splitter.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(outputs.size(), 2u);
    MediaType own = FirstOffered(outputs[1].Get());
    // S_OK is compared exactly, here and below: a refusal may be S_FALSE, which SUCCEEDED would
    // count as acceptance.
    EXPECT_EQ(outputs[1]->QueryAccept(own.Raw()), S_OK);
    MediaType other = MakePcmMediaType(44100, 8, 2); // the stream is 16-bit
    EXPECT_NE(outputs[1]->QueryAccept(other.Raw()), S_OK);
}

// The splitter takes over the container the File Source opened in Load; connected again it
// opens its own, and both stream the same bytes.
TEST(DemuxSplitter, TakesTheSourcesOpenContainerOnceAndOpensItsOwnAfterwards) {
    TempDir dir;
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(Fixture("avi_pcm.avi"), &hr);
    ASSERT_EQ(hr, S_OK);
    auto sourceOut = FirstPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IOpenContainer> container;
    ASSERT_EQ(sourceOut.As(&container), S_OK);
    auto splitter = g.Add(CLSID_AviSplitter);
    auto dump = g.AddDump(dir.File("out"));
    auto splitterIn = FirstPin(splitter.Get(), PINDIR_INPUT);
    std::vector<uint8_t> runs[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(g.Builder()->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr), S_OK);
        std::unique_ptr<DemuxEngine> left;
        // S_FALSE with a null pointer means that there is nothing to take. In the first pass the
        // splitter has just taken the container; in the second there is still none, so the
        // splitter had to open the file itself.
        EXPECT_EQ(container->TakeContainer(&left), S_FALSE);
        EXPECT_FALSE(left);
        auto audio = FirstAudioOutput(splitter.Get());
        ASSERT_TRUE(audio);
        ASSERT_EQ(g.Builder()->ConnectDirect(audio.Get(), FirstPin(dump.Get(), PINDIR_INPUT).Get(),
                                             nullptr),
                  S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        ASSERT_EQ(g.Stop(), S_OK);
        // Read inside the loop because the second pass writes to the same path.
        runs[i] = ReadWholeFile(dir.File("out"));
        // Both ends are undone so that the next pass can connect the same two pins. The audio pin
        // is looked up anew in each pass, since the splitter's outputs go with its input
        // connection.
        EXPECT_EQ(g.Builder()->Disconnect(sourceOut.Get()), S_OK);
        EXPECT_EQ(g.Builder()->Disconnect(splitterIn.Get()), S_OK);
    }
    // The minimum size keeps two empty dumps from passing as equal.
    EXPECT_GT(runs[0].size(), 10000u);
    EXPECT_TRUE(runs[0] == runs[1]);
}

// A graph released before anything was read leaves its container for the next Load of the same
// file; a file rewritten in between (same name, same inode) is read afresh.
TEST(DemuxSplitter, AFileChangedBetweenGraphsIsReadAfresh) {
    TempDir dir;
    const std::string path = dir.File("clip.avi");
    auto put = [&](const char* fixture) {
        const std::vector<uint8_t> bytes = ReadWholeFile(Fixture(fixture));
        std::ofstream out(path, std::ios::binary | std::ios::trunc); // in place: the same inode
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    // One whole graph lifetime per call: load, connect, read the offered audio format and release,
    // without running. -1 stands for a failure and cannot be mistaken for a tag, as wFormatTag is
    // an unsigned 16-bit value widened to int.
    auto audioFormat = [&] {
        TestGraph g;
        HRESULT hr;
        auto source = g.AddFileSource(path, &hr);
        EXPECT_EQ(hr, S_OK);
        auto splitter = g.Add(CLSID_AviSplitter);
        if (!source || !splitter || ConnectFirst(g.Builder(), source.Get(), splitter.Get()) != S_OK)
            return -1;
        auto audio = FirstAudioOutput(splitter.Get());
        auto wfx = audio ? WaveFormatOf(FirstOffered(audio.Get()).Raw()) : std::nullopt;
        return wfx ? int{wfx->wFormatTag} : -1;
    };
    put("avi_pcm.avi");
    EXPECT_EQ(audioFormat(), WAVE_FORMAT_PCM);
    // The file is unchanged here, so a container left by the first graph may serve and must still
    // offer PCM. After the rewrite below, a stale one would give PCM instead of IMA ADPCM.
    EXPECT_EQ(audioFormat(), WAVE_FORMAT_PCM);
    put("avi_ima.avi");
    EXPECT_EQ(audioFormat(), WAVE_FORMAT_IMA_ADPCM);
}

TEST(DemuxSplitter, AviWithoutAudioHasNoAudioPin) {
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "avi_noaudio.avi", CLSID_AviSplitter, &splitter), S_OK);
    // The one pin left is not audio: a file without sound is still accepted, and the caller has to
    // notice that FirstAudioOutput finds nothing.
    EXPECT_EQ(Pins(splitter.Get(), PINDIR_OUTPUT).size(), 1u);
    EXPECT_FALSE(FirstAudioOutput(splitter.Get()));
}

// The stream as coded through the Dump filter equals the reference tool's stream copy.
struct ExtractCase {
    const char* file;
    CLSID splitter;
    // Output format handed to FfmpegCopyAudio: "ac3", "mp2" and "s16le" are raw stream formats,
    // while "data" writes the packets one after another as they are.
    const char* rawFormat;
};

class Extraction : public testing::TestWithParam<ExtractCase> {};

TEST_P(Extraction, DumpedStreamIsByteIdenticalToStreamCopy) {
    const ExtractCase& c = GetParam();
    std::vector<uint8_t> ours = Extract(c.file, c.splitter);
    std::vector<uint8_t> reference = FfmpegCopyAudio(Fixture(c.file), c.rawFormat);
    // A failed reference must stop the test here, because two empty buffers would compare equal.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Extraction,
                         testing::Values(ExtractCase{"dvd_ac3.vob", CLSID_MMSPLITTER, "ac3"},
                                         ExtractCase{"mpeg1_mp2.mpg", CLSID_MPEG1Splitter, "mp2"},
                                         ExtractCase{"clip.MPEG", CLSID_MPEG1Splitter, "mp2"},
                                         ExtractCase{"avi_mp3.avi", CLSID_AviSplitter, "data"},
                                         ExtractCase{"avi_pcm.avi", CLSID_AviSplitter, "s16le"},
                                         ExtractCase{"tone_cbr.mp3", CLSID_MediaSplitter, "data"}),
                         [](const auto& info) { return CaseName(info.param.file, info.index); });

TEST(DemuxSplitter, DurationMatchesTheContainer) {
    const struct {
        const char* file;
        CLSID splitter;
    } cases[] = {{"tone_cbr.mp3", CLSID_MediaSplitter},
                 {"tone_vbr.mp3", CLSID_MediaSplitter},
                 {"mpeg1_mp2.mpg", CLSID_MPEG1Splitter},
                 {"dvd_ac3.vob", CLSID_MMSPLITTER},
                 {"avi_pcm.avi", CLSID_AviSplitter}};
    for (const auto& c : cases) {
        TestGraph g;
        ComPtr<IBaseFilter> splitter;
        ASSERT_EQ(SourceToSplitter(g, c.file, c.splitter, &splitter), S_OK) << c.file;
        ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(splitter.As(&seeking), S_OK);
        // Starts at 0, so a call that reported nothing fails the check. The mask leaves the
        // splitter free to have other capabilities too.
        uint32_t caps = 0;
        seeking->GetCapabilities(&caps);
        EXPECT_EQ(caps & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration),
                  AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration);
        REFERENCE_TIME d = 0;
        ASSERT_EQ(seeking->GetDuration(&d), S_OK);
        // REFERENCE_TIME counts 100 ns units, so 25,000,000 / 1e7 is 2.5 s; the tolerance is 2 ms.
        EXPECT_NEAR(d / 1e7, ProbeDuration(Fixture(c.file)), 0.002) << c.file;
    }
}

TEST(DemuxSplitter, DurationOfVbrMp3WithoutLengthHeaderIsMeasured) {
    // The same encode as tone_vbr.mp3 without its header: the bit rate alone would be a guess.
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "tone_vbr_notag.mp3", CLSID_MediaSplitter, &splitter), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(splitter.As(&seeking), S_OK);
    REFERENCE_TIME d = 0;
    ASSERT_EQ(seeking->GetDuration(&d), S_OK);
    // The expected value comes from the twin file that has the header. The graph must report the
    // same length, though nothing is connected downstream.
    EXPECT_NEAR(d / 1e7, ProbeDuration(Fixture("tone_vbr.mp3")), 0.001);
    EXPECT_NEAR(g.Duration() / 1e7, ProbeDuration(Fixture("tone_vbr.mp3")), 0.001);
}

TEST(DemuxSplitter, SeekBeforeRunDeliversTheTailFromThere) {
    std::vector<uint8_t> whole = Extract("mpeg1_mp2.mpg", CLSID_MPEG1Splitter);
    REFERENCE_TIME position = 0;
    std::vector<uint8_t> tail =
        Extract("mpeg1_mp2.mpg", CLSID_MPEG1Splitter, 2 * kUnitsPerSecond, &position);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(tail.empty());
    // About the last third, and exactly the stream's own bytes from a frame on.
    EXPECT_LT(tail.size(), whole.size() / 2);
    // With a third left, a stream of 72,000 bytes would give a tail near 24,000, well between
    // 12,000 and 36,000. The exact check follows: the tail must equal the last tail.size() bytes
    // of the whole.
    EXPECT_GT(tail.size(), whole.size() / 6);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.end() - tail.size()));
    // The writer's position counts from the new segment's start.
    EXPECT_GT(position, 2 * kUnitsPerSecond);
}

TEST(DemuxSplitter, RunsAgainFromTheStartAfterStop) {
    TempDir dir;
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "tone_cbr.mp3", CLSID_MediaSplitter, &splitter), S_OK);
    auto dump = g.AddDump(dir.File("out"));
    ASSERT_EQ(ConnectFirst(g.Builder(), splitter.Get(), dump.Get()), S_OK);
    std::vector<uint8_t> runs[2];
    // No seek is made between the runs: Stop alone has to bring the next Run back to the
    // beginning. Both write to the same path, so equality also shows that the second run replaces
    // the file instead of adding to it.
    for (auto& run : runs) {
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        ASSERT_EQ(g.Stop(), S_OK);
        run = ReadWholeFile(dir.File("out"));
    }
    EXPECT_GT(runs[0].size(), 40000u);
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(DemuxSplitter, SeekingWhileRunningNeverHangsAndTheStreamStillCompletes) {
    TempDir dir;
    TestGraph g;
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(SourceToSplitter(g, "avi_pcm.avi", CLSID_AviSplitter, &splitter), S_OK);
    auto dump = g.AddDump(dir.File("out"));
    ASSERT_EQ(g.Builder()->ConnectDirect(FirstAudioOutput(splitter.Get()).Get(),
                                         FirstPin(dump.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    // The three seeks follow each other on a running graph: round × 0.25 s (0 in round 0, 2.25 s
    // in round 9), then 2 s, then 0. Because the last is 0, each round ends by playing the whole
    // stream, which the size check after the loop builds on.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(g.Run(), S_OK);
        // Land during the stream, just after it, and at its very end.
        for (REFERENCE_TIME at : {REFERENCE_TIME{round} * kUnitsPerSecond / 4,
                                  REFERENCE_TIME{2} * kUnitsPerSecond, REFERENCE_TIME{0}})
            ASSERT_EQ(g.Seek(at), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE) << round;
        ASSERT_EQ(g.Stop(), S_OK);
    }
    // The last run's final segment went from the start to the end: at least the whole stream
    // is in the file, in whole sample frames.
    size_t written = ReadWholeFile(dir.File("out")).size();
    // A sample frame is two 16-bit channels, 4 bytes. The size may exceed the stream's, as
    // segments cut short by a seek can leave their bytes in the file too.
    EXPECT_EQ(written % 4, 0u);
    EXPECT_GE(written, FfmpegCopyAudio(Fixture("avi_pcm.avi"), "s16le").size());
}

// Open descriptors of this process on `path`.
int OpenDescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    // The links in /proc/self/fd hold resolved paths, so `path` is resolved before comparing. It
    // has to exist: on an error canonical gives an empty path.
    std::string target = std::filesystem::canonical(path, ec).string();
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // With an error code, read_symlink returns an empty path for an entry that has vanished
        // since it was listed, instead of throwing.
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError).string() == target)
            ++n;
    }
    return n;
}

TEST(DemuxSplitter, ReleasingTheGraphReleasesTheFilesAndFilters) {
    // The splitter holds its source's reader while connected; a reference cycle would keep the
    // file (and both filters) alive after the graph has gone.
    std::string path = Fixture("dvd_ac3.vob");
    TempDir dir;
    {
        // The graph and each pointer to its filters live in this block: one still in scope at the
        // final count would keep its filter alive, and the descriptor with it.
        TestGraph g;
        ComPtr<IBaseFilter> splitter;
        ASSERT_EQ(SourceToSplitter(g, "dvd_ac3.vob", CLSID_MMSPLITTER, &splitter), S_OK);
        auto dump = g.AddDump(dir.File("out"));
        ASSERT_EQ(g.Builder()->ConnectDirect(FirstAudioOutput(splitter.Get()).Get(),
                                             FirstPin(dump.Get(), PINDIR_INPUT).Get(), nullptr),
                  S_OK);
        // Source and splitter together hold a single descriptor, so connecting must not leave the
        // file open twice.
        EXPECT_EQ(OpenDescriptorsOn(path), 1);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
        ASSERT_EQ(g.Stop(), S_OK);
    }
    EXPECT_EQ(OpenDescriptorsOn(path), 0);
}

TEST(DemuxSplitter, DamagedInputFailsOrEndsButNeverHangs) {
    const struct {
        const char* file;
        CLSID splitter;
    } cases[] = {{"truncated.mp3", CLSID_MediaSplitter},
                 {"truncated.vob", CLSID_MMSPLITTER},
                 {"garbage_body.avi", CLSID_AviSplitter}};
    // Refusal at any stage is a fair end for a damaged file: at load, at connection or by offering
    // no audio pin. Only a graph that can be built is run, and it may complete or abort with an
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        TestGraph g;
        HRESULT hr;
        auto source = g.AddFileSource(Fixture(c.file), &hr);
        if (FAILED(hr))
            continue;
        auto splitter = g.Add(c.splitter);
        if (FAILED(ConnectFirst(g.Builder(), source.Get(), splitter.Get())))
            continue;
        auto audio = FirstAudioOutput(splitter.Get());
        if (!audio)
            continue;
        auto dump = g.AddDump(dir.File("out"));
        ASSERT_EQ(g.Builder()->ConnectDirect(audio.Get(), FirstPin(dump.Get(), PINDIR_INPUT).Get(),
                                             nullptr),
                  S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        int32_t code = g.WaitForCompletion();
        EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
        EXPECT_EQ(g.Stop(), S_OK);
    }
}

} // namespace
