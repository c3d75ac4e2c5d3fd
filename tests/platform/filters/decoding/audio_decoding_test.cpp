#include "platform/filters/decoding/audio_decoding.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/com/error_reason.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/worker_pool.h"
#include "platform/filters/decoding/chunk_decoding.h"
#include "tests/platform/filters/pcm_compare.h"

namespace {
using namespace testpcm;

struct DecodeResult {
    bool opened = false;
    PcmFormat format;
    std::vector<uint8_t> pcm;
};

// A stream's packets and media type, for feeding a decoder by hand.
struct Packets {
    MediaType mt;
    std::vector<std::vector<uint8_t>> list;
};

Packets ReadPackets(const std::string& path) {
    Packets p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return p;
    avformat_find_stream_info(fmt, nullptr);
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        p.mt = AudioMediaTypeFromCodec(*fmt->streams[index]->codecpar);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index)
                p.list.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return p;
}

// Decodes the first audio stream of a file the way a splitter hands it over: the codec's
// media type, then one packet at a time.
DecodeResult DecodeFile(const std::string& path) {
    DecodeResult r;
    Packets in = ReadPackets(path);
    AudioDecoding dec;
    r.opened = !in.list.empty() && dec.Open(in.mt.Raw());
    if (!r.opened)
        return r;
    r.format = dec.OutputFormat();
    for (const std::vector<uint8_t>& packet : in.list)
        dec.Decode(packet, r.pcm);
    dec.Finish(r.pcm);
    return r;
}

struct Row {
    const char* file;
    uint32_t rate;
    uint16_t channels;
    bool exact; // lossless: sample for sample; lossy: aligned within a small error
};

class DecodeAgainstReference : public ::testing::TestWithParam<Row> {};

TEST_P(DecodeAgainstReference, MatchesTheCommandLineDecode) {
    const Row& row = GetParam();
    std::string path = Fixture(row.file);
    DecodeResult ours = DecodeFile(path);
    ASSERT_TRUE(ours.opened) << row.file;
    EXPECT_EQ(ours.format, (PcmFormat{row.rate, 16, row.channels}));
    std::vector<int16_t> a = AsS16(FfmpegDecode(path));
    std::vector<int16_t> b = AsS16(ours.pcm);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    if (row.exact) {
        EXPECT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b) << "first difference at "
                            << (std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                a.begin());
        return;
    }
    // Lossy: the command line skips the encoder's priming samples, which arrive here as decoded
    // audio; otherwise the same frames decode to the same samples.
    long frameDiff = long(b.size() / row.channels) - long(a.size() / row.channels);
    EXPECT_LE(std::labs(frameDiff), 4096) << "length differs by " << frameDiff << " frames";
    long shift = BestShift(a, b, row.channels, 3000);
    double diff = RmsDifference(a, b, row.channels, shift);
    EXPECT_LT(diff, 0.02 * Rms(a)) << "shift " << shift;
    EXPECT_GT(Rms(b), 0.5 * Rms(a));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeAgainstReference,
    ::testing::Values(Row{"tone_cbr.mp3", 44100, 2, false}, Row{"tone_vbr.mp3", 44100, 2, false},
                      Row{"mpeg1_mp2.mpg", 44100, 2, false}, Row{"dvd_ac3.vob", 48000, 2, false},
                      Row{"aac.m4a", 44100, 2, false}, Row{"vorbis.ogg", 44100, 2, false},
                      Row{"wma2.wma", 44100, 2, false}, Row{"tone.flac", 44100, 2, true},
                      Row{"avi_ima.avi", 44100, 2, true}, Row{"alaw.wav", 8000, 1, true},
                      Row{"float.wav", 44100, 2, true}, Row{"opus.ogg", 48000, 2, false},
                      Row{"eac3.mka", 48000, 2, false}, Row{"be16.aiff", 44100, 2, true},
                      Row{"adpcm_ms.wav", 44100, 2, true}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(AudioDecoding, LosslessSourceKeepsItsDepth) {
    std::string path = Fixture("tone_24.flac");
    DecodeResult ours = DecodeFile(path);
    ASSERT_TRUE(ours.opened);
    EXPECT_EQ(ours.format, (PcmFormat{48000, 24, 2}));
    EXPECT_TRUE(ours.pcm == FfmpegDecode(path, "s24le"));
}

TEST(AudioDecoding, RefusesPlainPcmAndUnknownTypes) {
    MediaType pcm = MakePcmMediaType(44100, 16, 2);
    EXPECT_EQ(AudioDecoding::DecodableCodec(pcm.Raw()), 0);
    MediaType noFormat(MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
    EXPECT_EQ(AudioDecoding::DecodableCodec(noFormat.Raw()), 0);
    AudioDecoding dec;
    EXPECT_FALSE(dec.Open(pcm.Raw()));

    // A codec that does not open for the type says why, in FFmpeg's words.
    WAVEFORMATEX w{};
    w.wFormatTag = 0x0161; // WMA v2, which needs its block alignment
    w.nChannels = 2;
    w.nSamplesPerSec = 44100;
    w.nAvgBytesPerSec = 16000;
    ClearErrorReason();
    EXPECT_FALSE(dec.Open(MakeAudioMediaType(WaveFormatBytes(w)).Raw()));
    EXPECT_EQ(TakeErrorReason().rfind("wmav2 decoder: avcodec_open2: ", 0), 0u);
}

// Damaged packets are skipped: garbage between sound frames neither stops the decode nor
// loses the frames around it.
TEST(AudioDecoding, SkipsDamagedPackets) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    w.nChannels = 2;
    w.nSamplesPerSec = 44100;
    w.nAvgBytesPerSec = 16000;
    w.nBlockAlign = 1;
    MediaType mt = MakeAudioMediaType(WaveFormatBytes(w));
    std::vector<uint8_t> file = CommandOutput("cat '" + Fixture("tone_cbr.mp3") + "'");
    ASSERT_GT(file.size(), 20000u);
    AudioDecoding dec;
    ASSERT_TRUE(dec.Open(mt.Raw()));
    std::vector<uint8_t> clean, damaged;
    for (size_t at = 0; at < file.size(); at += 4096)
        dec.Decode(std::span(file).subspan(at, std::min<size_t>(4096, file.size() - at)), clean);
    dec.Finish(clean);
    std::vector<uint8_t> noise(3000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 7919 + 13);
    for (size_t at = 0; at < file.size(); at += 4096) {
        dec.Decode(std::span(file).subspan(at, std::min<size_t>(4096, file.size() - at)), damaged);
        if (at == 8192) {
            EXPECT_EQ(dec.Decode(noise, damaged), S_OK) << "damage is skipped, not a failure";
        }
    }
    dec.Finish(damaged);
    ASSERT_GT(clean.size(), 44100u * 4);
    // At most the few frames that the noise touched are lost.
    EXPECT_GT(damaged.size(), clean.size() - 8 * 1152 * 4);
}

// Several threads (chunks for FLAC and MP3, frame threads for other codecs) hold packets back:
// the end of the stream and a flush (a seek) must still give exactly the samples one decoder
// gives, none lost and none from before the flush, and the same on any number of threads, none
// started included. Chunks of three packets put a seam every few frames; the MP3 at 8 kbit/s has
// 26-byte frames whose reservoir reaches back over many chunks. One chunk longer than the stream
// is one decoder.
constexpr size_t kWholeStream = size_t(1) << 30;

class ThreadedDecode : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { SetChunkDecodingTuning({}); }
};

TEST_P(ThreadedDecode, GivesTheSamplesOfOneDecoder) {
    Packets in = ReadPackets(Fixture(GetParam()));
    ASSERT_GT(in.list.size(), 20u);
    const size_t n = in.list.size(), resume = n / 3;
    // Trimmed ends: the start's first 1000 frames and the end's last 500 are dropped, and a
    // packet in the middle only primes.
    auto trimOf = [&](size_t i, size_t first) {
        return AudioTrim{i == first ? 1000u : 0u, i + 1 == n ? 500u : 0u, i == first + 5};
    };
    auto decode = [&](size_t chunkPackets, unsigned threads, bool seek, bool trim,
                      bool noWorkers = false) {
        SetChunkDecodingTuning({.chunkPackets = chunkPackets, .noWorkers = noWorkers});
        AudioDecoding dec;
        std::vector<uint8_t> pcm;
        if (!dec.Open(in.mt.Raw(), threads))
            return pcm;
        size_t first = 0;
        if (seek) { // half the stream, then a seek back to a third of it
            for (size_t i = 0; i < n / 2; ++i)
                dec.Decode(in.list[i], pcm);
            dec.Reset();
            pcm.clear();
            first = resume;
        }
        for (size_t i = first; i < n; ++i)
            dec.Decode(in.list[i], pcm, trim ? trimOf(i, first) : AudioTrim{});
        dec.Finish(pcm);
        return pcm;
    };
    for (bool seek : {false, true})
        for (bool trim : {false, true}) {
            std::vector<uint8_t> one = decode(kWholeStream, 1, seek, trim);
            ASSERT_FALSE(one.empty());
            for (unsigned threads : {1u, 2u, 8u})
                EXPECT_TRUE(decode(3, threads, seek, trim) == one)
                    << threads << " threads, seek " << seek << ", trim " << trim;
            // No worker could be started: the caller decodes the chunks itself.
            EXPECT_TRUE(decode(3, 8, seek, trim, /*noWorkers=*/true) == one)
                << "no workers, seek " << seek << ", trim " << trim;
        }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThreadedDecode,
                         ::testing::Values("tone.flac", "tone_24.flac", "tone_cbr.mp3",
                                           "tone_vbr.mp3", "tone_22050_8k.mp3", "aac.m4a"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A chunk whose decoder does not open on a worker (as when memory runs out) is decoded again on
// the caller's thread, to the same samples; when that fails too, the stream fails with the
// reason, and nothing after the failed chunk comes out.
TEST(ChunkDecoding, AChunkThatCannotBeDecodedIsTriedAgainOrFailsTheStream) {
    Packets in = ReadPackets(Fixture("tone.flac"));
    ASSERT_GT(in.list.size(), 20u);
    auto decode = [&](int failingOpens, unsigned threads, std::string* failure) {
        SetChunkDecodingTuning({.chunkPackets = 3, .failingOpens = failingOpens});
        AudioDecoding dec;
        std::vector<uint8_t> pcm;
        EXPECT_TRUE(dec.Open(in.mt.Raw(), threads));
        for (const std::vector<uint8_t>& p : in.list)
            dec.Decode(p, pcm);
        dec.Finish(pcm);
        *failure = dec.Failure();
        SetChunkDecodingTuning({});
        return pcm;
    };
    std::string failure;
    const std::vector<uint8_t> one = decode(0, 1, &failure);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(failure, "");
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_TRUE(decode(1, threads, &failure) == one) << "a chunk's decoder failed once";
        EXPECT_EQ(failure, "");
        const std::vector<uint8_t> failed = decode(1 << 20, threads, &failure);
        EXPECT_NE(failure.find("decoder does not open"), std::string::npos) << failure;
        EXPECT_LT(failed.size(), one.size());
    }
}

// Garbage in the stream leaves a decoder in a state its lead does not always rebuild: a chunk
// that starts just after it may differ from one decoder in the frame or so next to the damage,
// but never in length, and nowhere else. Since the chunks follow from the stream alone, the
// samples are the same on one thread as on many.
TEST(ChunkDecoding, DamageChangesAtMostTheFramesNextToIt) {
    Packets in = ReadPackets(Fixture("damaged_notag.mp3"));
    ASSERT_GT(in.list.size(), 20u);
    auto decode = [&](size_t chunkPackets, unsigned threads) {
        SetChunkDecodingTuning({.chunkPackets = chunkPackets});
        AudioDecoding dec;
        std::vector<uint8_t> pcm;
        if (dec.Open(in.mt.Raw(), threads)) {
            for (const std::vector<uint8_t>& p : in.list)
                dec.Decode(p, pcm);
            dec.Finish(pcm);
        }
        return AsS16(pcm);
    };
    const std::vector<int16_t> one = decode(kWholeStream, 1), chunked = decode(3, 4);
    EXPECT_TRUE(decode(3, 1) == chunked) << "one thread decodes the same chunks";
    SetChunkDecodingTuning({});
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(chunked.size(), one.size());
    size_t differ = 0;
    for (size_t i = 0; i < one.size(); ++i)
        differ += one[i] != chunked[i];
    EXPECT_LE(differ, 2u * 1152 * 2) << "samples differing";
}

// Chunks only for what they decode exactly: not for the fixed-point decoders (MP2) or codecs that
// carry more state (AAC).
TEST(ChunkDecoding, OnlyForCodecsWhoseChunksDecodeExactly) {
    struct Case {
        const char* file;
        bool chunked;
    } cases[] = {
        {"tone.flac", true}, {"tone_cbr.mp3", true}, {"mpeg1_mp2.mpg", false}, {"aac.m4a", false}};
    WorkerPool pool(2);
    for (const Case& c : cases) {
        AVFormatContext* fmt = nullptr;
        ASSERT_GE(avformat_open_input(&fmt, Fixture(c.file).c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
        int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        ASSERT_GE(index, 0);
        EXPECT_EQ(ChunkDecoding::Create(*fmt->streams[index]->codecpar, pool) != nullptr, c.chunked)
            << c.file;
        avformat_close_input(&fmt);
    }
}
} // namespace
