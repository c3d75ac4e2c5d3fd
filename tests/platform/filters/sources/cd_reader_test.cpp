/*
 * Checks the CD reader against a disc image instead of a drive: an environment variable names the
 * image, a track file is loaded into a reader, and what its output pin delivers is compared with
 * raw audio kept among the fixtures. The variable has to be set before the load, so each test that
 * loads a track creates its ImageDrive first. ReadTrack then runs the loaded reader in a graph of
 * its own and returns the bytes that reached the sink. Failed loads are judged by their result,
 * the missing output pin and the recorded reason.
 */
#include "platform/filters/sources/cd_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "platform/com/error_reason.h"
#include "tests/platform/filters/encoder_test_graph.h"

using namespace encoder_test;

namespace {

// With the variable unset, fixtures are looked for in the current directory.
std::string Fixture(const std::string& name) {
    const char* dir = std::getenv("MINITOLUMI_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

// A file that cannot be opened yields an empty vector, so a missing fixture surfaces in the
// comparison that follows, not here.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the reader at the fixture image for the object's life.
struct ImageDrive {
    // Replaces a value that is already set. The path is not checked here, which lets a test name a
    // device or image that does not exist.
    explicit ImageDrive(const std::string& device = Fixture("cd_image.cue")) {
        ::setenv("MINITOLUMI_CDROM", device.c_str(), 1);
    }
    // Removes the variable altogether; a value set before the object was made does not come back.
    ~ImageDrive() { ::unsetenv("MINITOLUMI_CDROM"); }
};

// Hands back the reader even when the load fails, so that a caller can still look at its pins; the
// outcome travels through hr.
ComPtr<IBaseFilter> LoadTrack(const std::string& cda, HRESULT* hr) {
    auto reader = Create(CLSID_CdReader);
    ComPtr<IFileSourceFilter> source;
    *hr = reader.As(&source);
    if (SUCCEEDED(*hr))
        *hr = source->Load(cda, nullptr);
    return reader;
}

// Plays the loaded reader into a byte sink, from `start` when given.
std::vector<uint8_t> ReadTrack(IBaseFilter* reader, REFERENCE_TIME start = -1) {
    auto graph = MakeGraph();
    auto* sink = new ByteSink();
    auto sinkRef = Hold(sink);
    graph->AddFilter(reader, "WMP CD FILTER");
    graph->AddFilter(sinkRef.Get(), "sink");
    EXPECT_EQ(graph->ConnectDirect(PinOf(reader, PINDIR_OUTPUT).Get(), sink->pin, nullptr), S_OK);
    // The default of -1 means no seek at all, while 0 is an explicit seek to the start. Seeking
    // after the connection but before the run makes the first byte in the sink belong to the new
    // position.
    if (start >= 0) {
        ComPtr<IMediaSeeking> seeking;
        EXPECT_EQ(ComPtr<IBaseFilter>(reader).As(&seeking), S_OK);
        EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
    }
    EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE);
    graph->RemoveFilter(reader);
    graph->RemoveFilter(sinkRef.Get());
    // The returned copy is made while the guard still holds the sink's lock.
    std::lock_guard l(sink->m);
    return sink->data;
}

} // namespace

// The track file layout the reader parses is the one the fixtures write.
TEST(CdReaderTest, TrackFileLayout) {
    // 120 sectors at 75 a second are the 1.6 s that the next test expects of this track.
    const CdaTrackFile track{2, 305419896, 150, 120};
    const std::string bytes = CdaFileBytes(track);
    const std::vector<uint8_t> fixture = ReadAll(Fixture("cd_track2.cda"));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), fixture);
    auto parsed = ParseCdaFile(fixture);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->track, 2);
    EXPECT_EQ(parsed->serial, 305419896u);
    EXPECT_EQ(parsed->startSector, 150u);
    EXPECT_EQ(parsed->sectors, 120u);

    std::vector<uint8_t> damaged = fixture;
    damaged[8] = 'X'; // "CDDA"
    EXPECT_FALSE(ParseCdaFile(damaged));
    // One byte less than the 44 of a whole track file must be refused, even though the bytes
    // present are sound.
    EXPECT_FALSE(ParseCdaFile(std::span(fixture).first(43)));
}

TEST(CdReaderTest, ReadsEachTrackSampleIdentical) {
    ImageDrive drive;
    for (auto [cda, raw, seconds] : {std::tuple{"cd_track1.cda", "cd_track1.raw", 2.0},
                                     std::tuple{"cd_track2.cda", "cd_track2.raw", 1.6}}) {
        SCOPED_TRACE(cda);
        HRESULT hr = E_FAIL;
        auto reader = LoadTrack(Fixture(cda), &hr);
        ASSERT_EQ(hr, S_OK);

        ComPtr<IPin> out = PinOf(reader.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(out);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(out->EnumMediaTypes(types.Put()), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        uint32_t got = 0;
        ASSERT_EQ(types->Next(1, &mt, &got), S_OK);
        auto wfx = WaveFormatOf(*mt);
        // The caller owns the enumerated type; freeing it before the assertion below means a
        // failure there does not leak it.
        DeleteMediaType(mt);
        ASSERT_TRUE(wfx);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_EQ(wfx->nChannels, 2);

        ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(reader.As(&seeking), S_OK);
        REFERENCE_TIME duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        // Durations are in 100 ns units, so 1.6 s must give exactly 16,000,000.
        EXPECT_EQ(duration, REFERENCE_TIME(seconds * kUnitsPerSecond));

        const std::vector<uint8_t> expected = ReadAll(Fixture(raw));
        const std::vector<uint8_t> data = ReadTrack(reader.Get());
        // For the 1.6 s track this is 120 sectors of 2352 bytes, 282,240 in all, so a dropped or
        // repeated sector already shows in the size.
        ASSERT_EQ(data.size(), expected.size());
        EXPECT_TRUE(data == expected) << "audio differs from the image's";
    }
}

TEST(CdReaderTest, SeeksToASector) {
    ImageDrive drive;
    HRESULT hr = E_FAIL;
    auto reader = LoadTrack(Fixture("cd_track1.cda"), &hr);
    ASSERT_EQ(hr, S_OK);
    const std::vector<uint8_t> expected = ReadAll(Fixture("cd_track1.raw"));
    const std::vector<uint8_t> data = ReadTrack(reader.Get(), kUnitsPerSecond);
    // Track 1 lasts 2 s, so a start at 1 s leaves 75 of its 150 sectors: 176,400 bytes, which must
    // be the second half of the raw audio.
    ASSERT_EQ(data.size(), expected.size() / 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin() + expected.size() / 2));
}

TEST(CdReaderTest, LoadFailsCleanlyAndSaysWhy) {
    struct Case {
        const char* what;
        std::string cda;
        std::string device;
        std::string why; // the failure reason's start
    };
    // The first five rows keep a good image and vary the track file; the last two keep a good
    // track file and vary the device.
    const Case cases[] = {
        {"not a track file", Fixture("cd_text.cda"), Fixture("cd_image.cue"),
         Fixture("cd_text.cda") + ": not a CD track file"},
        {"a media file, not a track file", Fixture("tone_44100_16_stereo.wav"),
         Fixture("cd_image.cue"), Fixture("tone_44100_16_stereo.wav") + ": not a CD track file"},
        {"missing file", Fixture("no_such.cda"), Fixture("cd_image.cue"),
         "open " + Fixture("no_such.cda") + ": not a readable file"},
        {"track not on the disc", Fixture("cd_track9.cda"), Fixture("cd_image.cue"),
         "the disc has no audio track 9"},
        {"track starts elsewhere (another disc)", Fixture("cd_wrongstart.cda"),
         Fixture("cd_image.cue"), "track 2 of the disc is not the one "},
        {"no disc answers", Fixture("cd_track1.cda"), "/nonexistent/cdrom",
         "/nonexistent/cdrom: No such file or directory"},
        {"image missing", Fixture("cd_track1.cda"), Fixture("no_such.cue"),
         Fixture("no_such.cue") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDrive drive(c.device);
        HRESULT hr = S_OK;
        auto reader = LoadTrack(c.cda, &hr);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(PinOf(reader.Get(), PINDIR_OUTPUT)) << "no output after a failed load";
        // Only the start is compared, so details after it may differ. A reason shorter than the
        // expected text still fails, because substr then returns less than that text.
        EXPECT_EQ(TakeErrorReason().substr(0, c.why.size()), c.why);
    }
}
