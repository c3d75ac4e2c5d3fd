#include "platform/filters/sinks/file_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/com/com.h"
#include "platform/filters/system_filters.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/platform/filters/file_size_limit.h"

using namespace testing_filters;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSystemFilters();
        dir_ = fs::temp_directory_path() /
               ("fw-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   writer_.PutVoid()),
                  S_OK);
        ASSERT_EQ(writer_.As(&sink_), S_OK);
        ASSERT_EQ(writer_->FindPin("in", pin_.Put()), S_OK);
        ASSERT_EQ(pin_.As(&mem_), S_OK);
        writer_->JoinFilterGraph(&graph_, "writer");
    }
    void TearDown() override {
        writer_->Stop();
        if (src_)
            Unlink(src_);
        pin_->Disconnect();
        fs::remove_all(dir_);
    }

    // Connects a source that sends nothing, so the test pushes the samples itself.
    void ConnectIdleSource(MediaType mt) {
        src_ = new TestSource(std::move(mt), 0);
        holdSrc_ = Hold(src_);
        ASSERT_EQ(src_->pin->Connect(pin_.Get(), nullptr), S_OK);
        ASSERT_EQ(mem_->GetAllocator(alloc_.Put()), S_OK);
        ALLOCATOR_PROPERTIES actual{};
        alloc_->Decommit();
        ASSERT_EQ(alloc_->SetProperties({2, 1 << 20, 1, 0}, &actual), S_OK);
        ASSERT_EQ(alloc_->Commit(), S_OK);
    }

    HRESULT Push(const std::vector<uint8_t>& bytes, std::optional<int64_t> at) {
        ComPtr<IMediaSample> s;
        HRESULT hr = alloc_->GetBuffer(s.Put(), nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        s->SetActualDataLength(static_cast<int32_t>(bytes.size()));
        if (at) {
            REFERENCE_TIME a = *at, b = *at + static_cast<int64_t>(bytes.size());
            s->SetTime(&a, &b);
        }
        return mem_->Receive(s.Get());
    }

    fs::path dir_;
    FakeGraph graph_;
    ComPtr<IBaseFilter> writer_;
    ComPtr<IFileSinkFilter> sink_;
    ComPtr<IPin> pin_;
    ComPtr<IMemInputPin> mem_;
    ComPtr<IMemAllocator> alloc_;
    TestSource* src_ = nullptr;
    ComPtr<IBaseFilter> holdSrc_;
};

TEST_F(FileWriterTest, PlacesSamplesByTimeAppendsUntimedOnesAndRewritesThroughItsStream) {
    const fs::path file = dir_ / "out.bin";
    std::ofstream{file}.close(); // the empty file that claims the name
    ASSERT_EQ(sink_->SetFileName(file.string(), nullptr), S_OK);
    std::string name;
    ASSERT_EQ(sink_->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, file.string());
    ConnectIdleSource(MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE));

    ASSERT_EQ(writer_->Run(0), S_OK);
    EXPECT_EQ(fs::file_size(file), 0u);
    std::vector<uint8_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(Push({1, 2, 3, 4}, 8), S_OK);
    EXPECT_EQ(Push(big, 12), S_OK);
    EXPECT_EQ(Push({9, 9}, std::nullopt), S_OK); // behind the last byte written

    ComPtr<IStream> stream;
    ASSERT_EQ(pin_.As(&stream), S_OK);
    uint64_t at = 0;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at, 12u + big.size() + 2);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(stream->Write("HEAD", 4, nullptr), S_OK);

    EXPECT_EQ(pin_->EndOfStream(), S_OK);
    EXPECT_EQ(graph_.Count(EC_COMPLETE), 1);
    ASSERT_EQ(writer_->Stop(), S_OK);

    // After the stop the stream still reaches the file, which is not truncated again.
    ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("TAIL", 4, nullptr), S_OK);
    ASSERT_EQ(stream->Seek(8, STREAM_SEEK_SET, nullptr), S_OK);
    uint8_t back[4] = {};
    uint32_t read = 0;
    EXPECT_EQ(stream->Read(back, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    std::vector<uint8_t> expected = {'H', 'E', 'A', 'D', 'T', 'A', 'I', 'L', 1, 2, 3, 4};
    expected.insert(expected.end(), big.begin(), big.end());
    expected.insert(expected.end(), {9, 9});
    EXPECT_EQ(ReadFile(file), expected);
}

// Small samples are written in batches; what lands on disk must not depend on where a batch
// ends: a sample placed over earlier bytes wins over them, and the end of the stream leaves the
// whole file on disk before the stop.
TEST_F(FileWriterTest, ManySmallSamplesAndARewriteOfEarlierBytesLandInOrder) {
    const fs::path file = dir_ / "frames.bin";
    ASSERT_EQ(sink_->SetFileName(file.string(), nullptr), S_OK);
    ConnectIdleSource(MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    ASSERT_EQ(writer_->Run(0), S_OK);

    constexpr size_t kFrame = 4608, kFrames = 150; // well past one batch
    std::vector<uint8_t> expected;
    for (size_t f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame(kFrame, static_cast<uint8_t>(f));
        ASSERT_EQ(Push(frame, static_cast<int64_t>(f * kFrame)), S_OK);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // Over the last frame and the one before it, which may still be waiting to be written.
    const size_t at = (kFrames - 2) * kFrame + 100;
    const std::vector<uint8_t> patch(kFrame, 0xEE);
    ASSERT_EQ(Push(patch, static_cast<int64_t>(at)), S_OK);
    std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<ptrdiff_t>(at));
    ASSERT_EQ(Push({7, 7, 7}, std::nullopt), S_OK); // after the file's end, not the patch's
    expected.insert(expected.end(), {7, 7, 7});

    EXPECT_EQ(pin_->EndOfStream(), S_OK);
    EXPECT_EQ(ReadFile(file), expected);
    ASSERT_EQ(writer_->Stop(), S_OK);
    EXPECT_EQ(ReadFile(file), expected);
}

// None of these is written to, truncated or waited on: the state change fails and whatever is
// under the name stays as it was.
TEST_F(FileWriterTest, AFileThatCannotBeOpenedFailsTheStateChange) {
    const fs::path data = dir_ / "someone.wav", fifo = dir_ / "fifo.wav", link = dir_ / "link.wav";
    { std::ofstream(data) << "their bytes"; }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(data, link);
    struct Row {
        const char* what;
        std::optional<std::string> name;
        HRESULT expected; // 0: any failure
    } rows[] = {
        {"no name set", std::nullopt, 0},
        {"missing folder", (dir_ / "missing" / "out.wav").string(),
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a folder", dir_.string(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {"a file holding another's data", data.string(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {"a FIFO", fifo.string(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {"a symbolic link", link.string(), 0},
        {"a name over 255 bytes", (dir_ / (std::string(252, 'n') + ".wav")).string(),
         HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
    };
    ConnectIdleSource(MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.name) {
            ASSERT_EQ(sink_->SetFileName(*row.name, nullptr), S_OK);
        }
        const HRESULT paused = writer_->Pause();
        EXPECT_TRUE(FAILED(paused));
        if (row.expected) {
            EXPECT_EQ(paused, row.expected);
        }
        EXPECT_TRUE(FAILED(writer_->Run(0)));
        FILTER_STATE state;
        writer_->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
    }
    EXPECT_EQ(sink_->SetFileName("", nullptr), E_INVALIDARG);
    EXPECT_EQ(ReadFile(data),
              (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A second run of the same writer starts its own file afresh; no one else's file is needed.
TEST_F(FileWriterTest, ANewRunEmptiesTheFileItsOwnEarlierRunWrote) {
    const fs::path file = dir_ / "again.bin";
    ASSERT_EQ(sink_->SetFileName(file.string(), nullptr), S_OK);
    ConnectIdleSource(MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    ASSERT_EQ(writer_->Run(0), S_OK); // creates the file
    EXPECT_EQ(Push({1, 2, 3, 4, 5, 6}, 0), S_OK);
    ASSERT_EQ(writer_->Stop(), S_OK);
    EXPECT_EQ(fs::file_size(file), 6u);
    ASSERT_EQ(writer_->Run(0), S_OK);
    ASSERT_EQ(alloc_->Commit(), S_OK); // the stop decommitted it
    EXPECT_EQ(Push({7, 8}, 0), S_OK);
    ASSERT_EQ(writer_->Stop(), S_OK);
    EXPECT_EQ(ReadFile(file), (std::vector<uint8_t>{7, 8}));
}

// Writes go out behind the samples; the first failed one still ends the stream with its error,
// and nothing after it reaches the file, which holds an unbroken start of what was sent.
TEST_F(FileWriterTest, AFailedWriteEndsTheStreamAndLeavesAnUnbrokenStart) {
    const fs::path file = dir_ / "full.bin";
    ASSERT_EQ(sink_->SetFileName(file.string(), nullptr), S_OK);
    ConnectIdleSource(MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    ASSERT_EQ(writer_->Run(0), S_OK);

    constexpr rlim_t kLimit = 600 * 1024;
    constexpr size_t kFrame = 4096;
    std::vector<uint8_t> sent;
    HRESULT failed = S_OK;
    {
        FileSizeLimit full(kLimit);
        ASSERT_TRUE(full.IsSet());
        int after = 0; // samples offered after the first refusal, each refused too
        for (size_t f = 0; f < 1024 && after < 3; ++f) {
            std::vector<uint8_t> frame(kFrame, static_cast<uint8_t>(f * 7 + 1));
            const HRESULT hr = Push(frame, std::nullopt);
            if (FAILED(hr)) {
                if (failed == S_OK)
                    failed = hr;
                ++after;
                EXPECT_EQ(hr, failed);
                continue;
            }
            sent.insert(sent.end(), frame.begin(), frame.end());
        }
        pin_->EndOfStream();
        ASSERT_EQ(writer_->Stop(), S_OK);
    }

    EXPECT_EQ(failed, HResultFromErrno(EFBIG));
    EXPECT_EQ(graph_.Count(EC_ERRORABORT), 1);
    const std::vector<uint8_t> written = ReadFile(file);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LE(written.size(), kLimit);
    ASSERT_LE(written.size(), sent.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), sent.begin()));
}

TEST_F(FileWriterTest, AcceptsAnyType) {
    const GUID odd = MakeGuid("{12345678-0000-0000-0000-000000000001}");
    for (const MediaType& mt : {MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE), PcmType(),
                                MediaType(odd, odd), MediaType()})
        EXPECT_EQ(pin_->QueryAccept(mt.Raw()), S_OK);
}

} // namespace
