/*
 * Checks the file source by itself: the stream type it offers for a file, the codes of a failed
 * load, and the reader on its output pin. Each test has TestGraph::AddFileSource load a fixture
 * and then looks at the result or the pin, with no downstream filter connected. The reader is
 * queried from that pin and serves reads without the graph running.
 */
#include "platform/filters/sources/file_source.h"

#include <gtest/gtest.h>
#include <thread>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"

namespace {

struct SourceCase {
    const char* file;
    GUID subtype;
};

class FileSourceKinds : public testing::TestWithParam<SourceCase> {};

TEST_P(FileSourceKinds, OutputPinOffersTheContentsStreamType) {
    TestGraph g;
    HRESULT hr;
    auto source = g.AddFileSource(Fixture(GetParam().file), &hr);
    ASSERT_EQ(hr, S_OK) << GetParam().file;
    auto pins = Pins(source.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 1u);
    MediaType mt = FirstOffered(pins[0].Get());
    EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt->subtype, GetParam().subtype) << GetParam().file;
    EXPECT_TRUE(Pins(source.Get(), PINDIR_INPUT).empty());
}

// clip.MPEG gets the same subtype as the .mpg file, so an upper-case extension changes nothing.
// M4A, Ogg and FLAC share one general subtype, which leaves telling them apart to the splitter.
INSTANTIATE_TEST_SUITE_P(Fixtures, FileSourceKinds,
                         testing::Values(SourceCase{"avi_pcm.avi", MEDIASUBTYPE_Avi},
                                         SourceCase{"mpeg1_mp2.mpg", MEDIASUBTYPE_MPEG1System},
                                         SourceCase{"clip.MPEG", MEDIASUBTYPE_MPEG1System},
                                         SourceCase{"dvd_ac3.vob", MEDIASUBTYPE_MPEG2_PROGRAM},
                                         SourceCase{"tone_8000_8_mono.wav", MEDIASUBTYPE_WAVE},
                                         SourceCase{"tone_cbr.mp3", MEDIASUBTYPE_MPEG1Audio},
                                         SourceCase{"wma2.wma", MEDIASUBTYPE_Asf},
                                         SourceCase{"aac.m4a", MEDIASUBTYPE_Container},
                                         SourceCase{"vorbis.ogg", MEDIASUBTYPE_Container},
                                         SourceCase{"tone.flac", MEDIASUBTYPE_Container}),
                         [](const auto& info) { return CaseName(info.param.file, info.index); });

TEST(FileSource, LoadFailsForMissingAndUnreadableFiles) {
    // The last three names end in known extensions and are still refused, so an extension alone is
    // not enough. A missing file reports the Win32 error wrapped as an HRESULT: 2 becomes
    // 0x80070002.
    const struct {
        const char* file;
        HRESULT expected;
    } cases[] = {
        {"no-such-file.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"text.mp3", VFW_E_UNKNOWN_FILE_TYPE},
        {"empty.mp3", VFW_E_UNKNOWN_FILE_TYPE},
        {"garbage.wav", VFW_E_UNKNOWN_FILE_TYPE},
    };
    for (const auto& c : cases) {
        TestGraph g;
        HRESULT hr;
        auto source = g.AddFileSource(Fixture(c.file), &hr);
        EXPECT_EQ(hr, c.expected) << c.file;
        EXPECT_FALSE(source) << c.file;
    }
}

TEST(FileSource, ReaderReadsTheFileAndRefusesWhileFlushing) {
    TestGraph g;
    HRESULT hr;
    std::string path = Fixture("tone_cbr.mp3");
    auto source = g.AddFileSource(path, &hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<uint8_t> whole = ReadWholeFile(path);
    auto pin = FirstPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IAsyncReader> reader;
    ASSERT_EQ(pin.As(&reader), S_OK);

    int64_t total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<int64_t>(whole.size()));

    // Concurrent readers at different places each get their own bytes.
    auto check = [&](int64_t at) {
        // Each call has its own buffer, and `at` + 1000 must stay within the file. The threads
        // read 200 times each from distant offsets, so a file position shared without locking
        // could hand one the other's bytes.
        std::vector<uint8_t> buf(1000);
        int32_t got = 0;
        for (int i = 0; i < 200; ++i) {
            if (reader->SyncRead(at, 1000, buf.data(), &got) != S_OK || got != 1000 ||
                !std::equal(buf.begin(), buf.end(), whole.begin() + at))
                return false;
        }
        return true;
    };
    // Each thread writes only its own flag, and both are read after the joins, so they need no
    // lock.
    bool a = false, b = false;
    std::thread t1([&] { a = check(100); });
    std::thread t2([&] { b = check(30000); });
    t1.join();
    t2.join();
    EXPECT_TRUE(a && b);

    uint8_t buf[64];
    int32_t got = 0;
    // Only 10 bytes are left at total - 10, so a request for 64 is cut to 10 and answered with
    // S_FALSE. That is a success code: callers have to look at the count, not just at SUCCEEDED.
    EXPECT_EQ(reader->SyncRead(total - 10, 64, buf, &got), S_FALSE);
    EXPECT_EQ(got, 10);
    reader->BeginFlush();
    EXPECT_EQ(reader->SyncRead(0, 64, buf, &got), VFW_E_WRONG_STATE);
    reader->EndFlush();
    EXPECT_EQ(reader->SyncRead(0, 64, buf, &got), S_OK);

    ComPtr<IFileSourceFilter> load;
    ASSERT_EQ(source.As(&load), S_OK);
    std::string cur;
    // Zeroed so that its pointers start out null. The caller owns the format block that GetCurFile
    // may fill in, hence FreeMediaType at the end.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(load->GetCurFile(&cur, &mt), S_OK);
    EXPECT_EQ(cur, path);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Audio);
    FreeMediaType(mt);
}

} // namespace
