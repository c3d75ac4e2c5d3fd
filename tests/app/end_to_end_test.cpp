// The program binary over real files: three files a mode through the command line, outputs read
// back with ffprobe, and the failures that end a batch.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "tests/app/program_run.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;

namespace {

class EndToEndTest : public ProgramTest {
protected:
    // `names` in the batch folder for one three-minute tone (made once, the rest hard links).
    std::vector<std::string> ThreeMinuteSources(const std::vector<const char*>& names) {
        const fs::path source = dir_ / "long.wav";
        if (!fs::exists(source)) {
            const std::string make = "sox -n -r 44100 -b 16 -c 2 " + Quote(source.string()) +
                                     " synth 180 sine 440 gain -6";
            EXPECT_EQ(std::system(make.c_str()), 0);
        }
        std::vector<std::string> paths;
        for (const char* name : names) {
            fs::create_hard_link(source, media_ / name);
            paths.push_back((media_ / name).string());
        }
        return paths;
    }

    // A launcher that writes the program's process id into `pidFile` first.
    static std::string WritingPid(const fs::path& pidFile) {
        return "sh -c 'echo $$ >" + Quote(pidFile.string()) + "; exec \"$0\" \"$@\"'";
    }

    // The --quality index of a list entry, from --list; empty when no entry has that label.
    std::string QualityIndex(const std::string& label) {
        const std::string list = Program({"--list"}).out;
        const size_t at = list.find("\t" + label + "\n");
        if (at == std::string::npos)
            return "";
        const size_t start = list.rfind('\n', at) + 1;
        return list.substr(start, at - start);
    }
};

// One batch and what its outputs must look like. A null codec, sample rate or channel count leaves
// that property unchecked.
struct ModeCase {
    const char* mode;
    std::vector<std::string> quality;                       // extra arguments
    // The expected name gets _2 when the plain one is already taken, here by the source itself: a
    // .wav converted to .wav can't overwrite its input.
    std::vector<std::pair<const char*, const char*>> files; // fixture, expected output name
    const char* codec;
    const char* sampleRate; // null: the source's own
    const char* channels;
};

TEST_F(EndToEndTest, ThreeFilesInEachModeConvertInOrder) {
    Register();
    const ModeCase cases[] = {
        {"wav",
         {"--keep"},
         {{"tone_44100_16_stereo.wav", "tone_44100_16_stereo_2.wav"},
          {"tone_cbr.mp3", "tone_cbr.wav"},
          {"tone_22050_16_mono.wav", "tone_22050_16_mono_2.wav"}},
         "pcm_s16le",
         nullptr,
         nullptr},
        {"wav",
         {"--quality", "13"}, // 32000 Hz, 8 bits, stereo
         {{"tone_44100_16_stereo.wav", "tone_44100_16_stereo_2.wav"},
          {"tone_cbr.mp3", "tone_cbr.wav"},
          {"tone_8000_8_mono.wav", "tone_8000_8_mono_2.wav"}},
         "pcm_u8",
         "32000",
         "2"},
        {"mp3",
         {},
         {{"tone_44100_16_stereo.wav", "tone_44100_16_stereo.mp3"},
          {"tone_22050_16_mono.wav", "tone_22050_16_mono.mp3"},
          {"tone_vbr.mp3", "tone_vbr_2.mp3"}},
         "mp3",
         nullptr,
         nullptr},
        {"wma",
         {"--quality", "7"},
         {{"tone_44100_16_stereo.wav", "tone_44100_16_stereo.wma"},
          {"tone_cbr.mp3", "tone_cbr.wma"},
          {"tone_22050_16_mono.wav", "tone_22050_16_mono.wma"}},
         "wmav2",
         nullptr,
         nullptr},
        {"extract",
         {},
         {{"mpeg1_mp2.mpg", "mpeg1_mp2.mp2"},
          {"dvd_ac3.vob", "dvd_ac3.ac3"},
          {"avi_pcm.avi", "avi_pcm.wav"}},
         nullptr,
         nullptr,
         nullptr},
    };
    // The command line reads the settings file but never writes it.
    const fs::path ini = bin_ / "MiniTolumi.ini";
    // Absence is recorded as a value of its own, so a settings file created by a run is noticed as
    // well as a changed one.
    const std::string iniBefore = fs::exists(ini) ? ReadAll(ini) : "(none)";
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.quality.empty() ? "" : " " + c.quality.back()));
        // Emptied for each case: an output left from the case before would push the counter in the
        // new names from _2 to _3.
        fs::remove_all(media_);
        fs::create_directories(media_);
        std::vector<std::string> arguments = {"--no-window", "--mode", c.mode};
        arguments.insert(arguments.end(), c.quality.begin(), c.quality.end());
        for (const auto& [fixture, output] : c.files)
            arguments.push_back(Source(fixture).string());
        const ProgramRun run = Program(arguments);
        // Not fatal, so the files are still examined after a bad exit code and the failure shows
        // which output is at fault.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const auto& [fixture, output] : c.files) {
            const fs::path made = media_ / output;
            ASSERT_TRUE(fs::exists(made)) << made << "\n" << run.err;
            auto probe = Probe(made);
            if (c.codec) {
                EXPECT_EQ(probe["codec_name"], c.codec) << made;
            }
            if (c.sampleRate) {
                EXPECT_EQ(probe["sample_rate"], c.sampleRate) << made;
            }
            if (c.channels) {
                EXPECT_EQ(probe["channels"], c.channels) << made;
            }
            // Measured on the fixture. Encoders work in whole frames and may pad the ends, so the
            // lengths are compared within 0.15 s.
            const double source = Duration(fixtures_ / fixture);
            EXPECT_NEAR(Duration(made), source, 0.15) << made;
        }
    }
    EXPECT_EQ(fs::exists(ini) ? ReadAll(ini) : "(none)", iniBefore);
}

// Names the codec for each container, which the extract case in the mode table leaves unchecked:
// MPEG audio, AC-3 and PCM must come out as they went in.
TEST_F(EndToEndTest, ExtractKeepsTheStreamsOwnCodec) {
    Register();
    const ProgramRun run =
        Program({"--no-window", "--mode", "extract", Source("mpeg1_mp2.mpg").string(),
                 Source("dvd_ac3.vob").string(), Source("avi_pcm.avi").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Probe(media_ / "mpeg1_mp2.mp2")["codec_name"], "mp2");
    EXPECT_EQ(Probe(media_ / "dvd_ac3.ac3")["codec_name"], "ac3");
    EXPECT_EQ(Probe(media_ / "avi_pcm.wav")["codec_name"], "pcm_s16le");
}

// Thousands of other classes in the registry (as a desktop's may hold) leave a conversion as
// prompt as ever: the deadline is generous, a lookup that re-read the file would miss it by far.
TEST_F(EndToEndTest, ARegistryOfThousandsOfKeysConvertsWithinADeadline) {
    Register();
    {
        // Appends to the file regsvr has written, so the real filter's entries stay in place and
        // the extra classes follow them.
        std::ofstream out(registry_, std::ios::app | std::ios::binary);
        char guid[64];
        for (int i = 0; i < 2000; ++i) {
            // The counter goes into both the first and the last group, so no two classes share a
            // key. For i = 1 the key starts with 51000001 and ends in 000000000001.
            std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", 0x51000000 + i, i);
            // Each class adds two keys, itself and its server subkey, so 2000 rounds add 4000. A
            // path separator is written as two backslashes in the file.
            out << "K\tCLSID\\\\" << guid << "\nV\t\tClass " << i << "\n"
                << "K\tCLSID\\\\" << guid << "\\\\InprocServer32\nV\t\t/usr/lib/x" << i
                << ".so\nV\tThreadingModel\tBoth\n";
        }
    }
    ::setenv("MINITOLUMI_REGISTRY", registry_.c_str(), 1);
    // More than 2000, because the registered filter has an entry of its own. The variable is set
    // in this process just for this check; Program passes the path to its child itself.
    ASSERT_GT(registry::EnumSubkeys("CLSID").size(), 2000u); // the lines are well formed
    ::unsetenv("MINITOLUMI_REGISTRY");
    const ProgramRun run =
        Program({"--no-window", "--mode", "mp3", Source("tone_44100_16_stereo.wav").string()},
                "timeout 30");
    ASSERT_EQ(run.exitCode, 0) << run.err; // 124: the deadline passed
    EXPECT_EQ(Probe(media_ / "tone_44100_16_stereo.mp3")["codec_name"], "mp3");
}

// The start of the line of a file that failed, as a batch of any size tells it: its name, the
// box's caption and its text (the reason follows).
std::string FailedLine(const std::string& source, const std::string& caption,
                       const std::string& text) {
    return "(1/1) failed: " + source + ": " + caption + ": " + text;
}

// One run that must fail and the message it must print. guards is the label shown in a failure,
// and registered says whether the filter is installed first.
struct FailureCase {
    const char* guards;
    bool registered;
    std::vector<std::string> arguments; // "@name" is a fixture copied into the batch folder
    // Caption and text are expected on standard error as two lines, one directly after the other.
    const char* caption;
    const char* text;
};

// "size, hash" of every packet of the first audio stream, as ffmpeg's stream copy reads them.
std::string PacketHashes(const fs::path& file) {
    // In framemd5 lines the fields are stream, dts, pts, duration, size and hash. Keeping the last
    // two leaves out the times, which may be counted in other units in another container although
    // the packets are identical.
    return Shell("ffmpeg -v error -i " + Quote(file.string()) +
                 " -map 0:a:0 -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5,6");
}

// The first audio stream's packets: from the first one's time to the last one's end, and the
// longest packet, in seconds.
struct PacketSpan {
    double seconds = 0, longest = 0;
};
// Measures the source's audio by its packets instead of the container's duration, which in a video
// file may follow the picture track.
PacketSpan SpanOfPackets(const fs::path& file) {
    std::istringstream lines(Shell("ffprobe -v error -select_streams a:0 -show_entries "
                                   "packet=pts_time,duration_time -of csv=p=0 " +
                                   Quote(file.string())));
    PacketSpan span;
    // Not-a-number marks that no packet has been seen; zero would not do, as it is a valid first
    // time.
    double first = NAN, end = 0;
    std::string line;
    while (std::getline(lines, line)) {
        const double pts = std::atof(line.c_str());
        const double duration = std::atof(line.substr(line.find(',') + 1).c_str());
        if (std::isnan(first))
            first = pts;
        // The latest end is kept instead of the last line's, so the result doesn't depend on the
        // order of the packets.
        end = std::max(end, pts + duration);
        span.longest = std::max(span.longest, duration);
    }
    // A late start doesn't count as length: packets from 1.0 s to an end at 10.0 s span 9.0 s.
    // Without packets the span is 0.
    span.seconds = std::isnan(first) ? 0 : end - first;
    return span;
}

TEST_F(EndToEndTest, ExtractTakesTheFirstAudioStreamOfVideoFilesAsItIs) {
    Register();
    // The output's extension follows the audio codec and not the source's container: Matroska
    // sources alone lead to .opus, .flac, .wav, .dts, .eac3 and .ac3.
    struct Row {
        const char* fixture;
        const char* output;
    } rows[] = {
        {"v_aac.mp4", "v_aac.m4a"},    {"v_alac.mov", "v_alac.m4a"},
        {"v_opus.mkv", "v_opus.opus"}, {"v_vorbis.webm", "v_vorbis.ogg"},
        {"v_flac.mkv", "v_flac.flac"}, {"v_ac3.ts", "v_ac3.ac3"},
        {"v_mp2.m2ts", "v_mp2.mp2"},   {"v_mp3.mp4", "v_mp3.mp3"},
        {"v_aac.flv", "v_aac_2.m4a"},  {"v_pcm.mkv", "v_pcm.wav"},
        {"v_dts.mkv", "v_dts.dts"},    {"v_eac3.mkv", "v_eac3.eac3"},
        {"v_be16.MOV", "v_be16.mka"},  {"v_two.mkv", "v_two.ac3"},
    };
    // One batch, in order: the flv's name is taken by the mp4's output and gets the counter.
    std::vector<std::string> arguments = {"--no-window", "--mode", "extract"};
    // Points into rows, so the checks after the run cover just the files that were really in the
    // batch.
    std::vector<const Row*> present;
    for (const Row& r : rows) {
        if (!fs::exists(fixtures_ / r.fixture))
            continue; // an encoder this ffmpeg lacks (DTS)
        arguments.push_back(Source(r.fixture).string());
        present.push_back(&r);
    }
    // There are 14 rows, so one missing fixture is accepted and a second fails the test instead of
    // quietly shrinking it.
    ASSERT_GE(present.size(), 13u);
    const ProgramRun run = Program(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const Row* r : present) {
        SCOPED_TRACE(r->fixture);
        const fs::path source = media_ / r->fixture, made = media_ / r->output;
        ASSERT_TRUE(fs::exists(made)) << run.err;
        if (made.extension() == ".wav") {
            // PCM in RIFF form: the same bytes, in the packets of another size.
            EXPECT_EQ(ReadAll(made).substr(0, 4), "RIFF");
            // Hashes the whole stream in one go. The WAV file cuts the samples into packets of
            // another size, so hashes taken packet by packet would differ for equal audio.
            auto md5 = [](const fs::path& f) {
                return Shell("ffmpeg -v error -i " + Quote(f.string()) +
                             " -map 0:a:0 -c copy -f md5 -");
            };
            EXPECT_EQ(md5(made), md5(source));
        } else {
            const std::string expected = PacketHashes(source);
            // Two failed ffmpeg runs would both give an empty string and compare equal, so the
            // source's list must hold something first.
            ASSERT_FALSE(expected.empty());
            // Compared as a bool so that a mismatch doesn't print thousands of hash lines.
            EXPECT_TRUE(PacketHashes(made) == expected) << "packets differ";
        }
        const PacketSpan span = SpanOfPackets(source);
        // Containers may or may not count the final packet in full, so the lengths may differ by
        // the longest packet, plus a millisecond for rounding.
        EXPECT_NEAR(Duration(made), span.seconds, span.longest + 1e-3);
    }
}

// Files that other muxers made (GStreamer, mkvmerge, an MPEG-2 program stream named .mpg) are
// extracted into their codec's own file type, packet for packet, and a second run writes the same
// bytes. MPEG audio is the source's frames and nothing else (ffmpeg's reader of raw MPEG audio
// takes the first frame of GStreamer's Layer II, which is in another channel mode than the rest,
// for junk: its count does not judge them). From Ogg, ffmpeg and GStreamer decode exactly the
// samples they decode from the source (the last granule carries the end trim), and ffmpeg reads
// it without a warning.
TEST_F(EndToEndTest, ExtractFromOtherMuxersKeepsTheCodecsTypeAndLength) {
    Register();
    struct Row {
        const char* fixture;
        const char* output;
    } rows[] = {
        {"g_mp2.ts", "g_mp2.mp2"},         {"g_ps.mpg", "g_ps.mp2"},
        {"ps_mp2.mpg", "ps_mp2.mp2"},      {"g_opus.webm", "g_opus.opus"},
        {"mm_opus.mkv", "mm_opus.opus"},   {"v_opus.mkv", "v_opus.opus"},
        {"g_vorbis.webm", "g_vorbis.ogg"}, {"mm_vorbis.mkv", "mm_vorbis.ogg"},
        {"v_vorbis.webm", "v_vorbis.ogg"},
    };
    const auto ffmpegFrames = [](const fs::path& f) {
        return Shell("ffmpeg -v error -i " + Quote(f.string()) +
                     " -map 0:a:0 -ac 1 -f s16le - | wc -c");
    };
    // decodebin3 picks the audio stream alone: decodebin leaves a video stream's pad unlinked,
    // and its pipeline then now and then never ends.
    const auto gstFrames = [](const fs::path& f) {
        return Shell("gst-launch-1.0 -q filesrc location=" + Quote(f.string()) +
                     " ! decodebin3 ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! fdsink "
                     "fd=1 | wc -c");
    };
    std::vector<std::string> arguments = {"--no-window", "--mode", "extract"};
    for (const Row& r : rows)
        arguments.push_back(Source(r.fixture).string());
    ProgramRun run = Program(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> bytes;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fixture);
        const fs::path source = media_ / r.fixture, made = media_ / r.output;
        ASSERT_TRUE(fs::exists(made)) << run.err;
        bytes[r.output] = ReadAll(made);
        if (made.extension() == ".mp2") {
            const std::string packets = Shell("ffmpeg -v error -i " + Quote(source.string()) +
                                              " -map 0:a:0 -c copy -f mp2 -");
            ASSERT_FALSE(packets.empty());
            EXPECT_TRUE(bytes[r.output] == packets) << "not the source's packets alone";
            const std::string frames = Shell("ffprobe -v error -select_streams a:0 -count_packets "
                                             "-show_entries stream=nb_read_packets -of csv=p=0 " +
                                             Quote(source.string()));
            EXPECT_NE(Shell("mp3val " + Quote(made.string()))
                          .find("\": " + frames.substr(0, frames.find('\n')) +
                                " MPEG frames (MPEG 1 Layer II), no tags"),
                      std::string::npos)
                << "the source's frames, all Layer II";
            EXPECT_EQ(gstFrames(made), std::to_string(std::stoll(frames) * 1152 * 2) + "\n");
        } else {
            EXPECT_EQ(gstFrames(made), gstFrames(source));
            EXPECT_TRUE(PacketHashes(made) == PacketHashes(source)) << "packets differ";
            EXPECT_EQ(ffmpegFrames(made), ffmpegFrames(source));
            EXPECT_EQ(Shell("ffmpeg -v warning -i " + Quote(made.string()) + " -f null - 2>&1"),
                      "");
        }
        fs::remove(made);
    }
    run = Program(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const Row& r : rows)
        EXPECT_TRUE(ReadAll(media_ / r.output) == bytes[r.output]) << r.output << " differs";
}

// The same tags travel through two different containers, MP4 for the AAC audio and Ogg for the
// Opus audio, each with its own way of storing them.
TEST_F(EndToEndTest, ExtractCarriesTheSourcesTagsIntoTheContainersOwn) {
    Register();
    const ProgramRun run =
        Program({"--no-window", "--mode", "extract", Source("v_tagged.mp4").string(),
                 Source("v_tagged.mkv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* made : {"v_tagged.m4a", "v_tagged.opus"}) {
        SCOPED_TRACE(made);
        // MP4 atoms in the one, Vorbis comments in the other: read back under the common keys.
        const std::string tags =
            Shell("ffprobe -v error -show_entries format_tags=title,artist,album:stream_tags="
                  "title,artist,album -of default=nw=1:nk=1 " +
                  Quote((media_ / made).string()));
        // The query asks for both file and stream tags because Ogg keeps them with the stream.
        // Values are printed one to a line, so the newline in the search shows that nothing
        // follows the title.
        EXPECT_NE(tags.find("夜明けの歌\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("山田 花子\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("はじまりのアルバム\n"), std::string::npos) << tags;
    }
}

TEST_F(EndToEndTest, AVideoFileThatCannotBeExtractedLeavesNothingBehind) {
    Register();
    const FailureCase cases[] = {
        {"a video without audio",
         true,
         {"@v_noaudio.mp4"},
         "エラー No.419",
         "動画ファイルの音声部分を認識できませんでした。"},
        {"an mp4 without its index",
         true,
         {"@truncated.mp4"},
         "エラー No.418",
         "これは読み込み可能な動画ファイルではありません。"},
        {"a text file named .mkv",
         true,
         {"@text.mkv"},
         "エラー No.418",
         "これは読み込み可能な動画ファイルではありません。"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.guards);
        fs::remove_all(media_);
        fs::create_directories(media_);
        const fs::path source = Source(c.arguments[0].substr(1));
        const ProgramRun run = Program({"--no-window", "--mode", "extract", source.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(FailedLine(source.string(), c.caption, c.text)), std::string::npos)
            << run.err;
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(media_))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<fs::path>{source.filename()}) << "an output was left behind";
    }
}

// Takes an index from the printed list and converts with it, which ties what --list shows to what
// --quality selects.
TEST_F(EndToEndTest, Mp3QualityIsThePositionInTheSortedList) {
    Register();
    const ProgramRun list = Program({"--list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // Find the 128 kbit/s, 44100 Hz stereo entry and use its index.
    std::istringstream in(list.out);
    std::string line, index;
    bool inMp3 = false;
    std::vector<std::string> mp3;
    // The output has a heading for each section followed by lines of index, tab and text. A line
    // starting with mp3 opens the wanted section and one starting with wma closes it.
    while (std::getline(in, line)) {
        if (line.starts_with("mp3"))
            inMp3 = true;
        else if (line.starts_with("wma"))
            inMp3 = false;
        else if (inMp3) {
            // Keeps the text behind the tab. The index is left out because it would upset the
            // order check: as text, 10 sorts before 9.
            mp3.push_back(line.substr(line.find('\t') + 1));
            if (line.ends_with("128Kbps 44100Hz ステレオ"))
                index = line.substr(0, line.find('\t'));
        }
    }
    ASSERT_FALSE(index.empty()) << list.out;
    // Order by bytes, as std::string compares. A position means the same entry on each run only
    // while the list is sorted.
    EXPECT_TRUE(std::is_sorted(mp3.begin(), mp3.end()));
    for (const std::string& e : mp3)
        EXPECT_EQ(e.find("12000Hz"), std::string::npos) << e;

    const ProgramRun run = Program({"--no-window", "--mode", "mp3", "--quality", index,
                                    Source("tone_44100_16_stereo.wav").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto probe = Probe(media_ / "tone_44100_16_stereo.mp3");
    EXPECT_EQ(probe["codec_name"], "mp3");
    EXPECT_EQ(probe["sample_rate"], "44100");
    EXPECT_EQ(probe["channels"], "2");
    // The bit rate is the proof that the right entry was used, since several entries can share the
    // rate of 44100 Hz and two channels.
    EXPECT_EQ(probe["bit_rate"], "128000");
}

TEST_F(EndToEndTest, AFailedFileEndsTheBatchWithItsMessage) {
    const FailureCase cases[] = {
        {"missing source",
         true,
         {"--mode", "wav", "--keep", "/nonexistent/a.wav"},
         "エラー No.102",
         "ファイルの読み込みができませんでした。"},
        {"tolumi1 not registered, keep format",
         false,
         {"--mode", "wav", "--keep", "@tone_cbr.mp3"},
         "エラー No.104",
         "WavDestフィルターとの接続で失敗しました。"},
        {"tolumi1 not registered, set format",
         false,
         {"--mode", "wav", "--quality", "19", "@tone_cbr.mp3"},
         "エラー No.109",
         "WavDestフィルターがありません。"},
        {"extract of a wav",
         true,
         {"--mode", "extract", "@tone_44100_16_stereo.wav"},
         "エラーNo.401",
         "そのまま抽出できるのはmpg,avi,vob,mp4,mkv,webm,mov,tsなどの動画ファイルです"},
        {"wma of a text file",
         true,
         {"--mode", "wma", "@text.mp3"},
         "エラー No302",
         "読み込み可能なメディアファイルではありません。"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.guards);
        fs::remove(registry_);
        if (c.registered)
            Register();
        std::vector<std::string> arguments = {"--no-window"};
        for (const std::string& a : c.arguments)
            arguments.push_back(a.starts_with("@") ? Source(a.substr(1)).string() : a);
        const ProgramRun run = Program(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(FailedLine(arguments.back(), c.caption, c.text)), std::string::npos)
            << run.err;
    }
}

// A user's registry that cannot be used still ends the file with No.104, and its line says
// which registry file was wrong and why (the box's second line says it too).
TEST_F(EndToEndTest, AnUnusableUserRegistryIsNamedInTheFailure) {
    const std::string file = registry_.string();
    struct Row {
        const char* what;
        std::function<void()> make;
        std::string why;
    } rows[] = {
        {"a folder", [&] { fs::create_directory(registry_); }, file + " is a folder, not a file"},
        {"a link to nothing", [&] { fs::create_symlink(dir_ / "gone", registry_); },
         file + " is a symbolic link to " + (dir_ / "gone").string() + ", which does not exist"},
        {"a loop of links",
         [&] {
             fs::create_symlink(file + ".2", registry_);
             fs::create_symlink(registry_, file + ".2");
         },
         file + ": Too many levels of symbolic links"},
        {"not a registry file", [&] { std::ofstream(registry_) << "PK\3\4 garbage\n"; },
         file + " is not a registry file: its first line is not MiniTolumiRegistry"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(registry_);
        fs::remove(file + ".2");
        row.make();
        const fs::path source = Source("tone_cbr.mp3");
        const ProgramRun run = Program({"--no-window", "--mode", "wav", "--keep", source.string()});
        EXPECT_EQ(run.exitCode, 1);
        const std::string line = FailedLine(source.string(), "エラー No.104",
                                            "WavDestフィルターとの接続で失敗しました。");
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(at + line.size(), run.err.find('\n', at) - at - line.size()),
                  " class {E12F5960-6693-11D5-89B7-CFC0F19DD61C} is not registered: " + row.why);
    }
    fs::remove_all(registry_);
    fs::remove(file + ".2");
}

TEST_F(EndToEndTest, AFailingFileInTheMiddleLeavesEveryOtherConverted) {
    Register();
    // The same batch one file at a time and with up to four at once: a failure must not end the
    // batch either way.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        // Cleared between the rounds, or the second would find the first one's outputs and number
        // its own differently.
        fs::remove_all(media_);
        fs::create_directories(media_);
        const ProgramRun run = Program(
            {"--no-window", "--jobs", jobs, "--mode", "wav", "--keep",
             Source("tone_cbr.mp3").string(), Source("tone_vbr.mp3").string(), "/nonexistent/b.mp3",
             Source("tone_vbr_notag.mp3").string(), Source("tone_44100_16_stereo.wav").string()});
        EXPECT_EQ(run.exitCode, 1);
        // The MP3 sources get plain .wav names. The WAV source is checked separately below because
        // its own name is taken and its output gets _2.
        for (const char* made : {"tone_cbr", "tone_vbr", "tone_vbr_notag"}) {
            EXPECT_NEAR(Duration(media_ / (std::string(made) + ".wav")),
                        Duration(fixtures_ / (std::string(made) + ".mp3")), 0.15)
                << made;
        }
        EXPECT_NEAR(Duration(media_ / "tone_44100_16_stereo_2.wav"),
                    Duration(fixtures_ / "tone_44100_16_stereo.wav"), 0.15);
        // Told with its name as it happens, and counted at the end.
        EXPECT_NE(run.err.find("failed: /nonexistent/b.mp3: エラー No.102: "), std::string::npos)
            << run.err;
        // The leading newline ties the counts to the start of a line, so a number such as 14 can't
        // match.
        EXPECT_NE(run.err.find("\n4 converted, 1 failed in "), std::string::npos) << run.err;
    }
}

// Into a pipe or a log, one file is told as a batch tells each of its files: one line when it
// ends, naming the file, and no terminal control codes.
TEST_F(EndToEndTest, OneFileOnTheTerminalEndsWithTheSummary) {
    Register();
    const fs::path source = Source("tone_cbr.mp3");
    const ProgramRun ok = Program({"--no-window", "--mode", "wav", "--keep", source.string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(ok.err.starts_with("(1/1) " + source.string() + " -> tone_cbr.wav\n" +
                                   "1 converted, 0 failed in "))
        << ok.err;
    const ProgramRun failed =
        Program({"--no-window", "--mode", "wav", "--keep", "/nonexistent/a.mp3"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.starts_with("(1/1) failed: /nonexistent/a.mp3: エラー No.102: "))
        << failed.err;
    EXPECT_NE(failed.err.find("\n0 converted, 1 failed in "), std::string::npos) << failed.err;
    for (const ProgramRun* run : {&ok, &failed})
        EXPECT_EQ(run->err.find_first_of("\r\033"), std::string::npos) << run->err;
}

// A file named to look like more lines of the report is one line of it, shown as ls shows such a
// name, whether it converts alone or in a parallel batch, and when it fails.
TEST_F(EndToEndTest, AFileNameNeverForgesALineOfTheReport) {
    Register();
    const fs::path folder = media_ / "x\n(2";
    fs::create_directories(folder);
    const fs::path hostile = folder / "2) fake.wav -> evil.wav\n.mp3";
    const fs::path failing = folder / "3) bad\r.mp3";
    fs::copy_file(fixtures_ / "tone_cbr.mp3", hostile);
    fs::copy_file(fixtures_ / "text.mp3", failing);
    const std::string media = media_.string();
    const std::string shownHostile =
        "'" + media + "/x'$'\\n''(2/2) fake.wav -> evil.wav'$'\\n''.mp3'";
    const std::string shownFailing = "'" + media + "/x'$'\\n''(2/3) bad'$'\\r''.mp3'";
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> lines; // what the lines start with, the summary last
    } runs[] = {
        {"alone",
         {hostile.string()},
         {"(1/1) " + shownHostile + " -> '2) fake.wav -> evil.wav'$'\\n''.wav'",
          "1 converted, 0 failed in "}},
        {"in a parallel batch",
         {hostile.string(), failing.string(), Source("tone_vbr.mp3").string()},
         {"", "", "", "2 converted, 1 failed in "}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> arguments = {"--no-window", "--jobs", "2",
                                              "--mode",      "wav",    "--keep"};
        arguments.insert(arguments.end(), run.files.begin(), run.files.end());
        const ProgramRun done = Program(arguments);
        std::vector<std::string> lines;
        std::istringstream in(done.err);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), run.lines.size()) << done.err;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].starts_with(run.lines[i])) << lines[i];
        EXPECT_EQ(done.err.find_first_of("\r\033"), std::string::npos) << done.err;
        if (run.files.size() > 1) {
            EXPECT_NE(
                done.err.find(" " + shownHostile + " -> '2) fake.wav -> evil.wav'$'\\n''_2.wav'\n"),
                std::string::npos)
                << done.err;
            EXPECT_NE(done.err.find(" failed: " + shownFailing + ": "), std::string::npos)
                << done.err;
        }
    }
}

// A terminal run's window is never seen: it converts without loading the window toolkit (its
// libraries, display plugin and fonts are most of the start-up), with --no-window and without a
// display alike. The loader's own log names every library the process opened.
TEST_F(EndToEndTest, ATerminalRunLoadsNoWindowToolkit) {
    Register();
    // Two ways to run without a window: by option, and by removing the variables that name a
    // display, where the program has to find out by itself.
    const struct {
        const char* how;
        std::string launcher;
        std::vector<std::string> options;
    } cases[] = {
        {"--no-window", "", {"--no-window"}},
        {"no display", "-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The loader adds a dot and the process id to this name, so each process writes a log of
        // its own.
        const fs::path log = dir_ / "loader";
        std::vector<std::string> arguments = c.options;
        for (const char* a : {"--mode", "wav", "--keep"})
            arguments.push_back(a);
        arguments.push_back(Source("tone_cbr.mp3").string());
        const ProgramRun run =
            Program(arguments,
                    "env " + c.launcher + " LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote(log.string()));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("1 converted, 0 failed in "), std::string::npos) << run.err;
        // All logs of the run are joined, so a toolkit loaded by a child process would be noticed
        // too.
        std::string opened;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("loader.", 0) == 0) {
                opened += ReadAll(entry.path());
                // Removed after reading, so the second case doesn't see the first one's libraries.
                fs::remove(entry.path());
            }
        // Shows that the log was written and read: with an empty log the two checks below would
        // pass without proving anything.
        ASSERT_NE(opened.find("file=libavformat"), std::string::npos) << "no loader log";
        EXPECT_EQ(opened.find("file=libQt6Core"), std::string::npos);
        EXPECT_EQ(opened.find("libtolumi_win_qt"), std::string::npos);
    }
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
    // Read in binary and keyed by name, so two folders can be compared whatever order the
    // directory lists them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Converts the same sources twice, in one parallel batch and one by one, and requires the same
// names and bytes. The hard part is the naming: files that finish in any order must still get the
// names they would have had in turn.
TEST_F(EndToEndTest, AParallelBatchWritesWhatOneFileAtATimeWrites) {
    Register();
    struct Row {
        const char* mode;
        std::vector<std::string> options;
        std::vector<std::pair<const char*, const char*>> sources; // fixture, copied as
        // In the first row a.mp3 finds a.wav taken and gets a_2.wav, a.wav then gets a_3.wav, and
        // a_2.mp3 finds a_2.wav taken and gets a_2_2.wav.
        std::vector<const char*> sharedNames; // the names sources that meet are given, in order
    } rows[] = {
        {"wav",
         {"--keep"},
         {{"tone_cbr.mp3", "a.mp3"},
          {"tone_44100_16_stereo.wav", "a.wav"},
          {"tone_vbr.mp3", "a_2.mp3"},
          {"tone_22050_16_mono.wav", "other.wav"}},
         {"a_2.wav", "a_3.wav", "a_2_2.wav"}},
        {"wav",
         {"--quality", "13"},
         {{"tone_cbr.mp3", "a.mp3"}, {"tone_vbr.mp3", "a.MP3"}, {"tone_8000_8_mono.wav", "a.wav"}},
         {"a_2.wav", "a_3.wav", "a_4.wav"}},
        {"mp3",
         {},
         {{"tone_44100_16_stereo.wav", "b.wav"},
          {"tone_cbr.mp3", "b.mp3"},
          {"tone_22050_16_mono.wav", "c.wav"}},
         {"b_2.mp3", "b_3.mp3"}},
        {"wma",
         {"--quality", "7"},
         {{"tone_44100_16_stereo.wav", "c.wav"},
          {"tone_cbr.mp3", "c.mp3"},
          {"tone_22050_16_mono.wav", "d.wav"}},
         {"c.wma", "c_2.wma"}},
        {"extract",
         {},
         {{"mpeg1_mp2.mpg", "d.mpg"},
          {"mpeg1_mp2.mpg", "d.mpeg"},
          {"dvd_ac3.vob", "e.vob"},
          {"avi_pcm.avi", "f.avi"}},
         {"d.mp2", "d_2.mp2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.options.empty() ? "" : " " + row.options.back()));
        const fs::path parallel = media_ / "parallel", serial = media_ / "serial";
        fs::remove_all(media_);
        std::vector<std::string> batch = {"--no-window", "--jobs", "4", "--mode", row.mode};
        batch.insert(batch.end(), row.options.begin(), row.options.end());
        // All sources are in place before anything runs, because they take part in the naming:
        // without a.wav already there, a.mp3 would become a.wav.
        for (const fs::path& folder : {parallel, serial}) {
            fs::create_directories(folder);
            for (const auto& [fixture, as] : row.sources)
                fs::copy_file(fixtures_ / fixture, folder / as);
        }
        // The serial side runs here, one process for each file in list order, so each run sees the
        // outputs of those before it. The parallel batch is collected along the way and started
        // after the loop.
        for (const auto& [fixture, as] : row.sources) {
            batch.push_back((parallel / as).string());
            std::vector<std::string> one = {"--no-window", "--mode", row.mode};
            one.insert(one.end(), row.options.begin(), row.options.end());
            one.push_back((serial / as).string());
            const ProgramRun run = Program(one);
            ASSERT_EQ(run.exitCode, 0) << as << "\n" << run.err;
        }
        const ProgramRun run = Program(batch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto made = FolderContents(parallel), expected = FolderContents(serial);
        // Equal counts, together with the lookup of each expected name below, mean the parallel
        // folder holds no extra file.
        EXPECT_EQ(made.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_TRUE(made.count(name)) << name << "\n" << run.err;
            // Compared as a bool to keep whole audio files out of the failure message.
            EXPECT_TRUE(made.at(name) == bytes) << name << " differs from the serial run's";
        }
        // Two equal folders could still share a wrong naming, so the names where sources meet are
        // checked against the written list as well.
        for (const char* name : row.sharedNames)
            EXPECT_TRUE(made.count(name)) << name;
    }
}

// An output depends on the input and the settings alone. Long files (past the lengths where one
// file's decoding and its MP3 encoding go into chunks over threads) from an MP3 and a FLAC source:
// one-file runs on 1, 2 and 8 threads, on one core by the affinity mask, and a batch whose
// workers each get a share of the cores, all write the same bytes.
TEST_F(EndToEndTest, LongFilesWriteTheSameBytesOnAnyThreadsCoresAndJobs) {
    Register();
    const std::string index = QualityIndex("128Kbps 44100Hz ステレオ");
    ASSERT_FALSE(index.empty());
    const fs::path wav = media_ / "made.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -b 16 -c 2 " + Quote(wav.string()) +
                           " synth 40 sine 440 sine 660 pinknoise gain -6 && lame --quiet -b 160 " +
                           Quote(wav.string()) + " " + Quote((media_ / "coded.mp3").string()) +
                           " && sox " + Quote(wav.string()) + " " +
                           Quote((media_ / "lossless.flac").string()))
                              .c_str()),
              0);
    fs::remove(wav);
    const std::vector<std::string> sources = {"coded.mp3", "lossless.flac"};
    // Converts the sources in a folder of their own; the outputs by name.
    auto convert = [&](const std::string& run, const std::vector<std::string>& options,
                       const std::string& launcher) {
        const fs::path folder = dir_ / run;
        fs::create_directories(folder);
        std::vector<std::string> arguments = {"--no-window", "--mode", "mp3", "--quality", index};
        arguments.insert(arguments.end(), options.begin(), options.end());
        for (const std::string& name : sources) {
            fs::copy_file(media_ / name, folder / name);
            arguments.push_back((folder / name).string());
        }
        const ProgramRun result = Program(arguments, launcher);
        EXPECT_EQ(result.exitCode, 0) << run << "\n" << result.err;
        auto outputs = FolderContents(folder);
        for (const std::string& name : sources)
            outputs.erase(name);
        return outputs;
    };
    const auto one = convert("one_thread", {"--jobs", "1"}, "env MINITOLUMI_THREADS=1");
    ASSERT_EQ(one.size(), 2u);
    const struct {
        const char* run;
        std::vector<std::string> options;
        const char* launcher;
    } runs[] = {{"two_threads", {"--jobs", "1"}, "env MINITOLUMI_THREADS=2"},
                {"eight_threads", {"--jobs", "1"}, "env MINITOLUMI_THREADS=8"},
                {"one_core", {"--jobs", "1"}, "taskset -c 0"},
                {"two_jobs", {"--jobs", "2"}, ""}};
    for (const auto& r : runs) {
        const auto made = convert(r.run, r.options, r.launcher);
        EXPECT_EQ(made.size(), one.size()) << r.run;
        for (const auto& [name, bytes] : one)
            EXPECT_TRUE(made.count(name) && made.at(name) == bytes) << r.run << ": " << name;
    }
}

// The process among `parent`'s children that holds `file` open, or -1.
pid_t ChildWriting(pid_t parent, const fs::path& file) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    for (pid_t child; children >> child;) {
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
            if (fs::read_symlink(fd.path(), ec) == file)
                return child;
        }
    }
    return -1;
}

TEST_F(EndToEndTest, AnInterruptStopsEveryRunningFileAndStartsNoOther) {
    Register();
    const std::string index = QualityIndex("128Kbps 44100Hz ステレオ");
    ASSERT_FALSE(index.empty());
    // Three minutes each: two of them are still converting when the interrupt comes.
    std::vector<std::string> arguments = {"--no-window", "--jobs",    "2",  "--mode",
                                          "mp3",         "--quality", index};
    const std::vector<std::string> sources =
        ThreeMinuteSources({"l1.wav", "l2.wav", "l3.wav", "l4.wav"});
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    const fs::path pidFile = dir_ / "pid";
    ProgramRun run;
    std::thread batch([&] { run = Program(arguments, WritingPid(pidFile)); });
    const auto converting = [&](const char* name) {
        return fs::exists(media_ / name) && fs::file_size(media_ / name) > 0;
    };
    const bool both = WaitFor([&] { return converting("l1.mp3") && converting("l2.mp3"); });
    if (both)
        ::kill(std::stoi(ReadAll(pidFile)), SIGINT);
    batch.join();
    ASSERT_TRUE(both) << run.err;
    EXPECT_TRUE(run.exitCode == -1 || run.exitCode == 128 + SIGINT) << run.exitCode;
    EXPECT_NE(run.err.find("stopped: " + (media_ / "l1.wav").string() + " (l1.mp3 is partial)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("0 converted, 0 failed, 2 stopped in "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(media_ / "l3.mp3"));
    EXPECT_FALSE(fs::exists(media_ / "l4.mp3"));
    EXPECT_FALSE(AProgramRunsOn(media_));
    EXPECT_GT(Duration(media_ / "l1.mp3"), 0) << "the partial file reads";
}

// A worker that dies on its way (the out-of-memory killer, a crash) leaves its file as far as it
// was written: the batch says so, as it says it of a stopped file.
TEST_F(EndToEndTest, AWorkerKilledOnItsWayLeavesAFileToldAsPartial) {
    Register();
    std::vector<std::string> arguments = {"--no-window", "--jobs",    "2", "--mode",
                                          "wav",         "--quality", "0"};
    const std::vector<std::string> sources = ThreeMinuteSources({"k1.wav", "k2.wav"});
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    const fs::path pidFile = dir_ / "pid";
    ProgramRun run;
    std::thread batch([&] { run = Program(arguments, WritingPid(pidFile)); });
    pid_t worker = -1, parent = -1;
    const bool writing = WaitFor([&] {
        if (parent < 0 && fs::exists(pidFile) && fs::file_size(pidFile) > 0)
            parent = std::stoi(ReadAll(pidFile));
        worker = parent > 0 ? ChildWriting(parent, media_ / "k1_2.wav") : -1;
        return worker > 0 && fs::file_size(media_ / "k1_2.wav") > 46;
    });
    if (writing)
        ::kill(worker, SIGKILL);
    if (parent > 0) { // the other file need not run to its end
        WaitFor([&] { return ChildWriting(parent, media_ / "k1_2.wav") < 0; });
        ::kill(parent, SIGINT);
    }
    batch.join();
    ASSERT_TRUE(writing) << run.err;
    EXPECT_NE(run.err.find("failed: " + (media_ / "k1.wav").string() +
                           ": ended by signal 9 (Killed) (k1_2.wav is partial)\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(AProgramRunsOn(media_));
}

TEST_F(EndToEndTest, UsageErrorsAndHelp) {
    const ProgramRun help = Program({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--mode wav|mp3|wma|extract"), std::string::npos);
    struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--mode", "ogg", "a.wav"}, "--mode"},
        {{"--quality", "x", "a.wav"}, "--quality"},
        {{"--quality", "3", "--keep", "a.wav"}, "exclude"},
        {{"--mode", "wav"}, "no file"},
        {{"--bogus", "a.wav"}, "unknown option"},
        {{"--no-window", "--mode", "wav", "--quality", "24", "a.wav"}, "names no entry"},
        {{"--no-window", "--mode", "wma", "--quality", "16", "a.wav"}, "names no entry"},
        // Several files go to workers: the refusal is told once and nothing is converted.
        {{"--no-window", "--mode", "wav", "--quality", "24", "a.wav", "b.wav", "c.wav"},
         "names no entry"},
        {{"--jobs", "0", "a.wav"}, "--jobs"},
        {{"--jobs", "x", "a.wav"}, "--jobs"},
        {{"--mode", "mp3", "--keep", "a.wav"}, "wav mode only"},
        {{"--no-window", "--mode", "extract", "--keep", "a.wav", "b.wav"}, "wav mode only"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Program(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.says;
        const size_t at = run.err.find(c.says);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("MiniTolumi: ", run.err.find('\n', at)), std::string::npos)
            << "told more than once:\n"
            << run.err;
    }
    EXPECT_NE(help.out.find("2 for a usage error"), std::string::npos);
    // The release it was built from (the package checks it is the package's).
    const ProgramRun version = Program({"--version", "a.wav"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("MiniTolumi [0-9]+(\\.[0-9]+)+\n")))
        << version.out;
}

// A refusal stops the other workers at once, some of them just started: the batch still ends as
// a usage error, never as if it had been stopped itself (a worker that got the stop before its
// own handlers once told this process it was stopped).
TEST_F(EndToEndTest, ARefusalStopsWorkersJustStartedAndEndsAsAUsageError) {
    // Twelve jobs for twelve files, so up to twelve workers are starting when the first refusal
    // comes in.
    std::vector<std::string> arguments = {"--no-window", "--jobs",    "12", "--mode",
                                          "wav",         "--quality", "24"};
    for (char c = 'a'; c < 'a' + 12; ++c)
        arguments.push_back(std::string(1, c) + ".wav");
    // The outcome depends on how the workers' start and the stop fall together, so one good run
    // proves little; twenty make a bad order likely to show.
    for (int i = 0; i < 20; ++i) {
        const ProgramRun run = Program(arguments);
        ASSERT_EQ(run.exitCode, 2) << "run " << i << ":\n" << run.err;
        ASSERT_NE(run.err.find("names no entry"), std::string::npos) << run.err;
    }
}

// Pins the format other tests and users rely on: the index, a tab, then the text. The checked
// lines are the first and last WAV entries and the last WMA entry.
TEST_F(EndToEndTest, ListPrintsTheThreeListsIndexFirst) {
    Register();
    const ProgramRun run = Program({"--list"});
    ASSERT_EQ(run.exitCode, 0);
    // The numbers are padded with blanks to a fixed width, so the space before 8,000 is part of
    // the entry.
    EXPECT_NE(run.out.find("0\t 8,000 Hz ,  8ビット , モノラル\n"), std::string::npos);
    EXPECT_NE(run.out.find("23\t48,000 Hz , 16ビット , ステレオ\n"), std::string::npos);
    EXPECT_NE(run.out.find("15\tV70 128Kbps (CD Quality)\n"), std::string::npos);
}

} // namespace
