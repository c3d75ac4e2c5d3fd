// The four builders on the real framework, system filters and tolumi1, with the fixtures: each
// graph runs to EC_COMPLETE, is stopped as the driver's teardown stops it, and its output is read
// back by ffprobe or compared with the ffmpeg command line's own stream copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "pipeline/batch_state.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/output_naming.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/encoders/mp3_chunk_encoder.h"
#include "platform/filters/system_filters.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"
#include "temp_folder.h"
#include "tests/platform/temp_registry.h"
#include "tests/support/shell.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // so an unset variable becomes "".
    return v ? v : "";
}

// "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n" for the first audio stream.
std::string Probe(const std::string& file) {
    // The path is put between single quotes for the shell, so it must not contain one itself. The
    // other command helpers below have the same condition.
    return Shell("ffprobe -v error -select_streams a:0 -show_entries "
                 "stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                 file + "'");
}

// A file that cannot be opened gives an empty string, not an error; callers that compare two files
// check that the reference is not empty.
std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Box {
    std::string text, caption;
    bool operator==(const Box&) const = default;
};
// Batch state, message box handler and output places are global to the process, so SetUp and
// TearDown install and clear them around each test. The usual course is Fixture, then a builder,
// then Complete, and only then a look at the output file.
class ConversionsMediaTest : public ::testing::Test {
protected:
    // Done once for the suite. The tolumi1 filters are not included: a test that needs them calls
    // RegisterTolumi1 itself, and FailuresOnRealFiles relies on their absence.
    static void SetUpTestSuite() { InstallSystemFilters(); }

    void SetUp() override {
        SetOutputPlaces({[](std::string_view) { return false; }, [this] { return work.Path(); }});
        // Answers IDOK at once so that no test waits for a user. The views are copied into strings
        // because the caller's text need not outlive the call.
        SetMessageBoxHandler([this](HWND, std::string_view text, std::string_view caption, UINT) {
            boxes.push_back({std::string(text), std::string(caption)});
            return IDOK;
        });
    }
    void TearDown() override {
        // Comes first because a test that stopped at a failed ASSERT may have left its graph
        // running, and that graph still uses the work folder.
        Teardown();
        SetMessageBoxHandler({});
        SetOutputPlaces({});
        BatchState& b = GetBatchState();
        // Targets left over here would change what the next test's builder produces.
        b.targetRate = b.targetBytesPerSec = 0;
        b.targetBits = b.targetChannels = 0;
    }

    void RegisterTolumi1() {
        std::string bin = Env("MINITOLUMI_BIN");
        // ASSERT returns from this helper only, not from the test that called it; the test goes on
        // and fails later at its builder.
        ASSERT_EQ(std::system(("'" + bin + "/regsvr' '" + bin + "/tolumi1.ax' >/dev/null").c_str()),
                  0);
    }

    // A copy of a fixture in the work folder, so outputs land beside it.
    std::string Fixture(const std::string& name, const std::string& as = "") {
        // copy_file throws when the target exists, so a test that uses one fixture twice passes a
        // different name in `as`. The folder path is joined without a separator and must therefore
        // end in one.
        std::string target = work.Path() + (as.empty() ? name : as);
        std::filesystem::copy_file(Env("MINITOLUMI_FIXTURES") + "/" + name, target);
        return target;
    }

    // Waits for the graph's completion with a deadline, then stops and releases it as the
    // driver's teardown does.
    void Complete() {
        BatchState& b = GetBatchState();
        // Needs a graph from a builder that succeeded. A second call fails here, because Teardown
        // has already cleared the events.
        ASSERT_TRUE(b.events);
        int32_t code = 0;
        // The wait is limited to 30000 milliseconds. The two checks are EXPECT rather than ASSERT
        // so that a graph that timed out or failed is still stopped and released below.
        EXPECT_EQ(b.events->WaitForCompletion(30000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        Teardown();
    }

    // Both Complete and TearDown call this, so it must accept a state that is already cleared: the
    // handle is compared with its empty value and control is tested for null.
    static void Teardown() {
        BatchState& b = GetBatchState();
        if (b.outputWatch != INVALID_HANDLE_VALUE)
            CloseHandle(b.outputWatch);
        b.outputWatch = INVALID_HANDLE_VALUE;
        // Stop comes while the graph is still referenced, and the tests read the output file only
        // afterwards, when no filter is still writing to it.
        if (b.control)
            b.control->Stop();
        b.seeking = nullptr;
        b.control = nullptr;
        b.events = nullptr;
        b.graph = nullptr;
    }

    std::string Output() { return work.Path() + GetBatchState().outputName; }

    TempRegistry registry;
    TempFolder work;
    std::vector<Box> boxes;
};

TEST_F(ConversionsMediaTest, WavKeepsTheDecodedFormatOrConvertsToTheTarget) {
    RegisterTolumi1();
    // A target rate of 0 keeps the decoded format, as the first case shows. The third expects
    // pcm_u8 because 8-bit samples in a WAV file are unsigned.
    struct Case {
        const char* fixture;
        int32_t rate;
        uint16_t bits, channels;
        const char* probe;
    } cases[] = {
        {"tone_cbr.mp3", 0, 0, 0, "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n"},
        {"tone_44100_16_stereo.wav", 22050, 16, 1,
         "codec_name=pcm_s16le\nsample_rate=22050\nchannels=1\n"},
        {"tone_44100_16_stereo.wav", 11025, 8, 1,
         "codec_name=pcm_u8\nsample_rate=11025\nchannels=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.rate));
        BatchState& b = GetBatchState();
        b.targetRate = c.rate;
        b.targetBits = c.bits;
        b.targetChannels = c.channels;
        // The same WAV fixture serves two cases. The rate in front gives
        // 22050_tone_44100_16_stereo.wav and 11025_tone_44100_16_stereo.wav, so neither the copies
        // nor the outputs collide.
        std::string source = Fixture(c.fixture, std::to_string(c.rate) + "_" + c.fixture);
        ASSERT_TRUE(BuildWavGraph(source));
        EXPECT_TRUE(boxes.empty());
        const int64_t expected = b.expectedBytes;
        EXPECT_GT(expected, 0);
        std::string output = Output();
        Complete();
        EXPECT_EQ(Probe(output), c.probe);
        // The data chunk is about what was expected: duration times the byte rate.
        int64_t size = static_cast<int64_t>(std::filesystem::file_size(output));
        // The fixed 4096 bytes make room for the header and for small files, the 5 percent for an
        // inexact duration. With 100000 bytes expected, the size may be off by 9096.
        EXPECT_NEAR(static_cast<double>(size), static_cast<double>(expected),
                    expected * 0.05 + 4096);
    }
}

// The payload of a RIFF file's "data" chunk, or empty.
std::string DataChunk(const std::string& riff) {
    // Starts at 12, behind "RIFF", the size and "WAVE". Each chunk has an 8-byte head, and the
    // loop ends when fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= riff.size();) {
        // char may be signed, so each byte goes through uint8_t first; otherwise 0x80 and above
        // would smear ones over the higher bits. The last byte is widened to uint32_t so that
        // shifting by 24 cannot overflow an int.
        uint32_t size = static_cast<uint8_t>(riff[at + 4]) |
                        static_cast<uint8_t>(riff[at + 5]) << 8 |
                        static_cast<uint8_t>(riff[at + 6]) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(riff[at + 7])) << 24;
        if (riff.compare(at, 4, "data") == 0)
            return riff.substr(at + 8, size);
        // RIFF pads a chunk of odd length with one byte that its size does not count: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// 16-bit little-endian samples of a byte string.
std::vector<int16_t> Samples(const std::string& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
}

// The first audio stream as ffmpeg's command line decodes it, 16-bit interleaved, with any
// further output options.
std::string FfmpegPcm(const std::string& file, const std::string& options = "") {
    // Raw s16le has no header, so the length of the result divides straight into samples. Rate and
    // channels stay those of the source unless the options change them. -nostdin keeps ffmpeg from
    // reading the test's own input.
    return Shell("ffmpeg -v error -nostdin -i '" + file + "' -map 0:a:0 " + options +
                 " -f s16le -");
}

// What the container says is priming or padding never reaches the output: the WAV holds exactly
// the frames ffmpeg decodes, aligned at the first one.
TEST_F(ConversionsMediaTest, WavKeepsExactlyTheSourcesSamples) {
    RegisterTolumi1();
    // lossless decides the tolerance below: FLAC and PCM must match bit for bit, while a decoded
    // lossy sample may differ by one step of rounding.
    struct Case {
        const char* fixture;
        bool lossless;
    } cases[] = {
        {"tone_cbr.mp3", false},
        {"tone_vbr.mp3", false},
        {"tone_vbr_notag.mp3", false},
        {"tone_22050_mono.mp3", false},
        {"aac.m4a", false},
        {"vorbis.ogg", false},
        {"opus.ogg", false},
        {"opus.mka", false},
        {"eac3.mka", false},
        {"wma2.wma", false},
        {"dvd_ac3.vob", false},
        {"mpeg1_mp2.mpg", false},
        {"avi_mp3.avi", false},
        {"tone.flac", true},
        {"avi_pcm.avi", true},
    };
    BatchState& b = GetBatchState();
    // With rate 0 the builder keeps the decoded rate and channels, which is what FfmpegPcm gives
    // for the source, so samples can be compared by index.
    b.targetRate = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string source = Fixture(c.fixture);
        ASSERT_TRUE(BuildWavGraph(source));
        std::string output = Output();
        Complete();
        std::vector<int16_t> ours = Samples(DataChunk(Bytes(output)));
        std::vector<int16_t> reference = Samples(FfmpegPcm(source));
        ASSERT_FALSE(reference.empty());
        // A wrong count is reported without stopping, since the comparison below uses the shorter
        // of the two lengths and helps to tell a shift from a missing end.
        EXPECT_EQ(ours.size(), reference.size()) << "samples, all channels";
        // 4096 stereo frames (or twice as many mono ones): the start is where priming shows.
        size_t n = std::min({ours.size(), reference.size(), size_t{8192}});
        // Both samples are promoted to int before the subtraction, so even 32767 against -32768
        // gives 65535 without wrapping.
        int worst = 0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(ours[i] - reference[i]));
        EXPECT_LE(worst, c.lossless ? 0 : 1) << "largest difference in the first frames";
    }
    EXPECT_TRUE(boxes.empty());
}

// "音質そのまま" keeps the source's own samples and speakers: float stays float and more than two
// channels or 16 bits keep the extensible form with the source's channel mask (none where it has
// none), whatever form the source's writer chose; 16-bit stereo keeps the plain 46-byte header.
// ffprobe and sox read each back as the source.
TEST_F(ConversionsMediaTest, WavKeepsTheSourcesSampleFormatAndSpeakers) {
    RegisterTolumi1();
    GetBatchState().targetRate = 0;
    struct Case {
        const char* fixture; // and who wrote it
        const char* probe;   // codec, channels and layout of source and output alike
        bool extensible;
    } cases[] = {
        {"float.wav", "pcm_f32le,2,stereo\n", true},                  // ffmpeg, extensible
        {"float_sox.wav", "pcm_f32le,2,unknown\n", true},             // sox, plain with fact
        {"six_float_gst.wav", "pcm_f32le,6,unknown\n", true},         // GStreamer, no mask
        {"six_side24.wav", "pcm_s24le,6,5.1(side)\n", true},          // ffmpeg, 0x60F
        {"tone_24.flac", "flac,2,stereo\n", true},                    // decoded 24-bit FLAC
        {"tone_44100_16_stereo.wav", "pcm_s16le,2,unknown\n", false}, // sox, plain
    };
    auto probe = [](const std::string& file) {
        return Shell("ffprobe -v error -select_streams a:0 -show_entries "
                     "stream=codec_name,channels,channel_layout -of csv=p=0 '" +
                     file + "'");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string source = Fixture(c.fixture);
        ASSERT_EQ(probe(source), c.probe) << "the fixture is as the table says";
        ASSERT_TRUE(BuildWavGraph(source));
        const std::string output = Output();
        Complete();
        std::string want = c.probe;
        if (want.rfind("flac,", 0) == 0)
            want.replace(0, 4, "pcm_s24le");
        EXPECT_EQ(probe(output), want);
        const std::string bytes = Bytes(output);
        ASSERT_GT(bytes.size(), 46u);
        EXPECT_EQ(uint8_t(bytes[20]) | uint8_t(bytes[21]) << 8, c.extensible ? 0xFFFE : 1);
        EXPECT_EQ(bytes.substr(c.extensible ? 60 : 38, 4), "data") << "no other chunk";
        // The same samples, as floats, in the same channel order.
        const auto samples = [](const std::string& f) {
            return Shell("ffmpeg -v error -nostdin -i '" + f + "' -map 0:a:0 -f f32le -");
        };
        EXPECT_TRUE(samples(output) == samples(source)) << "the samples differ";
        const auto sox = [](const std::string& f) {
            return Shell("soxi -e -c '" + f + "' 2>/dev/null");
        };
        EXPECT_EQ(sox(output), sox(source));
    }
    EXPECT_TRUE(boxes.empty());
}

// FLAC frames of 32768 samples (about 90 KiB of noise each) are larger than a splitter's usual
// buffer; each must still reach the decoder whole.
TEST_F(ConversionsMediaTest, WavOfLargeFlacFramesHoldsEverySample) {
    RegisterTolumi1();
    GetBatchState().targetRate = 0;
    std::string source = Fixture("v_flac.mkv");
    ASSERT_TRUE(BuildWavGraph(source));
    std::string output = Output();
    Complete();
    std::string reference =
        Shell("ffmpeg -v error -nostdin -i '" + source + "' -map 0:a:0 -f s24le -");
    // Three seconds of 44100 Hz stereo at 3 bytes a sample are 793800 bytes, so at least 789705
    // are required. A reference cut short by a failed ffmpeg run would otherwise weaken the
    // comparison.
    ASSERT_GT(reference.size(), 3u * 44100 * 2 * 3 - 4096);
    // Compared as a bool because EXPECT_EQ would print hundreds of kilobytes of binary data on
    // failure. The comparisons of whole streams below do the same.
    EXPECT_TRUE(DataChunk(Bytes(output)) == reference);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConversionsMediaTest, Mp3InRiffAndPlainForm) {
    RegisterTolumi1();
    std::string plain, riff;
    for (bool asRiff : {true, false}) {
        SCOPED_TRACE(asRiff ? "RIFF" : "plain");
        BatchState& b = GetBatchState();
        b.targetRate = 44100; // the entry 128Kbps 44100Hz ステレオ
        // Bytes per second, not bits: 128000 / 8 = 16000.
        b.targetBytesPerSec = 16000;
        b.targetBits = 16;
        b.targetChannels = 2;
        // Different source names keep the two outputs apart, riff.mp3 and plain.mp3.
        std::string source = Fixture("tone_44100_16_stereo.wav", asRiff ? "riff.wav" : "plain.wav");
        ASSERT_TRUE(BuildMp3Graph(source, asRiff));
        EXPECT_TRUE(boxes.empty());
        // Multiplying before dividing keeps parts of a second: 2.5 seconds give 40000 bytes, where
        // dividing first would give 32000.
        EXPECT_EQ(b.expectedBytes, 16000 * b.duration / kUnitsPerSecond);
        std::string output = Output();
        EXPECT_EQ(FileNamePart(output), asRiff ? "riff.mp3" : "plain.mp3");
        Complete();
        EXPECT_EQ(Probe(output), "codec_name=mp3\nsample_rate=44100\nchannels=2\n");
        (asRiff ? riff : plain) = Bytes(output);
    }
    EXPECT_EQ(riff.substr(0, 4), "RIFF");
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(plain[0]), 0xFF) << "a plain stream starts with a frame";
    // An MPEG audio frame begins with 11 set bits: the whole first byte and the top three bits of
    // the second, which the mask 0xE0 picks out. A second byte of 0xFB passes, 0x1B does not.
    EXPECT_EQ(static_cast<uint8_t>(plain[1]) & 0xE0, 0xE0);
    // The plain form's first frame is the information frame; the RIFF form's data chunk holds
    // the same audio frames without it.
    std::string data = DataChunk(riff);
    // Must hold before the subtraction below, which is unsigned and would wrap to a huge length.
    ASSERT_GT(plain.size(), data.size());
    // Whatever the plain file has in front of the shared frames. If the frames really are the
    // same, this is the information frame and nothing else, which the searches for its tags
    // confirm.
    std::string info = plain.substr(0, plain.size() - data.size());
    EXPECT_TRUE(plain.substr(info.size()) == data) << "the data chunk holds the encoder's frames";
    EXPECT_NE(info.find("Info"), std::string::npos);
    EXPECT_NE(info.find("LAME"), std::string::npos);
    // A data chunk that also began with an information frame would count a frame that is no audio.
    EXPECT_EQ(data.find("Info"), std::string::npos);
}

// The plain form's information frame tells decoders the encoder's delay and padding: ffmpeg
// gives back exactly the frames that went in, at the entry's rate.
TEST_F(ConversionsMediaTest, PlainMp3DecodesToTheSourcesFrames) {
    RegisterTolumi1();
    struct Case {
        const char* fixture;
        int32_t rate, bytesPerSec;
        uint16_t channels;
    } cases[] = {
        {"tone_44100_16_stereo.wav", 44100, 16000, 2}, // 128Kbps 44100Hz ステレオ
        {"tone_48000_24_stereo.wav", 48000, 16000, 2}, // 128Kbps 48000Hz ステレオ
        {"tone_44100_16_stereo.wav", 22050, 8000, 1},  // 64Kbps 22050Hz モノラル
        {"aac.m4a", 44100, 16000, 2},                  // priming dropped before the encoder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.rate));
        // All four targets are set in every case, because the state still holds the values of the
        // case before.
        BatchState& b = GetBatchState();
        b.targetRate = c.rate;
        b.targetBytesPerSec = c.bytesPerSec;
        b.targetBits = 16;
        b.targetChannels = c.channels;
        std::string source = Fixture(c.fixture, std::to_string(c.rate) + "_" + c.fixture);
        ASSERT_TRUE(BuildMp3Graph(source, false));
        std::string output = Output();
        Complete();
        // nk=1 leaves out the key, so the output is a bare number that stoul can read below.
        const std::string rate = Shell("ffprobe -v error -select_streams a:0 -show_entries "
                                       "stream=sample_rate -of default=nw=1:nk=1 '" +
                                       source + "'");
        // Mixing down to one channel makes a frame exactly 2 bytes, so this counts frames whatever
        // the source's channel count is.
        const size_t sourceFrames = FfmpegPcm(source, "-ac 1").size() / 2;
        ASSERT_GT(sourceFrames, 0u);
        // The product comes first, so only the final result is rounded down: 132300 frames at
        // 44100 Hz become 132300 * 22050 / 44100 = 66150 at 22050 Hz.
        const size_t expected = sourceFrames * size_t(c.rate) / std::stoul(rate);
        // The output keeps its own channels here, so a frame is 4 bytes in stereo and 2 in mono.
        EXPECT_EQ(FfmpegPcm(output).size() / (2 * c.channels), expected);
    }
    EXPECT_TRUE(boxes.empty());
}

// A stream joined from chunks (short chunks, so seams are many): the RIFF form's data chunk holds
// the frames that follow the plain form's information frame, ffmpeg decodes both without a word,
// the plain form to exactly the source's frames, and both are as long as the one-instance
// encoding. The chunks follow from the stream: one thread and four write the same bytes.
TEST_F(ConversionsMediaTest, Mp3JoinedFromChunksInRiffAndPlainForm) {
    RegisterTolumi1();
    BatchState& b = GetBatchState();
    b.targetRate = 44100; // the entry 128Kbps 44100Hz ステレオ
    b.targetBytesPerSec = 16000;
    b.targetBits = 16;
    b.targetChannels = 2;
    const std::string source = work.Path() + "long.wav";
    const size_t sourceFrames = 8 * 44100;
    ASSERT_EQ(std::system(("sox -n -r 44100 -b 16 -c 2 '" + source +
                           "' synth 8 sine 440 sine 660 pinknoise gain -6")
                              .c_str()),
              0);
    struct Encoded {
        std::string bytes, warnings;
        size_t decodedFrames = 0;
    };
    enum Run { kOneInstance, kChunksOnOne, kChunksOnFour };
    const Mp3ChunkTuning tunings[] = {{1, 0, int64_t(1) << 40}, {1, 49, 49}, {4, 49, 49}};
    std::map<std::pair<Run, bool>, Encoded> outputs; // by run, RIFF form
    for (Run run : {kOneInstance, kChunksOnOne, kChunksOnFour})
        for (bool asRiff : {true, false}) {
            SCOPED_TRACE(std::to_string(run) + (asRiff ? ", RIFF" : ", plain"));
            SetMp3ChunkTuning(tunings[run]);
            ASSERT_TRUE(BuildMp3Graph(source, asRiff));
            const std::string output = Output();
            Complete();
            Encoded& o = outputs[{run, asRiff}];
            o.bytes = Bytes(output);
            o.warnings = Shell("ffmpeg -v error -nostdin -i '" + output + "' -f null - 2>&1");
            o.decodedFrames = FfmpegPcm(output).size() / 4;
            std::filesystem::remove(output);
        }
    SetMp3ChunkTuning({});
    EXPECT_TRUE(boxes.empty());
    for (auto& [key, o] : outputs)
        EXPECT_EQ(o.warnings, "") << "run " << key.first << ", RIFF " << key.second;

    const Encoded &oneRiff = outputs[{kOneInstance, true}],
                  &onePlain = outputs[{kOneInstance, false}];
    const Encoded &joinedRiff = outputs[{kChunksOnFour, true}],
                  &joinedPlain = outputs[{kChunksOnFour, false}];
    const Encoded &serialRiff = outputs[{kChunksOnOne, true}],
                  &serialPlain = outputs[{kChunksOnOne, false}];
    EXPECT_TRUE(serialRiff.bytes == joinedRiff.bytes) << "RIFF, 1 and 4 threads";
    EXPECT_TRUE(serialPlain.bytes == joinedPlain.bytes) << "plain, 1 and 4 threads";
    const std::string joinedData = DataChunk(joinedRiff.bytes), oneData = DataChunk(oneRiff.bytes);
    ASSERT_GT(joinedPlain.bytes.size(), joinedData.size());
    const std::string info =
        joinedPlain.bytes.substr(0, joinedPlain.bytes.size() - joinedData.size());
    EXPECT_NE(info.find("Info"), std::string::npos);
    EXPECT_TRUE(joinedPlain.bytes.substr(info.size()) == joinedData)
        << "the data chunk holds the plain form's frames";
    EXPECT_NE(joinedData, oneData) << "the stream was joined from chunks";
    EXPECT_EQ(joinedData.size(), oneData.size());
    EXPECT_EQ(joinedPlain.bytes.size(), onePlain.bytes.size());
    EXPECT_EQ(joinedPlain.decodedFrames, sourceFrames) << "gapless: the source's length";
    EXPECT_EQ(onePlain.decodedFrames, sourceFrames);
    EXPECT_EQ(joinedRiff.decodedFrames, oneRiff.decodedFrames);
}

// The tags ffprobe reads from a file, one "key=value" line each, in a fixed order.
std::string Tags(const std::string& file) {
    return Shell("ffprobe -v error -show_entries format_tags=title,artist,album,album_artist,"
                 "track,disc,date,WM/Year,genre,comment -of default=nw=1 '" +
                 file + "' | sort");
}

// The tags as a WMA holds them: the year as WM/Year, the track number without its total.
std::string AsfTags(std::string tags) {
    for (size_t at = 0; (at = tags.find("TAG:date=", at)) != std::string::npos;)
        tags.replace(at, 9, "TAG:WM/Year=");
    if (size_t at = tags.find("TAG:track="); at != std::string::npos) {
        const size_t end = tags.find('\n', at);
        const size_t slash = tags.find('/', at);
        if (slash < end)
            tags.erase(slash, end - slash);
    }
    return Shell("printf '%s' '" + tags + "' | sort");
}

// The attached picture's bytes, or "".
std::string Cover(const std::string& file) {
    // ffmpeg presents an attached picture as a video stream, and -c copy passes its bytes on
    // without encoding them again. When there is no such stream ffmpeg fails, its message is
    // discarded and the result is "".
    return Shell("ffmpeg -v error -nostdin -i '" + file +
                 "' -map 0:v:0 -c copy -f image2pipe - 2>/dev/null");
}

// The source's tags and cover reach the plain MP3 (ID3v2) and the WMA; a source without tags
// gives files without a tag block; the RIFF form stays as the WAV writer lays it out.
TEST_F(ConversionsMediaTest, TagsGoFromTheSourceToTheMp3AndTheWma) {
    RegisterTolumi1();
    BatchState& b = GetBatchState();
    b.targetRate = 44100;
    b.targetBytesPerSec = 16000;
    b.targetBits = 16;
    b.targetChannels = 2;
    for (const char* fixture : {"tagged.flac", "tagged.mp3", "tone.flac"}) {
        SCOPED_TRACE(fixture);
        const std::string name(fixture);
        std::string source = Fixture(fixture, name.substr(name.find('.') + 1) + "_" + name);
        const std::string tags = Tags(source);
        const std::string cover = Cover(source);
        const bool tagged = name.rfind("tagged", 0) == 0;
        ASSERT_EQ(tags.empty(), !tagged) << "the fixture is as its name says";
        ASSERT_EQ(cover.empty(), !tagged);

        ASSERT_TRUE(BuildMp3Graph(source, false));
        std::string mp3 = Output();
        Complete();
        EXPECT_EQ(Tags(mp3), tags);
        EXPECT_TRUE(Cover(mp3) == cover) << "the same picture";
        EXPECT_EQ(Bytes(mp3).substr(0, 3) == "ID3", tagged) << "no tag block without tags";
        if (tagged) // where other readers look for the comment (COMM)
            EXPECT_EQ(Shell("mediainfo --Inform='General;%Comment%' '" + mp3 + "'"), "テスト用\n");

        ASSERT_TRUE(BuildWmaGraph(source, 15));
        std::string wma = Output();
        Complete();
        EXPECT_EQ(Tags(wma), AsfTags(tags));
        EXPECT_TRUE(Cover(wma) == cover) << "the same picture";
        if (tagged) {
            // What other readers take from the file: the year and the track number.
            EXPECT_EQ(Shell("exiftool -s -s -s -Year -TrackNumber '" + wma + "'"), "2024\n3\n");
            EXPECT_EQ(Shell("mediainfo --Inform='General;%Recorded_Date%|%Track/Position%' '" +
                            wma + "'"),
                      "2024|3\n");
            const std::string gst = Shell("gst-discoverer-1.0 -v '" + wma + "'");
            EXPECT_NE(gst.find("datetime: 2024"), std::string::npos) << gst;
            EXPECT_NE(gst.find("track number: 3\n"), std::string::npos) << gst;
        }
        // The content description object ({75B22633-668E-11CF-A6D9-00AA0062CE6C}).
        const std::string description(
            "\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
        EXPECT_EQ(Bytes(wma).find(description) != std::string::npos, tagged);

        ASSERT_TRUE(BuildMp3Graph(source, true));
        std::string riffFile = Output();
        Complete();
        std::string riff = Bytes(riffFile);
        EXPECT_EQ(riff.substr(0, 4), "RIFF");
        EXPECT_EQ(riff.find("ID3"), std::string::npos) << "the RIFF form carries no tags";
    }
    EXPECT_TRUE(boxes.empty());
}

// Little-endian unsigned of `bytes` bytes at `at` of `data`.
uint64_t Le(const std::string& data, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(data.at(at + i));
    return v;
}

// The records of a metadata library inside the header extension, as name (UTF-16LE bytes) to
// value; the header's top-level objects must fill it exactly.
std::map<std::string, std::string> LibraryRecords(const std::string& asf) {
    const std::string extension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65",
                                16);
    const std::string library("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54",
                              16);
    std::map<std::string, std::string> records;
    // The header starts with a 16-byte GUID, its total size in 8 bytes and the object count in 4.
    // Two more bytes follow, which puts the first object at 30.
    const size_t headerEnd = Le(asf, 16, 8), objects = Le(asf, 24, 4);
    size_t at = 30;
    for (size_t i = 0; i < objects; ++i) {
        // An object's size includes its own 24 bytes of GUID and size field, so adding it to `at`
        // lands on the next object.
        const size_t size = Le(asf, at + 16, 8);
        if (asf.compare(at, 16, extension) == 0) {
            // The extension's nested objects begin 46 bytes in, after a 4-byte length at offset 42
            // that counts those objects alone. An extension of 146 bytes must state 100.
            EXPECT_EQ(Le(asf, at + 42, 4), size - 46) << "the extension's data size";
            for (size_t sub = at + 46; sub < at + size; sub += Le(asf, sub + 16, 8)) {
                if (asf.compare(sub, 16, library) != 0)
                    continue;
                // 24 bytes of object head and a 2-byte record count come before the first record.
                size_t r = sub + 26;
                for (uint64_t n = Le(asf, sub + 24, 2); n > 0; --n) {
                    // A record has 12 fixed bytes, with the name length at 4, the value type at 6
                    // and the value length at 8; then come the name and the value. A 22-byte name
                    // with a 100-byte value moves r on by 134.
                    const size_t nameBytes = Le(asf, r + 4, 2), valueBytes = Le(asf, r + 8, 4);
                    EXPECT_EQ(Le(asf, r + 6, 2), 1u) << "a byte array";
                    records[asf.substr(r + 12, nameBytes)] =
                        asf.substr(r + 12 + nameBytes, valueBytes);
                    r += 12 + nameBytes + valueBytes;
                }
                // The records must end exactly where the library does, neither short of its stated
                // size nor past it.
                EXPECT_EQ(r, sub + Le(asf, sub + 16, 8)) << "the library's size";
            }
        }
        at += size;
    }
    EXPECT_EQ(at, headerEnd) << "the objects fill the header";
    return records;
}

// A cover too large for the content description goes whole into the metadata library; the
// header keeps its size, the tags and the audio stay readable, and no placeholder is left.
TEST_F(ConversionsMediaTest, ALargeCoverGoesIntoTheWmaMetadataLibrary) {
    RegisterTolumi1();
    std::string source = Fixture("tagged_big_cover.flac", "big_cover.flac");
    const std::string cover = Cover(source);
    ASSERT_GT(cover.size(), 0xFFFFu) << "the fixture's cover does not fit one attribute";
    ASSERT_TRUE(BuildWmaGraph(source, 15));
    std::string wma = Output();
    Complete();
    EXPECT_EQ(Tags(wma), AsfTags(Tags(source)));
    EXPECT_EQ(Shell("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + wma +
                    "' | grep -c WM/Picture"),
              "0\n");
    EXPECT_FALSE(FfmpegPcm(wma, "-ac 1").empty());
    const std::string asf = Bytes(wma);
    const std::string name("W\0M\0/\0P\0i\0c\0t\0u\0r\0e\0\0\0", 22);
    const auto records = LibraryRecords(asf);
    ASSERT_EQ(records.count(name), 1u);
    const std::string& value = records.at(name);
    ASSERT_GT(value.size(), cover.size());
    EXPECT_EQ(value[0], '\x03') << "the front cover";
    EXPECT_EQ(Le(value, 1, 4), cover.size());
    EXPECT_TRUE(value.substr(value.size() - cover.size()) == cover) << "the same picture";
    std::string placeholderText;
    for (int i = 0; i < 32; ++i)
        placeholderText += std::string("x\0", 2);
    EXPECT_EQ(asf.find(placeholderText), std::string::npos) << "no placeholder text";
}

TEST_F(ConversionsMediaTest, WmaAtAProfile) {
    std::string source = Fixture("tone_44100_16_stereo.wav", "song.wav");
    ASSERT_TRUE(BuildWmaGraph(source, 15));
    EXPECT_TRUE(boxes.empty());
    BatchState& b = GetBatchState();
    ASSERT_TRUE(b.seeking);
    const REFERENCE_TIME duration = b.duration;
    EXPECT_GT(duration, 0);
    int32_t code = 0;
    EXPECT_EQ(b.events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    REFERENCE_TIME position = 0;
    EXPECT_EQ(b.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(duration), 0.1 * kUnitsPerSecond)
        << "the writer's position is the progress";
    std::string output = Output();
    EXPECT_EQ(FileNamePart(output), "song.wma");
    Teardown();
    EXPECT_EQ(Shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels "
                    "-of default=nw=1 '" +
                    output + "'"),
              "codec_name=wmav2\nchannels=2\n");
    // The encoder works in frames of 2048: the file decodes to all of the source, in whole
    // frames and the one that completes the last.
    const size_t frames = FfmpegPcm(output, "-ac 1").size() / 2;
    const size_t sourceFrames = FfmpegPcm(source, "-ac 1").size() / 2;
    EXPECT_GE(frames, sourceFrames);
    EXPECT_LE(frames, sourceFrames + 2 * 2048);
}

TEST_F(ConversionsMediaTest, ExtractionCopiesTheStreamAsItIs) {
    RegisterTolumi1();
    struct Case {
        const char* fixture;
        const char* output;
        const char* referenceFormat; // ffmpeg's muxer for a byte comparison, or null
        const char* probe;
    } cases[] = {
        {"mpeg1_mp2.mpg", "mpeg1_mp2.mp2", "mp2", nullptr},
        {"clip.MPEG", "clip.mp2", "mp2", nullptr},
        {"dvd_ac3.vob", "dvd_ac3.ac3", "ac3", nullptr},
        {"avi_pcm.avi", "avi_pcm.wav", nullptr,
         "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n"},
        {"avi_mp3.avi", "avi_mp3.mp3", nullptr, "codec_name=mp3\nsample_rate=44100\nchannels=2\n"},
        // GStreamer's avimux gives MP3 16 bits a sample: the tag names it.
        {"g_mp3.avi", "g_mp3.mp3", nullptr, "codec_name=mp3\nsample_rate=44100\nchannels=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string source = Fixture(c.fixture);
        ASSERT_TRUE(BuildExtractGraph(source));
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(GetBatchState().outputName, c.output);
        EXPECT_GT(GetBatchState().duration, 0);
        Complete();
        std::string output = work.Path() + c.output;
        if (c.referenceFormat) {
            std::string reference = work.Path() + "reference." + c.referenceFormat;
            Shell("ffmpeg -v error -y -i '" + source + "' -map 0:a:0 -c copy -f " +
                  c.referenceFormat + " '" + reference + "'");
            std::string expected = Bytes(reference);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(Bytes(output) == expected) << "not byte-identical to ffmpeg -c copy";
        } else {
            EXPECT_EQ(Bytes(output).substr(0, 4), "RIFF");
            EXPECT_EQ(Probe(output), c.probe);
        }
    }
}

TEST_F(ConversionsMediaTest, VideoExtractionExpectsTheStreamsBytesWhereTheContainerKnowsThem) {
    RegisterTolumi1();
    struct Case {
        const char* fixture;
        bool known; // the container gives the stream's byte rate
    } cases[] = {
        {"v_aac.mp4", true}, {"v_ac3.ts", true},    {"v_mp3.mp4", true},
        {"v_pcm.mkv", true}, {"v_flac.mkv", false}, {"v_opus.mkv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string source = Fixture(c.fixture);
        ASSERT_TRUE(BuildExtractGraph(source));
        EXPECT_TRUE(boxes.empty());
        const int64_t expected = GetBatchState().expectedBytes;
        // Has to be looked at before Complete, which closes the handle and resets it.
        EXPECT_NE(GetBatchState().outputWatch, INVALID_HANDLE_VALUE);
        std::string output = Output();
        Complete();
        const auto size = static_cast<double>(std::filesystem::file_size(output));
        if (c.known) {
            // Ten percent of the actual size plus 4096 bytes, wider than for the WAV files above
            // because the container's byte rate is only an approximation: a file of 100000 bytes
            // may differ by 14096.
            EXPECT_NEAR(size, static_cast<double>(expected), size * 0.1 + 4096);
        } else {
            EXPECT_EQ(expected, 0) << "unknown: the percentage shows ?%";
        }
    }
}

TEST_F(ConversionsMediaTest, FailuresOnRealFiles) {
    struct Case {
        const char* what;
        bool registered;
        const char* fixture;
        std::function<bool(const std::string&)> build;
        Box box;         // the builder's own text and caption
        const char* why; // what the reason on the line after the text says, or "" for none
    } cases[] = {
        {"tolumi1 unregistered, WAV at a target format",
         false,
         "tone_44100_16_stereo.wav",
         [](const std::string& p) {
             GetBatchState().targetRate = 22050;
             GetBatchState().targetBits = 16;
             GetBatchState().targetChannels = 1;
             return BuildWavGraph(p);
         },
         {"WavDestフィルターがありません。", "エラー No.109"},
         "class {E12F5960-6693-11D5-89B7-CFC0F19DD61C} is not registered"},
        {"tolumi1 unregistered, MP3 in RIFF form",
         false,
         "tone_44100_16_stereo.wav",
         [](const std::string& p) {
             BatchState& b = GetBatchState();
             b.targetRate = 44100;
             b.targetBytesPerSec = 16000;
             b.targetBits = 16;
             b.targetChannels = 2;
             return BuildMp3Graph(p, true);
         },
         {"WavDestフィルターがありません", "エラー No207"},
         "class {E12F5960-6693-11D5-89B7-CFC0F19DD61C} is not registered"},
        {"tolumi1 unregistered, AVI extraction",
         false,
         "avi_pcm.avi",
         BuildExtractGraph,
         {"WavDestフィルターの作成で失敗しました。", "エラー No.413"},
         "class {E12F5960-6693-11D5-89B7-CFC0F19DD61C} is not registered"},
        {"a text file named .mp3",
         true,
         "text.mp3",
         BuildWavGraph,
         {"ファイルの読み込みができませんでした。", "エラー No.102"},
         "3_text.mp3: not a media file this program reads"},
        {"a video without audio",
         true,
         "avi_noaudio.avi",
         BuildWavGraph,
         {"読み込み可能なメディアファイルではありません。", "エラー No.103"},
         "no filter connects Sorce Filter.Output to "},
        {"an AVI without audio, extracted",
         true,
         "avi_noaudio.avi",
         BuildExtractGraph,
         {"AVIファイルの音声部分を認識できませんでした。", "エラー No.413"},
         ""},
        {"an extension extraction refuses",
         true,
         "tone_cbr.mp3",
         BuildExtractGraph,
         {"そのまま抽出できるのはmpg,avi,vob,mp4,mkv,webm,mov,tsなどの動画ファイルです",
          "エラーNo.401"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRegistry fresh;
        if (c.registered)
            RegisterTolumi1();
        boxes.clear();
        std::string source = work.Path() + std::to_string(&c - cases) + "_" + c.fixture;
        std::filesystem::copy_file(Env("MINITOLUMI_FIXTURES") + "/" + c.fixture, source);
        EXPECT_FALSE(c.build(source));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.box.caption);
        const std::string& text = boxes[0].text;
        if (*c.why == '\0') {
            EXPECT_EQ(text, c.box.text);
        } else {
            EXPECT_EQ(text.substr(0, c.box.text.size() + 1), c.box.text + "\n") << text;
            EXPECT_NE(text.find(c.why, c.box.text.size()), std::string::npos) << text;
        }
        Teardown();
        GetBatchState().targetRate = 0;
    }
}

} // namespace
