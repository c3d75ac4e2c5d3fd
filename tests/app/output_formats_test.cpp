// The command line's FLAC, Opus and AAC modes over real files: what ffmpeg decodes of each output
// against the source, the tags and cover as three independent readers see them, and the usage
// errors of the new options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/program_run.h"

namespace {

class OutputFormatsTest : public ProgramTest {};

// Samples (per channel) ffmpeg decodes of the first audio stream.
long DecodedSamples(const fs::path& file) {
    // Mixing down to one channel of 16-bit samples makes every sample two bytes whatever the
    // source's layout, so 264600 bytes are 132300 samples. A file that can't be decoded yields 0.
    const std::string bytes = Shell("ffmpeg -v error -i " + Quote(file.string()) +
                                    " -map 0:a:0 -ac 1 -f s16le - | wc -c");
    return std::atol(bytes.c_str()) / 2;
}

// The MD5 of the decoded samples in a sample format ("s16le", "s24le").
std::string DecodedMd5(const fs::path& file, const char* format) {
    // Hashes raw samples without any container, so a WAV and a FLAC can be compared. Both sides
    // must be asked for the same format, since the conversion changes the bytes. The newline stays
    // on the result.
    return Shell("ffmpeg -v error -i " + Quote(file.string()) + " -map 0:a:0 -f " + format +
                 " - | md5sum | cut -d' ' -f1");
}

// The writer options leave out section wrappers and key names, so only the bare value is printed;
// its newline is stripped to let callers compare with a plain string.
std::string ProbeField(const fs::path& file, const std::string& entries) {
    std::string v = Shell("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                          " -of default=nw=1:nk=1 " + Quote(file.string()));
    while (!v.empty() && v.back() == '\n')
        v.pop_back();
    return v;
}

TEST_F(OutputFormatsTest, EachModeDecodesToTheSourcesExactLength) {
    Register();
    struct Row {
        const char* guards;
        const char* mode;
        const char* fixture;
        const char* output;
        const char* codec;
        const char* rate;
        const char* channels;
        // Length in seconds times the output's rate: the three-second 44.1 kHz tone is 132300
        // samples as FLAC or AAC, but 144000 as Opus, which decodes at 48 kHz.
        long samples;         // what ffmpeg decodes, per channel
        // For the 8-bit source this is s16le on both sides, so the widened samples are compared
        // with the source widened by ffmpeg.
        const char* lossless; // the sample format both decode to the same MD5 in; null: lossy
    } rows[] = {
        {"16-bit PCM stays 16-bit", "flac", "tone_44100_16_stereo.wav", "tone_44100_16_stereo.flac",
         "flac", "44100", "2", 132300, "s16le"},
        {"24-bit PCM stays 24-bit", "flac", "tone_48000_24_stereo.wav", "tone_48000_24_stereo.flac",
         "flac", "48000", "2", 96000, "s24le"},
        {"a decoded source at its own length", "flac", "tone_cbr.mp3", "tone_cbr.flac", "flac",
         "44100", "2", 132300, "s16le"},
        {"8-bit PCM goes up to 16", "flac", "tone_8000_8_mono.wav", "tone_8000_8_mono.flac", "flac",
         "8000", "1", 16000, "s16le"},
        {"44.1 kHz is resampled to 48", "opus", "tone_44100_16_stereo.wav",
         "tone_44100_16_stereo.opus", "opus", "48000", "2", 144000, nullptr},
        {"48 kHz 24-bit as it is", "opus", "tone_48000_24_stereo.wav", "tone_48000_24_stereo.opus",
         "opus", "48000", "2", 96000, nullptr},
        {"mono at 22.05 kHz", "opus", "tone_22050_16_mono.wav", "tone_22050_16_mono.opus", "opus",
         "48000", "1", 96000, nullptr},
        {"AAC keeps 44.1 kHz", "aac", "tone_44100_16_stereo.wav", "tone_44100_16_stereo.m4a", "aac",
         "44100", "2", 132300, nullptr},
        {"AAC at 48 kHz from 24 bits", "aac", "tone_48000_24_stereo.wav",
         "tone_48000_24_stereo.m4a", "aac", "48000", "2", 96000, nullptr},
        {"AAC mono at 22.05 kHz", "aac", "tone_22050_16_mono.wav", "tone_22050_16_mono.m4a", "aac",
         "22050", "1", 44100, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.guards);
        // Each row starts from an empty folder, so a file found under the expected name can only
        // come from this run. The source is placed there too, so it has to be put back after the
        // emptying.
        fs::remove_all(media_);
        fs::create_directories(media_);
        const fs::path source = Source(r.fixture);
        const ProgramRun run = Program({"--no-window", "--mode", r.mode, source.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const fs::path made = media_ / r.output;
        ASSERT_TRUE(fs::exists(made)) << run.err;
        auto probe = Probe(made);
        EXPECT_EQ(probe["codec_name"], r.codec);
        EXPECT_EQ(probe["sample_rate"], r.rate);
        EXPECT_EQ(probe["channels"], r.channels);
        // Lossy codecs work in whole frames, so the length is exact only if the file tells the
        // decoder what to trim. With AAC frames of 1024 samples, 132300 samples need 130 frames,
        // which hold 133120.
        EXPECT_EQ(DecodedSamples(made), r.samples);
        if (r.lossless) {
            EXPECT_EQ(DecodedMd5(made, r.lossless), DecodedMd5(source, r.lossless));
        }
    }
}

TEST_F(OutputFormatsTest, FlacHoldsFloatAsTwentyFourBitsWithItsMd5AndASeekTable) {
    Register();
    const ProgramRun run = Program({"--no-window", "--mode", "flac", Source("float.wav").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path made = media_ / "float.flac";
    // ffmpeg decodes 24-bit FLAC into 32-bit samples, so the true depth is read from the raw
    // sample field.
    EXPECT_EQ(ProbeField(made, "stream=bits_per_raw_sample"), "24");
    EXPECT_EQ(DecodedSamples(made), 132300);
    // The reference decoder checks every frame's CRC and the MD5 STREAMINFO states.
    EXPECT_EQ(std::system(("flac -t -s " + Quote(made.string())).c_str()), 0);
    const std::string blocks = Shell("metaflac --list " + Quote(made.string()));
    // The label is looked for first, because the next check, that a text is absent, would also
    // pass on an empty listing.
    EXPECT_NE(blocks.find("MD5 signature: "), std::string::npos);
    // In FLAC an all-zero signature means that none was stored, and the decoder test above would
    // then have no MD5 to compare with.
    EXPECT_EQ(blocks.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos);
    EXPECT_NE(blocks.find("type: 3 (SEEKTABLE)"), std::string::npos);
    // Offsets in a seek table count from the first audio frame, not from the start of the file, so
    // the first point is 0 in both values.
    EXPECT_NE(blocks.find("point 0: sample_number=0, stream_offset=0"), std::string::npos);
    EXPECT_NE(blocks.find("total samples: 132300"), std::string::npos);
}

// A stream of many chunks: the file is the same byte for byte on one thread and on every core,
// and its frames are the ones ffmpeg's own FLAC encoder makes.
TEST_F(OutputFormatsTest, FlacOnEveryCoreWritesTheBytesOfOneThread) {
    Register();
    const fs::path source = media_ / "long.wav";
    // Forty seconds make 1764000 samples per channel, with noise on one and a steady tone on the
    // other, so the frames vary in size. The file is generated once and read by both runs, so what
    // the noise holds doesn't matter. -D turns off dithering.
    ASSERT_EQ(std::system(("sox -D -n -r 44100 -b 16 -c 2 " + Quote(source.string()) +
                           " synth 40 pinknoise sine 440 gain -6")
                              .c_str()),
              0);
    ProgramRun run =
        Program({"--no-window", "--mode", "flac", source.string()}, "env MINITOLUMI_THREADS=1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Moved away so that the second run can write long.flac again; a taken name would make it
    // choose another, as the _2 file in the --riff test shows.
    fs::rename(media_ / "long.flac", media_ / "one.flac");
    run = Program({"--no-window", "--mode", "flac", source.string()}, "env MINITOLUMI_THREADS=8");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAll(media_ / "long.flac"), ReadAll(media_ / "one.flac"));
    // framemd5 prints one line per packet; fields 5 and 6 are its size and hash. The timestamps
    // before them are cut off, as they aren't part of the frame's bytes. No level is given on
    // either side, and both default to 5; a change of the program's default would make this
    // comparison fail.
    const std::string theirs = Shell("ffmpeg -v error -i " + Quote(source.string()) +
                                     " -c:a flac -f framemd5 - | grep -v '^#' | cut -d, -f5,6 |"
                                     " grep -v '^ *0,'"); // the encoder's empty last packet
    // Copies the packets without decoding, so the hashes are of the frames as they were written.
    const std::string ours = Shell("ffmpeg -v error -i " + Quote((media_ / "long.flac").string()) +
                                   " -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5,6");
    // Two empty listings would be equal, so this makes sure that there were frames to compare.
    EXPECT_GT(ours.size(), 1000u);
    // Compared as a bool so that a mismatch doesn't print both long listings.
    EXPECT_TRUE(ours == theirs) << "the frames differ from ffmpeg's";
    EXPECT_EQ(DecodedMd5(media_ / "long.flac", "s16le"), DecodedMd5(source, "s16le"));
}

// The readers' views of one file's tags, one "key=value" a line, the cover as its MD5.
std::string MutagenTags(const fs::path& file) {
    // The formats keep the same facts in different places, and the script brings them to one form.
    // FLAC has picture blocks, Opus a base64 picture inside a comment, and MP4 a covr atom, whose
    // presence also selects the MP4 key names. MP4 stores track and disc as number pairs, while
    // the others hold number and total in separate fields; both come out as "3/12".
    const std::string script = R"PY(
import base64, hashlib, sys, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
t = f.tags
def out(k, v): print(f"{k}={v}")
if hasattr(f, "pictures") and f.pictures:
    out("cover", hashlib.md5(f.pictures[0].data).hexdigest())
if "covr" in t:
    out("cover", hashlib.md5(bytes(t["covr"][0])).hexdigest())
    for k, name in [("\xa9nam", "title"), ("\xa9ART", "artist"), ("\xa9alb", "album"),
                    ("aART", "albumartist"), ("\xa9day", "date"), ("\xa9gen", "genre"),
                    ("\xa9cmt", "comment")]:
        out(name, t[k][0])
    out("track", "%d/%d" % t["trkn"][0])
    out("disc", "%d/%d" % t["disk"][0])
else:
    for b in t.get("metadata_block_picture", []):
        out("cover", hashlib.md5(Picture(base64.b64decode(b)).data).hexdigest())
    for k in ["title", "artist", "album", "albumartist", "date", "genre"]:
        out(k, t[k][0])
    out("comment", t["description"][0])
    out("track", t["tracknumber"][0] + "/" + t["tracktotal"][0])
    out("disc", t["discnumber"][0] + "/" + t["disctotal"][0])
)PY";
    // A missing tag raises an exception in the script. With stderr merged in, the traceback
    // becomes part of the returned text and shows in the failing check's message.
    return Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(file.string()) + " 2>&1");
}

TEST_F(OutputFormatsTest, TagsAndCoverReadBackTheSameInEveryReader) {
    Register();
    const fs::path source = Source("tagged.mp3");
    // Reading from stdin keeps the path out of md5sum's output. The newline left at the end makes
    // the later search match a whole cover line.
    const std::string coverMd5 =
        Shell("md5sum < " + Quote((fixtures_ / "cover.png").string()) + " | cut -d' ' -f1");
    // The three outputs differ in extension, so they can lie side by side in one folder and be
    // made from the same source.
    for (const auto& [mode, output] :
         {std::pair{"flac", "tagged.flac"}, {"opus", "tagged.opus"}, {"aac", "tagged.m4a"}}) {
        SCOPED_TRACE(mode);
        const ProgramRun run = Program({"--no-window", "--mode", mode, source.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const fs::path made = media_ / output;

        const std::string mutagen = MutagenTags(made);
        // The newline closes each value, so "track=3/12" would not be satisfied by "track=3/120".
        for (const char* line :
             {"title=夜明けの歌\n", "artist=山田 花子\n", "album=はじまりのアルバム\n",
              "albumartist=山田 花子\n", "track=3/12\n", "disc=1/2\n", "date=2024\n",
              "genre=ポップ\n", "comment=テスト用\n"})
            EXPECT_NE(mutagen.find(line), std::string::npos) << line << mutagen;
        EXPECT_NE(mutagen.find("cover=" + coverMd5), std::string::npos) << mutagen;

        // Tags are asked for on both the container and the stream, because ffprobe reports those
        // of an Ogg file on its stream. Key names vary with the format, so the search starts at
        // the equals sign. It can't tell artist from album artist, which have the same value here;
        // the mutagen check does that.
        const std::string ffprobe =
            Shell("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                  Quote(made.string()));
        for (const char* tag : {"=夜明けの歌\n", "=山田 花子\n", "=はじまりのアルバム\n", "=2024\n",
                                "=ポップ\n", "=テスト用\n"})
            EXPECT_NE(ffprobe.find(tag), std::string::npos) << tag << ffprobe;

        // The three -s options reduce the output to bare values in the order asked, so the whole
        // text can be compared at once.
        const std::string exif =
            Shell("exiftool -s -s -s -Title -Artist -Album -Genre " + Quote(made.string()));
        EXPECT_EQ(exif, "夜明けの歌\n山田 花子\nはじまりのアルバム\nポップ\n");
    }
}

TEST_F(OutputFormatsTest, AFolderOfNestedAlbumsConvertsEachFileBesideItself) {
    Register();
    const fs::path music = media_ / "music";
    // Four entries should be converted. The other three are a file in a hidden folder, a hidden
    // file and an image. Spaces, Japanese characters and an upper-case extension test how paths
    // are passed on and how the output name is formed.
    for (const auto& [fixture, as] :
         {std::pair{"tone_44100_16_stereo.wav", "music/A/01 夜明け.wav"},
          {"tone_cbr.mp3", "music/A/02.mp3"},
          {"tone.flac", "music/B/disc 1/01.flac"},
          {"tone_22050_16_mono.wav", "music/B/disc 2/01.WAV"},
          {"tone_cbr.mp3", "music/.trash/old.mp3"},
          {"tone_cbr.mp3", "music/A/.hidden.mp3"},
          {"cover.png", "music/A/cover.png"}}) {
        // The nested folders have to exist before the fixture is placed in them.
        fs::create_directories((media_ / as).parent_path());
        Source(fixture, as);
    }
    const ProgramRun run = Program({"--no-window", "--mode", "aac", music.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The image and the hidden files must not count as failures either: they are left out before
    // the batch starts.
    EXPECT_NE(run.err.find("4 converted, 0 failed"), std::string::npos) << run.err;
    // The new extension replaces the old one whatever its case: 01.WAV becomes 01.m4a.
    for (const char* made : {"A/01 夜明け.m4a", "A/02.m4a", "B/disc 1/01.m4a", "B/disc 2/01.m4a"})
        EXPECT_EQ(Probe(music / made)["codec_name"], "aac") << made;
    for (const char* left : {".trash/old.m4a", "A/.hidden.m4a", "A/cover.m4a"})
        EXPECT_FALSE(fs::exists(music / left)) << left;
    // A hidden folder given by its name is the user's choice: it is walked.
    const ProgramRun hidden =
        Program({"--no-window", "--mode", "aac", (music / ".trash").string()});
    EXPECT_EQ(hidden.exitCode, 0) << hidden.err;
    EXPECT_TRUE(fs::exists(music / ".trash/old.m4a"));
    // A folder without media ends with exit code 2, the code that the usage errors below give, and
    // not as a batch of zero files that succeeded.
    fs::create_directories(media_ / "nothing");
    const ProgramRun none = Program({"--no-window", (media_ / "nothing").string()});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("no media file in the folders given"), std::string::npos);
}

TEST_F(OutputFormatsTest, RiffChoosesTheRiffFormOfMp3) {
    Register();
    const fs::path source = Source("tone_44100_16_stereo.wav");
    ProgramRun run = Program({"--no-window", "--mode", "mp3", "--riff", source.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The name still ends in .mp3; only the first four bytes tell that the audio is wrapped in
    // RIFF.
    EXPECT_EQ(ReadAll(media_ / "tone_44100_16_stereo.mp3").substr(0, 4), "RIFF");
    // The first output is still there, so this run must leave it alone and write to the name with
    // _2.
    run = Program({"--no-window", "--mode", "mp3", source.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without it, the plain form: MPEG audio frames from the first byte (a source without tags).
    EXPECT_EQ(ReadAll(media_ / "tone_44100_16_stereo_2.mp3").substr(0, 2), "\xFF\xFB");
}

TEST_F(OutputFormatsTest, UnknownModesQualitiesAndMisplacedOptionsAreUsageErrors) {
    Register();
    const std::string file = Source("tone_44100_16_stereo.wav").string();
    // Each rejected quality is one past the last entry: 9 for FLAC's 0 to 8, 14 for Opus's 0 to 13
    // and 10 for AAC's 0 to 9. A mode that gains or loses an entry needs its row changed, along
    // with the --list test.
    struct Row {
        std::vector<std::string> arguments;
        const char* says;
    } rows[] = {
        {{"--mode", "ogg", file}, "--mode takes wav, mp3, wma, extract, flac, opus or aac"},
        {{"--mode", "flac", "--quality", "9", file}, "--quality 9 names no entry (0 to 8"},
        {{"--mode", "opus", "--quality", "14", file}, "--quality 14 names no entry (0 to 13"},
        {{"--mode", "aac", "--quality", "10", file}, "--quality 10 names no entry (0 to 9"},
        {{"--mode", "flac", "--keep", file}, "--keep keeps the source's format in wav mode only"},
        {{"--mode", "aac", "--riff", file}, "--riff chooses the RIFF form of mp3 mode only"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> arguments = {"--no-window"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        const ProgramRun run = Program(arguments);
        // The message labels the failure, since the rows have no names of their own.
        EXPECT_EQ(run.exitCode, 2) << r.says;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    }
    // Together with the count below, this shows that no rejected run left an output behind.
    // Directory order is unspecified, but with a single entry it doesn't matter.
    EXPECT_EQ(fs::directory_iterator(media_)->path().filename(), "tone_44100_16_stereo.wav");
    EXPECT_EQ(std::distance(fs::directory_iterator(media_), fs::directory_iterator()), 1);
}

TEST_F(OutputFormatsTest, ListAndHelpNameTheNewModesAndTheirDefaults) {
    Register();
    const ProgramRun list = Program({"--list"});
    ASSERT_EQ(list.exitCode, 0);
    // Number and name are separated by a tab. The texts are searched for in the whole listing, so
    // neither their order nor the section they stand in is checked. The first and last entries of
    // each mode are covered, and so is the one marked as default.
    for (const char* line :
         {"flac (--mode flac --quality N), compression level:\n", "0\tlevel 0 (fastest)\n",
          "5\tlevel 5 (default)\n", "8\tlevel 8 (smallest)\n", "0\t32 kbit/s\n",
          "6\t128 kbit/s (default)\n", "13\t512 kbit/s\n",
          "aac (--mode aac --quality N), AAC-LC:\n", "0\t64 kbit/s\n", "6\t192 kbit/s (default)\n",
          "9\t320 kbit/s\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line;
    // The last text spans a line break and its indentation, so rewrapping the help means changing
    // it here too.
    const ProgramRun help = Program({"--help"});
    for (const char* text : {"wav|mp3|wma|extract|flac|opus|aac", "--riff", "FILE|FOLDER",
                             "defaults: flac level 5,\n              opus 128 kbit/s, aac 192"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

} // namespace
