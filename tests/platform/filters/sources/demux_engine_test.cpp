/*
 * Exercises the demuxer on real media files: how it judges a container, which streams and
 * durations it reports, and which payload bytes it hands out. Most tests open a fixture through
 * Opened, pick streams with SetWanted and then call ReadPacket until it returns something other
 * than S_OK. Expected values come from outside the engine where possible, from a probe of the file
 * or a reference stream copy; elsewhere two of the engine's own ways to an answer are held against
 * each other. Damaged, unrecognised and failing input is covered as well.
 */
#include "platform/filters/sources/demux_engine.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "tests/platform/filters/media_test_util.h"

namespace {

// The engine is given a pointer to the file member, so the file has to outlive it. Members are
// destroyed in reverse order of declaration, which is why the file stands before the engine.
struct Opened {
    FileByteSource file;
    std::unique_ptr<DemuxEngine> engine;
    HRESULT hr = E_FAIL;
    // hr keeps the first failure, whether from the file or from the engine; after a failed file
    // open the engine is not tried and stays null.
    explicit Opened(const std::string& name) {
        hr = file.Open(Fixture(name));
        if (SUCCEEDED(hr))
            hr = DemuxEngine::Open(&file, &engine);
    }
};

// The result is the index that SetWanted takes and that Packet::stream reports; -1 means the file
// has no audio.
int FirstAudio(const DemuxEngine& e) {
    for (size_t i = 0; i < e.Streams().size(); ++i)
        if (e.Streams()[i].audio)
            return static_cast<int>(i);
    return -1;
}

// Every payload byte of one stream, in order, as a splitter would deliver it.
std::vector<uint8_t> DrainStream(DemuxEngine& e, int stream) {
    // Every stream is set explicitly, so a choice made earlier on the same engine does not leak
    // into the result.
    for (size_t i = 0; i < e.Streams().size(); ++i)
        e.SetWanted(static_cast<int>(i), static_cast<int>(i) == stream);
    std::vector<uint8_t> out;
    DemuxEngine::Packet p{};
    // Reading starts at the engine's current position and stops at the first result other than
    // S_OK. The end of the stream and a failure look alike here, so callers must judge the bytes
    // they get.
    while (e.ReadPacket(&p) == S_OK) {
        EXPECT_EQ(p.stream, stream);
        out.insert(out.end(), p.data.begin(), p.data.end());
    }
    return out;
}

TEST(FileByteSource, OpensReadsAndReportsErrors) {
    FileByteSource f;
    EXPECT_EQ(f.Open(Fixture("no-such-file.mp3")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(FAILED(f.Open(Fixture("")))); // the folder itself
    // The same object is used again after two failed opens, so a failure must leave it able to
    // open another file.
    ASSERT_EQ(f.Open(Fixture("text.mp3")), S_OK);
    ASSERT_EQ(f.Size(), 18);
    uint8_t buf[64];
    int32_t got = -1;
    EXPECT_EQ(f.Read(5, 7, buf, &got), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "is not ");
    // A read that crosses the end is a partial success: from offset 10 of 18 bytes only 8 are
    // left, so 64 asked for give S_FALSE and a count of 8. A read wholly past the end gives
    // S_FALSE and 0, not an error.
    EXPECT_EQ(f.Read(10, 64, buf, &got), S_FALSE);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(f.Read(100, 4, buf, &got), S_FALSE);
    EXPECT_EQ(got, 0);
}

// What each fixture is judged to be, and how many streams of each kind it offers.
struct ContainerCase {
    const char* file;
    GUID subtype;
    int audio;
    int video;
};

class Containers : public testing::TestWithParam<ContainerCase> {};

TEST_P(Containers, KindStreamsAndDurationMatchTheFile) {
    const ContainerCase& c = GetParam();
    Opened o(c.file);
    ASSERT_EQ(o.hr, S_OK) << c.file;
    ContainerInfo info = o.engine->Info();
    EXPECT_EQ(info.subtype, c.subtype) << c.file;
    EXPECT_EQ(info.audioStreams, c.audio) << c.file;
    EXPECT_EQ(info.videoStreams, c.video) << c.file;
    double expected = ProbeDuration(Fixture(c.file));
    // Guards the comparison below: without a usable duration from the probe there is nothing to
    // measure the engine against.
    ASSERT_GT(expected, 0) << c.file;
    // The engine counts in 100 ns units, so dividing by 1e7 gives seconds; the tolerance of 0.002
    // s is 20,000 units.
    EXPECT_NEAR(o.engine->Duration() / 1e7, expected, 0.002) << c.file;
    for (const auto& s : o.engine->Streams()) {
        // Only audio streams must carry a readable wave format. For a file without audio the loop
        // therefore checks nothing, and the stream counts above carry the test.
        if (!s.audio)
            continue;
        EXPECT_EQ(s.type->majortype, MEDIATYPE_Audio);
        auto wfx = WaveFormatOf(s.type.Raw());
        ASSERT_TRUE(wfx) << c.file;
        EXPECT_GT(wfx->nChannels, 0);
        EXPECT_GT(wfx->nSamplesPerSec, 0u);
    }
}

// Subtypes are coarser than file formats: MP2 and MP3 files share one, and so do M4A, Ogg and
// FLAC. The expected kind is thus the family of the container, not its extension.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Containers,
    testing::Values(ContainerCase{"tone_cbr.mp3", MEDIASUBTYPE_MPEG1Audio, 1, 0},
                    ContainerCase{"tone_vbr.mp3", MEDIASUBTYPE_MPEG1Audio, 1, 0},
                    ContainerCase{"tone.mp2", MEDIASUBTYPE_MPEG1Audio, 1, 0},
                    ContainerCase{"tone_8000_8_mono.wav", MEDIASUBTYPE_WAVE, 1, 0},
                    ContainerCase{"tone_48000_24_stereo.wav", MEDIASUBTYPE_WAVE, 1, 0},
                    ContainerCase{"mpeg1_mp2.mpg", MEDIASUBTYPE_MPEG1System, 1, 1},
                    ContainerCase{"clip.MPEG", MEDIASUBTYPE_MPEG1System, 1, 1},
                    ContainerCase{"dvd_ac3.vob", MEDIASUBTYPE_MPEG2_PROGRAM, 1, 1},
                    ContainerCase{"avi_pcm.avi", MEDIASUBTYPE_Avi, 1, 1},
                    ContainerCase{"avi_ima.avi", MEDIASUBTYPE_Avi, 1, 1},
                    ContainerCase{"avi_mp3.avi", MEDIASUBTYPE_Avi, 1, 1},
                    ContainerCase{"avi_noaudio.avi", MEDIASUBTYPE_Avi, 0, 1},
                    ContainerCase{"wma2.asf", MEDIASUBTYPE_Asf, 1, 0},
                    ContainerCase{"wmv_wma2.wmv", MEDIASUBTYPE_Asf, 1, 1},
                    ContainerCase{"aac.m4a", MEDIASUBTYPE_Container, 1, 0},
                    ContainerCase{"vorbis.ogg", MEDIASUBTYPE_Container, 1, 0},
                    ContainerCase{"tone.flac", MEDIASUBTYPE_Container, 1, 0}),
    [](const auto& info) { return CaseName(info.param.file, info.index); });

// The audio as coded, copied byte for byte: the same bytes the reference tool's stream copy
// gives (for MPEG program streams this means the private stream headers are gone).
struct CopyCase {
    // rawFormat is the output format asked of the reference tool, and tag is the wave format tag
    // the engine must report for the same audio.
    const char* file;
    const char* rawFormat;
    uint16_t tag;
};

class StreamCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(StreamCopy, PayloadIsByteIdenticalToReferenceCopy) {
    const CopyCase& c = GetParam();
    Opened o(c.file);
    ASSERT_EQ(o.hr, S_OK);
    int audio = FirstAudio(*o.engine);
    ASSERT_GE(audio, 0);
    auto wfx = WaveFormatOf(o.engine->Streams()[audio].type.Raw());
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, c.tag);
    std::vector<uint8_t> ours = DrainStream(*o.engine, audio);
    std::vector<uint8_t> reference = FfmpegCopyAudio(Fixture(c.file), c.rawFormat);
    // An empty reference would mean the tool gave nothing to compare with, so the test stops
    // instead of matching two empty payloads.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
}

// The MP3 row asks for bare packet data, because ffmpeg's mp3 format would put headers of its own
// into the output and the bytes could not match.
INSTANTIATE_TEST_SUITE_P(Fixtures, StreamCopy,
                         testing::Values(CopyCase{"dvd_ac3.vob", "ac3", WAVE_FORMAT_DOLBY_AC3},
                                         CopyCase{"mpeg1_mp2.mpg", "mp2", WAVE_FORMAT_MPEG},
                                         CopyCase{"avi_pcm.avi", "s16le", WAVE_FORMAT_PCM},
                                         CopyCase{"avi_mp3.avi", "data", WAVE_FORMAT_MPEGLAYER3}),
                         [](const auto& info) { return CaseName(info.param.file, info.index); });

TEST(DemuxEngine, AviAudioFormatsKeepTheirBitsPerSample) {
    // The extraction path names its output by this field: ADPCM 4 bits, MP3 0.
    Opened ima("avi_ima.avi"), mp3("avi_mp3.avi");
    ASSERT_EQ(ima.hr, S_OK);
    ASSERT_EQ(mp3.hr, S_OK);
    auto a = WaveFormatOf(ima.engine->Streams()[FirstAudio(*ima.engine)].type.Raw());
    auto b = WaveFormatOf(mp3.engine->Streams()[FirstAudio(*mp3.engine)].type.Raw());
    // Both formats are checked before either is dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(a->wBitsPerSample, 4);
    EXPECT_EQ(b->wBitsPerSample, 0);
}

TEST(DemuxEngine, EstimatedDurationsAreMarkedAndCanBeMeasured) {
    Opened tagged("tone_vbr.mp3"), untagged("tone_vbr_notag.mp3");
    ASSERT_EQ(tagged.hr, S_OK);
    ASSERT_EQ(untagged.hr, S_OK);
    EXPECT_FALSE(tagged.engine->DurationIsEstimated());
    EXPECT_TRUE(untagged.engine->DurationIsEstimated());
    // The file without a tag has only an estimate, so its measured length is held against the
    // duration of the tagged file, to within 1 ms. The measurement works on the byte source while
    // an engine is still open on it.
    EXPECT_NEAR(DemuxEngine::MeasureDuration(&untagged.file) / 1e7, tagged.engine->Duration() / 1e7,
                0.001);
}

// The header walk must give what the demuxer gives, and take only files it can vouch for.
TEST(DemuxEngine, HeaderScanMeasuresCleanMpegAudioAsTheDemuxerDoes) {
    // scanned says whether the header walk should accept the file at all; declining is a correct
    // answer for the rest, not an error.
    struct Case {
        const char* file;
        bool scanned;
    };
    for (Case c :
         {Case{"tone_vbr_notag.mp3", true}, Case{"tone_cbr_notag.mp3", true},
          Case{"tone_22050_mono_notag.mp3", true}, Case{"tagged_notag.mp3", true},
          Case{"damaged_notag.mp3", false}, Case{"tone_cbr.mp3", false}, Case{"tagged.mp3", false},
          Case{"truncated.mp3", false}, Case{"text.mp3", false}, Case{"mpeg1_mp2.mpg", false}}) {
        SCOPED_TRACE(c.file);
        FileByteSource file;
        ASSERT_EQ(file.Open(Fixture(c.file)), S_OK);
        // A negative result means the scan declined the file; zero or more is a duration.
        REFERENCE_TIME scanned = DemuxEngine::ScanMpegAudioDuration(&file);
        EXPECT_EQ(scanned >= 0, c.scanned);
        // This must hold for every row: whether or not the quick scan takes the file, the general
        // measurement has to equal the one made by demuxing, to the unit and without a tolerance.
        EXPECT_EQ(DemuxEngine::MeasureDuration(&file), DemuxEngine::MeasureDurationByDemux(&file));
        if (c.scanned) {
            EXPECT_EQ(scanned, DemuxEngine::MeasureDurationByDemux(&file));
        }
    }
}

TEST(DemuxEngine, SeekMovesAndRewinds) {
    for (const char* name : {"tone_cbr.mp3", "tone_vbr.mp3", "mpeg1_mp2.mpg", "avi_pcm.avi"}) {
        SCOPED_TRACE(name);
        Opened o(name);
        ASSERT_EQ(o.hr, S_OK);
        int audio = FirstAudio(*o.engine);
        for (size_t i = 0; i < o.engine->Streams().size(); ++i)
            o.engine->SetWanted(static_cast<int>(i), static_cast<int>(i) == audio);
        DemuxEngine::Packet p{};
        ASSERT_EQ(o.engine->ReadPacket(&p), S_OK);
        // Copied out because p is reused by the reads below, and the rewind is checked against
        // these bytes.
        std::vector<uint8_t> first(p.data.begin(), p.data.end());
        // The first packet has to start within 0.1 s, which is 1,000,000 units of 100 ns.
        EXPECT_LT(p.start, 1'000'000);

        ASSERT_EQ(o.engine->Seek(2 * kUnitsPerSecond), S_OK);
        ASSERT_EQ(o.engine->ReadPacket(&p), S_OK);
        // A seek to 2 s may land on a packet that starts earlier, but by less than 1 s. On the
        // late side only 1 ms, 10,000 units, is allowed, so accepted starts lie above 10,000,000
        // and up to 20,010,000.
        EXPECT_GT(p.start, 1 * kUnitsPerSecond);
        EXPECT_LE(p.start, 2 * kUnitsPerSecond + 10'000);

        ASSERT_EQ(o.engine->Seek(0), S_OK);
        ASSERT_EQ(o.engine->ReadPacket(&p), S_OK);
        // Going back to 0 must give the very first payload again, with nothing left over from the
        // position at 2 s.
        EXPECT_TRUE(std::vector<uint8_t>(p.data.begin(), p.data.end()) == first);
    }
}

// The file is read ahead of the demuxer; a read that fails still ends the stream with the
// source's own failure, after every packet before it, intact.
TEST(DemuxEngine, AReadFailureMidwayEndsTheStreamWithTheSourcesError) {
    struct FailingSource final : ByteSource {
        FileByteSource file;
        int64_t failFrom = INT64_MAX; // whole while it is opened
        // Clipping the range to the file's size lets a large request near the end be judged by the
        // bytes that exist. With failFrom at 600, a read of 100 bytes at 500 passes, while one of
        // 101 is refused whole, including its sound part.
        HRESULT Read(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) override {
            // The bytes asked for that exist reach into the failing part.
            if (std::min<int64_t>(position + length, file.Size()) > failFrom) {
                *read = 0;
                return E_ACCESSDENIED;
            }
            return file.Read(position, length, buffer, read);
        }
        int64_t Size() override { return file.Size(); }
    } source;
    ASSERT_EQ(source.file.Open(Fixture("avi_pcm.avi")), S_OK);
    std::unique_ptr<DemuxEngine> engine;
    ASSERT_EQ(DemuxEngine::Open(&source, &engine), S_OK);
    const int audio = FirstAudio(*engine);
    for (size_t i = 0; i < engine->Streams().size(); ++i)
        engine->SetWanted(static_cast<int>(i), static_cast<int>(i) == audio);
    // Moved only once the engine is open, so that reading the headers succeeds and the failure
    // strikes during the packets.
    source.failFrom = source.file.Size() * 2 / 3;

    std::vector<uint8_t> read;
    DemuxEngine::Packet p{};
    HRESULT hr;
    while ((hr = engine->ReadPacket(&p)) == S_OK)
        read.insert(read.end(), p.data.begin(), p.data.end());
    // The loop must end with the source's own code; S_FALSE here would pass the failure off as a
    // normal end of the stream.
    EXPECT_EQ(hr, E_ACCESSDENIED);
    const std::vector<uint8_t> whole = FfmpegCopyAudio(Fixture("avi_pcm.avi"), "s16le");
    // Failure begins two thirds into the file, but a read that merely reaches into that part is
    // refused whole. Asking for more than one third leaves room for what is lost that way.
    EXPECT_GT(read.size(), whole.size() / 3);
    // Fatal on purpose: the comparison below walks as many bytes as were read, so the reference
    // has to be the longer one.
    ASSERT_LT(read.size(), whole.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), whole.begin()));
}

// A movie header that claims 2^40 seconds, beyond what 100-ns units hold: the duration
// saturates, and the audio is all there as in the intact file.
TEST(DemuxEngine, AClaimedDurationBeyondTheTimeRangeSaturates) {
    Opened huge("huge_duration.m4a"), intact("aac.m4a");
    ASSERT_EQ(huge.hr, S_OK);
    ASSERT_EQ(intact.hr, S_OK);
    // 2^40 s times 10,000,000 is about 1.1e19, above the largest int64_t of about 9.2e18, so the
    // result must be pinned at that maximum instead of wrapping.
    EXPECT_EQ(huge.engine->Duration(), INT64_MAX);
    const std::vector<uint8_t> payload = DrainStream(*huge.engine, FirstAudio(*huge.engine));
    // Keeps the equality below from passing on two empty payloads.
    EXPECT_GT(payload.size(), 10000u);
    EXPECT_EQ(payload, DrainStream(*intact.engine, FirstAudio(*intact.engine)));
}

TEST(DemuxEngine, UnrecognisedContentFailsToOpen) {
    for (const char* name : {"text.mp3", "empty.mp3", "garbage.wav"}) {
        Opened o(name);
        // The code has to come from judging the content: text.mp3, for one, opens without trouble
        // as a plain file in the FileByteSource test.
        EXPECT_EQ(o.hr, VFW_E_UNKNOWN_FILE_TYPE) << name;
        EXPECT_FALSE(o.engine) << name;
    }
}

TEST(DemuxEngine, DamagedFilesEitherFailOrReadToTheirEnd) {
    // Sound parts are read; nothing loops or crashes.
    for (const char* name : {"truncated.mp3", "truncated.vob", "garbage_body.avi"}) {
        SCOPED_TRACE(name);
        Opened o(name);
        // Refusing a damaged file outright is an accepted outcome, so only those that open are
        // read on.
        if (FAILED(o.hr))
            continue;
        for (size_t i = 0; i < o.engine->Streams().size(); ++i)
            o.engine->SetWanted(static_cast<int>(i), true);
        DemuxEngine::Packet p{};
        HRESULT hr;
        int packets = 0;
        while ((hr = o.engine->ReadPacket(&p)) == S_OK)
            ++packets;
        // Leaving the loop already rules out S_OK; this also rules out any success code other than
        // S_FALSE, the normal end.
        EXPECT_TRUE(hr == S_FALSE || FAILED(hr));
        EXPECT_LT(packets, 100000);
    }
    Opened truncated("truncated.mp3");
    // Unlike in the loop, this file has to open: a cut-off MP3 must still give up the audio before
    // the cut, here more than 2000 bytes.
    ASSERT_EQ(truncated.hr, S_OK);
    EXPECT_GT(DrainStream(*truncated.engine, 0).size(), 2000u);
}

} // namespace
