/*
 * Tests the ASF reader, a filter that is source and splitter in one: LoadReader adds it to a graph
 * and loads a fixture through IFileSourceFilter, after which its audio pin is ready to connect.
 * The tests check the offered format and duration, the codes of failed loads, and the streamed
 * bytes against a stream copy.
 */
#include "platform/filters/sources/wm_asf_reader.h"

#include <gtest/gtest.h>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "tests/platform/filters/graph_test_util.h"
#include "tests/platform/filters/media_test_util.h"

namespace {

HRESULT LoadReader(TestGraph& g, const std::string& file, ComPtr<IBaseFilter>* reader) {
    *reader = g.Add(CLSID_WMAsfReader);
    if (!*reader)
        return E_FAIL;
    // `*reader` is already set when Load fails, so the failure test can still look at the filter's
    // pins. The null media type leaves it to the filter to recognise the file.
    ComPtr<IFileSourceFilter> load;
    HRESULT hr = reader->As(&load);
    return SUCCEEDED(hr) ? load->Load(Fixture(file), nullptr) : hr;
}

TEST(WmAsfReader, OffersEachFilesAudioAsCodedWithItsDuration) {
    for (const char* file : {"wma2.asf", "wma2.wma", "wmv_wma2.wmv"}) {
        SCOPED_TRACE(file);
        TestGraph g;
        ComPtr<IBaseFilter> reader;
        ASSERT_EQ(LoadReader(g, file, &reader), S_OK);
        auto outputs = Pins(reader.Get(), PINDIR_OUTPUT);
        ASSERT_EQ(outputs.size(), 1u); // no video pin
        MediaType mt = FirstOffered(outputs[0].Get());
        auto wfx = WaveFormatOf(mt.Raw());
        ASSERT_TRUE(wfx);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_WMAUDIO2);
        EXPECT_EQ(mt->subtype, AudioSubtype(WAVE_FORMAT_WMAUDIO2));
        EXPECT_GT(mt->cbFormat, kWaveFormatExBytes); // the codec's extra data
        ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(reader.As(&seeking), S_OK);
        REFERENCE_TIME d = 0;
        ASSERT_EQ(seeking->GetDuration(&d), S_OK);
        EXPECT_NEAR(d / 1e7, ProbeDuration(Fixture(file)), 0.002);
    }
}

TEST(WmAsfReader, LoadFailsForWhatItCannotRead) {
    const struct {
        const char* file;
        HRESULT expected;
    } cases[] = {{"missing.asf", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                 {"text.mp3", VFW_E_UNKNOWN_FILE_TYPE},
                 {"avi_noaudio.avi", VFW_E_INVALID_FILE_FORMAT}};
    // The codes tell apart a missing file, one of no known kind and a media file this reader
    // cannot use. None of them may leave an output pin behind.
    for (const auto& c : cases) {
        TestGraph g;
        ComPtr<IBaseFilter> reader;
        EXPECT_EQ(LoadReader(g, c.file, &reader), c.expected) << c.file;
        EXPECT_TRUE(Pins(reader.Get(), PINDIR_OUTPUT).empty());
    }
}

TEST(WmAsfReader, StreamsTheAudioPacketsToTheirEnd) {
    TempDir dir;
    TestGraph g;
    ComPtr<IBaseFilter> reader;
    ASSERT_EQ(LoadReader(g, "wma2.asf", &reader), S_OK);
    auto dump = g.AddDump(dir.File("out"));
    ASSERT_EQ(ConnectFirst(g.Builder(), reader.Get(), dump.Get()), S_OK);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_EQ(g.WaitForCompletion(), EC_COMPLETE);
    ASSERT_EQ(g.Stop(), S_OK);
    std::vector<uint8_t> reference = FfmpegCopyAudio(Fixture("wma2.asf"), "data");
    // Asserted first, as a failed reference and an empty dump would compare equal.
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(ReadWholeFile(dir.File("out")) == reference);
}

} // namespace
