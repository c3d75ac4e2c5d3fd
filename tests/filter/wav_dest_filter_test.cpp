#include "filter/wav_dest_filter.h"

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/filters/system_filters.h"
#include "tests/filter/wav_dest_test_support.h"

using namespace testing_filters;
using namespace wav_test;
namespace fs = std::filesystem;

namespace {

// The filter with its two counters in reach.
class ProbedWavDest final : public WavDestFilter {
public:
    ProbedWavDest(HRESULT* hr) : WavDestFilter(nullptr, hr) {}
    uint32_t Data() const { return dataBytes; }
    uint32_t Header() const { return headerBytes; }
    // Replaces the byte count, so a test can stand just below the 4 GB limit, or claim unwritten
    // bytes, without producing the data.
    void SetData(uint32_t v) { dataBytes = v; }
    // With an interval of zero the header is due at each sample, which makes such tests
    // independent of how fast they run.
    void RefreshEverySample() { headerInterval = std::chrono::milliseconds(0); }
};

// source -> WavDestFilter -> File Writer (or a test sink without IStream), driven directly.
struct Chain {
    explicit Chain(MediaType type, int samples, bool toWriter = true) {
        InstallSystemFilters();
        // src and wav are plain pointers for reaching test members; the ComPtr holders assigned
        // below own the objects and keep these pointers valid.
        src = new TestSource(std::move(type), samples);
        HRESULT hr = S_OK;
        wav = new ProbedWavDest(&hr);
        EXPECT_EQ(hr, S_OK);
        holdSrc = Hold(src);
        holdWav = Hold(wav);
        if (toWriter) {
            EXPECT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IBaseFilter, down.PutVoid()),
                      S_OK);
            // The process id separates test processes running side by side, and the counter
            // separates the chains within one process.
            file = fs::temp_directory_path() / ("wavdest-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter++) + ".wav");
            ComPtr<IFileSinkFilter> sink;
            down.As(&sink);
            sink->SetFileName(file.string(), nullptr);
        } else {
            testSink = new TestSink();
            down = Hold(testSink);
        }
        // Joining the fake graph gives the filters somewhere to send their events, which the tests
        // wait on. It happens before connecting and streaming, so no event is missed.
        for (IBaseFilter* f : {holdSrc.Get(), holdWav.Get(), down.Get()})
            f->JoinFilterGraph(&graph, "f");
        ComPtr<IPin> in;
        // The two possible downstream filters spell the id of their input pin differently.
        down->FindPin(toWriter ? "in" : "In", in.Put());
        downIn = in;
    }
    // Streaming has to end before the pins are taken apart. The links are then undone explicitly,
    // because connected pins hold references to each other and would otherwise keep the filters
    // alive.
    ~Chain() {
        Stop();
        Unlink(src);
        Unlink(wav);
        if (downIn) {
            downIn->Disconnect();
        }
        // The overload with an error code does not throw, which matters in a destructor; a file
        // that was never created is no error either.
        std::error_code ec;
        if (!file.empty())
            fs::remove(file, ec);
    }
    CBasePin* In() { return wav->GetPin(0); }
    CBasePin* Out() { return wav->GetPin(1); }
    // Input first: the output pin answers E_UNEXPECTED while the input is unconnected.
    HRESULT Connect() {
        HRESULT hr = src->pin->Connect(In(), nullptr);
        if (FAILED(hr))
            return hr;
        return Out()->Connect(downIn.Get(), nullptr);
    }
    // Downstream first, as the graph does.
    HRESULT Pause() {
        // The source starts pushing as soon as it is paused, so the filters behind it must be
        // ready by then. The first failure ends the loop and leaves earlier filters paused; the
        // destructor stops them.
        for (IBaseFilter* f : {down.Get(), holdWav.Get(), holdSrc.Get()})
            if (HRESULT hr = f->Pause(); FAILED(hr))
                return hr;
        return S_OK;
    }
    HRESULT Stop() {
        HRESULT result = S_OK;
        // Goes on after a failure so that no filter keeps streaming, and reports the last failure
        // seen. The filter under test stops after the writer, so its final header goes out when
        // the writer has already stopped.
        for (IBaseFilter* f : {down.Get(), holdWav.Get(), holdSrc.Get()})
            if (HRESULT hr = f->Stop(); FAILED(hr))
                result = hr;
        return result;
    }
    // Pausing is enough to stream all samples, so there is no call to Run. The assertions leave
    // this function alone; the calling test carries on and its own checks follow.
    void RunToEnd() {
        ASSERT_EQ(Pause(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return graph.Count(EC_COMPLETE) == 1; }));
        ASSERT_EQ(Stop(), S_OK);
    }
    // Pushes one sample of `bytes` into the filter's input, as upstream would.
    HRESULT Push(int32_t bytes) {
        // The buffer comes from the input pin's own allocator, so the chain must be connected and
        // paused, or no buffer is handed out. The contents are not filled in, because callers look
        // at the length and the count.
        ComPtr<IMemAllocator> a;
        static_cast<CBaseInputPin*>(In())->GetAllocator(a.Put());
        ComPtr<IMediaSample> s;
        HRESULT hr = a->GetBuffer(s.Put(), nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        s->SetActualDataLength(bytes);
        return static_cast<CBaseInputPin*>(In())->Receive(s.Get());
    }

    static inline int counter = 0;
    // Declared before the holders so that it is destroyed after them: the filters may refer to the
    // graph until they are released.
    FakeGraph graph;
    TestSource* src;
    ProbedWavDest* wav;
    TestSink* testSink = nullptr;
    ComPtr<IBaseFilter> holdSrc, holdWav, down;
    ComPtr<IPin> downIn;
    fs::path file;
};

// The header is 28 bytes plus the format block, so blocks of 18, 30, 21 and 0 bytes give 46, 58,
// 49 and 28. The 21-byte row shows that an odd block is followed directly by the data chunk.
TEST(WavDestFilter, WritesTheHeaderForEachFormatBlock) {
    struct Row {
        const char* what;
        MediaType type;
        int samples;
        uint32_t header;
    } rows[] = {
        {"PCM, 18-byte block", WaveType(18), 3, 46},
        {"MP3, 30-byte block", WaveType(30, true), 2, 58},
        {"odd block: no pad byte before data", WaveType(21), 1, 49},
        {"empty block: an empty fmt chunk", WaveType(0), 1, 28},
        {"stopped before any sample", WaveType(18), 0, 46},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        Chain ch(row.type, row.samples);
        ASSERT_EQ(ch.Connect(), S_OK);
        ch.RunToEnd();
        EXPECT_EQ(ch.wav->Header(), row.header);
        EXPECT_EQ(ch.wav->Data(), static_cast<uint32_t>(row.samples * 4096));
        ExpectWaveFile(ReadFile(ch.file), row.type, static_cast<uint32_t>(row.samples) * 4096);
    }
}

// The file reads as a WAV file at every moment of a run, not only after the stop.
TEST(WavDestFilter, TheFileIsAValidWaveFileWhileItIsWritten) {
    {
        SCOPED_TRACE("the header is there before the first sample");
        Chain ch(WaveType(18), 0);
        ASSERT_EQ(ch.Connect(), S_OK);
        // The source has no samples, so whatever the file holds now was written by pausing alone.
        ASSERT_EQ(ch.Pause(), S_OK);
        ExpectWaveFile(ReadFile(ch.file), WaveType(18), 0);
    }
    {
        SCOPED_TRACE("the sizes follow the samples before the stop");
        Chain ch(WaveType(18), 3);
        // Set before Pause, since the streaming thread starts there and uses the interval.
        ch.wav->RefreshEverySample();
        ASSERT_EQ(ch.Connect(), S_OK);
        ASSERT_EQ(ch.Pause(), S_OK);
        // Completion is awaited but the chain is not stopped, so the sizes read below cannot come
        // from the final header.
        ASSERT_TRUE(WaitFor([&] { return ch.graph.Count(EC_COMPLETE) == 1; }));
        ExpectWaveFile(ReadFile(ch.file), WaveType(18), 3 * 4096);
    }
    {
        SCOPED_TRACE("between updates the header claims less than the file holds, never more");
        Chain ch(WaveType(18), 3); // the default interval: no update during so short a run
        ASSERT_EQ(ch.Connect(), S_OK);
        ASSERT_EQ(ch.Pause(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return ch.graph.Count(EC_COMPLETE) == 1; }));
        const std::vector<uint8_t> file = ReadFile(ch.file);
        ASSERT_GE(file.size(), 46u);
        // The data size is the last field of the 46-byte header, at offset 42, and the RIFF size
        // at offset 4 leaves out the first 8 bytes. With three samples the file has 12334 bytes,
        // so the two may claim at most 12288 and 12326.
        EXPECT_LE(Le32(file, 42), file.size() - 46);
        EXPECT_LE(Le32(file, 4), file.size() - 8);
    }
}

// A fast run (all of it well within the header's update interval) still brings the header up to
// date as the bytes come: a program killed then leaves a header that covers nearly all the file.
TEST(WavDestFilter, TheHeaderFollowsTheBytesOfAFastRun) {
    // 2400 * 4096 = 9830400 bytes, which passes both 4194304 and 8388608, so at least two updates
    // are triggered by the amount of data and not by time.
    constexpr int kSamples = 2400; // of 4096 bytes: 9.8 MB, past the byte interval twice
    constexpr uint32_t kIntervalBytes = 4u << 20;
    Chain ch(WaveType(18), kSamples);
    ASSERT_EQ(ch.Connect(), S_OK);
    ASSERT_EQ(ch.Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return ch.graph.Count(EC_COMPLETE) == 1; }));
    const std::vector<uint8_t> file = ReadFile(ch.file); // before the stop's final header
    ASSERT_EQ(file.size(), 46u + kSamples * 4096u);
    // The header may lag behind by at most one byte interval, so here it must cover at least
    // 9830400 - 4194304 = 5636096 data bytes.
    EXPECT_GE(Le32(file, 42), file.size() - 46 - kIntervalBytes);
    EXPECT_LE(Le32(file, 42), file.size() - 46);
}

// A stream downstream whose commit fails from the `failFrom`-th call on, as a network file
// system's sync does when the server has gone; writes succeed.
class FailingCommitStream final : public IStream {
public:
    // The count starts at 1: with failFrom 2 the first commit succeeds and the second and all
    // later ones fail.
    explicit FailingCommitStream(int failFrom) : failFrom_(failFrom) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IStream && iid != IID_IUnknown)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }
    // Fixed counts, because the object is not on the heap and a Release must never destroy it.
    uint32_t AddRef() override { return 2; } // on the test's stack
    uint32_t Release() override { return 1; }
    HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    // Reports all bytes as written without keeping them, so a failure in the run can come from
    // Commit alone.
    HRESULT Write(const void*, uint32_t bytes, uint32_t* written) override {
        if (written)
            *written = bytes;
        return S_OK;
    }
    HRESULT Seek(int64_t, uint32_t, uint64_t* at) override {
        if (at)
            *at = 0;
        return S_OK;
    }
    HRESULT Commit(uint32_t) override { return ++commits_ >= failFrom_ ? kCommitFailure : S_OK; }

    static constexpr HRESULT kCommitFailure = HRESULT(0x80070005); // access denied

private:
    const int failFrom_;
    // Atomic because commits can come from the streaming thread as well as from the thread that
    // pauses and stops the chain.
    std::atomic<int> commits_{0};
};

// A header brought up to date while streaming that cannot be made durable ends the run with
// that failure; nothing upstream would otherwise end it, and the conversion would wait forever.
TEST(WavDestFilter, AHeaderUpdateThatFailsEndsTheRunWithItsFailure) {
    // The first commit must succeed, so that the header written on pausing lets the run start; the
    // failure then falls into the streaming phase.
    FailingCommitStream stream(/*failFrom=*/2);
    Chain ch(WaveType(18), 50, /*toWriter=*/false);
    ch.testSink->stream = &stream;
    ch.wav->RefreshEverySample();
    ASSERT_EQ(ch.Connect(), S_OK);
    ASSERT_EQ(ch.Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return ch.graph.Count(EC_ERRORABORT) == 1; }));
    EXPECT_EQ(ch.graph.Count(EC_COMPLETE), 0);
    {
        // Events are added from the streaming thread, so the list is read under the graph's lock.
        std::lock_guard lock(ch.graph.m);
        for (const auto& [code, hr] : ch.graph.events)
            if (code == EC_ERRORABORT)
                EXPECT_EQ(hr, FailingCommitStream::kCommitFailure);
    }
    // Fewer than the 50 samples arrived, which shows that the failure cut the run short and did
    // not just get reported at its end.
    EXPECT_LT(ch.testSink->received.load(), 50);
    // Commit still fails at this point, yet stopping succeeds: the failure has already been
    // reported through the event.
    ASSERT_EQ(ch.Stop(), S_OK);
    // Detached before the chain's destructor stops the filters once more.
    ch.testSink->stream = nullptr;
}

// When fewer bytes reached the file than were passed on (a write that failed), the header at the
// stop describes the file as it is.
TEST(WavDestFilter, TheHeaderAtTheStopCountsOnlyWhatTheFileHolds) {
    Chain ch(WaveType(18), 2);
    ASSERT_EQ(ch.Connect(), S_OK);
    ASSERT_EQ(ch.Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return ch.graph.Count(EC_COMPLETE) == 1; }));
    // Changed after completion, when no further sample can touch the count. It now claims 1048576
    // bytes while the file holds 8192, and the stop has to correct both the header and the count.
    ch.wav->SetData(1 << 20); // counted, but never written
    ASSERT_EQ(ch.Stop(), S_OK);
    ExpectWaveFile(ReadFile(ch.file), WaveType(18), 2 * 4096);
    EXPECT_EQ(ch.wav->Data(), 2u * 4096);
}

TEST(WavDestFilter, PlacesSamplesBehindTheHeaderAndAnswersTheMissingStream) {
    Chain ch(WaveType(18), 2, /*toWriter=*/false);
    ASSERT_EQ(ch.Connect(), S_OK);
    // Pausing succeeds although the sink offers no stream; the missing interface is reported only
    // when the filter stops.
    ASSERT_EQ(ch.Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return ch.testSink->eos == 1; }));
    using Times = std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>>;
    // The sample times carry byte positions in the file, not clock times. The first sample starts
    // right behind the 46-byte header and ends at 46 + 4096 = 4142, where the second begins; that
    // one ends at 8238.
    EXPECT_EQ(ch.testSink->times, (Times{{46, 4142}, {4142, 8238}}));
    EXPECT_EQ(ch.testSink->data.size(), 8192u);
    // A downstream pin without IStream: the query's failure, and no header.
    EXPECT_EQ(ch.holdWav->Stop(), E_NOINTERFACE);
}

TEST(WavDestFilter, RefusedAndOverflowingSamplesLeaveTheCountAsItWas) {
    {
        Chain ch(WaveType(18), 3, false);
        // The sink accepts one sample and refuses the next. Its received count includes the
        // refused one, hence the wait for 2 while the filter may count just 4096 bytes.
        ch.testSink->refuseAfter = 1;
        ASSERT_EQ(ch.Connect(), S_OK);
        ASSERT_EQ(ch.Pause(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return ch.testSink->received == 2; }));
        ch.Stop(); // waits for the streaming thread to leave the filter
        EXPECT_EQ(ch.wav->Data(), 4096u);
    }
    struct Row {
        const char* what;
        // The limit applies to header, data so far and new sample together. The first row ends at
        // exactly 0xFFFFFFFF and passes; one byte more reaches 2^32 and fails. In the last row a
        // 32-bit sum would wrap around to 3886 and look small, so the check has to work on a wider
        // value.
        uint32_t dataBefore;
        int32_t length;
        HRESULT expected;
    } rows[] = {
        {"ends at the last 32-bit offset", 0xFFFFFFFFu - 46 - 4096, 4096, S_OK},
        {"would reach 2^32", 0xFFFFFFFFu - 46 - 4095, 4096, WavDestFilter::kTooLarge},
        {"far past", 0xFFFFFF00u, 4096, WavDestFilter::kTooLarge},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The source has no samples of its own, so the pushed one is the only one that can change
        // the count or reach the sink.
        Chain ch(WaveType(18), 0, false);
        ASSERT_EQ(ch.Connect(), S_OK);
        ASSERT_EQ(ch.Pause(), S_OK);
        ch.wav->SetData(row.dataBefore);
        EXPECT_EQ(ch.Push(row.length), row.expected);
        EXPECT_EQ(ch.wav->Data(), row.dataBefore + (row.expected == S_OK ? row.length : 0));
        // A sample that is too large is stopped inside the filter and never reaches the sink.
        EXPECT_EQ(ch.testSink->received.load(), row.expected == S_OK ? 1 : 0);
    }
}

// An output sample that refuses one setter on its n-th call and passes the rest to a real one.
class RefusingSample final : public IMediaSample {
public:
    // The wrapped sample is borrowed without a reference of its own, so the caller must keep it
    // alive for as long as this object is used.
    RefusingSample(IMediaSample* inner, std::string refuse, int onCall)
        : inner_(inner), refuse_(std::move(refuse)), onCall_(onCall) {}
    // Offers no further interfaces, so the setters cannot be bypassed through another view of the
    // real sample.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 2; } // lives on the test's stack
    uint32_t Release() override { return 1; }
    HRESULT GetPointer(uint8_t** b) override { return inner_->GetPointer(b); }
    int32_t GetSize() override { return inner_->GetSize(); }
    HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner_->GetTime(s, e); }
    HRESULT SetTime(const REFERENCE_TIME* s, const REFERENCE_TIME* e) override {
        return Refused("SetTime") ? E_FAIL : inner_->SetTime(s, e);
    }
    HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
    HRESULT SetSyncPoint(bool v) override { return inner_->SetSyncPoint(v); }
    HRESULT IsPreroll() override { return inner_->IsPreroll(); }
    HRESULT SetPreroll(bool v) override { return inner_->SetPreroll(v); }
    int32_t GetActualDataLength() override { return inner_->GetActualDataLength(); }
    HRESULT SetActualDataLength(int32_t n) override {
        return Refused("SetActualDataLength") ? VFW_E_BUFFER_OVERFLOW
                                              : inner_->SetActualDataLength(n);
    }
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override { return inner_->GetMediaType(mt); }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
        return Refused("SetMediaType") ? E_OUTOFMEMORY : inner_->SetMediaType(mt);
    }
    HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
    HRESULT SetDiscontinuity(bool v) override { return inner_->SetDiscontinuity(v); }
    HRESULT GetMediaTime(int64_t* s, int64_t* e) override { return inner_->GetMediaTime(s, e); }
    HRESULT SetMediaTime(const int64_t* s, const int64_t* e) override {
        return Refused("SetMediaTime") ? E_FAIL : inner_->SetMediaTime(s, e);
    }

private:
    // The counter moves only when the name matches, because the second operand is skipped
    // otherwise. Just the call numbered onCall is refused, later ones pass, and an empty name
    // refuses nothing.
    bool Refused(const char* setter) { return refuse_ == setter && ++calls_ == onCall_; }
    IMediaSample* inner_;
    std::string refuse_;
    int onCall_;
    int calls_ = 0;
};

// A setter that fails on the output sample fails the sample, and its bytes are not counted.
TEST(WavDestFilter, ASampleWhosePropertiesCannotBeSetIsNotCounted) {
    struct Row {
        const char* setter;
        // SetTime is called twice for one sample, first with the upstream times and then with the
        // byte offsets, so the second row needs a 2 to reach the later call.
        int onCall;
        HRESULT expected;
        const char* guards;
    } rows[] = {
        {"SetTime", 1, E_FAIL, "the upstream times copied"},
        {"SetTime", 2, E_FAIL, "the byte offsets the writer places the bytes by"},
        {"SetMediaTime", 1, E_FAIL, "the media times copied"},
        {"SetMediaType", 1, E_OUTOFMEMORY, "the type change carried on"},
        {"SetActualDataLength", 1, VFW_E_BUFFER_OVERFLOW, "the length of the bytes"},
        {"", 0, S_OK, "nothing refused: counted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.guards);
        Chain ch(WaveType(18), 0, false);
        ASSERT_EQ(ch.Connect(), S_OK);
        ComPtr<IMemAllocator> a;
        static_cast<CBaseInputPin*>(ch.In())->GetAllocator(a.Put());
        // The chain is connected but never paused, so the allocator has to be committed by hand
        // before it hands out buffers.
        ASSERT_EQ(a->Commit(), S_OK);
        ComPtr<IMediaSample> in, out;
        ASSERT_EQ(a->GetBuffer(in.Put(), nullptr, nullptr, 0), S_OK);
        // Both samples are held at the same time, so the allocator needs at least two buffers;
        // with one, this call would wait for the first to come back.
        ASSERT_EQ(a->GetBuffer(out.Put(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = 0, end = 1000;
        int64_t mediaStart = 0, mediaEnd = 10;
        const MediaType type = WaveType(18);
        // The input carries a length, times, media times and a type, so that Transform has a
        // reason to call each setter named in the table.
        ASSERT_EQ(in->SetActualDataLength(1024), S_OK);
        ASSERT_EQ(in->SetTime(&start, &end), S_OK);
        ASSERT_EQ(in->SetMediaTime(&mediaStart, &mediaEnd), S_OK);
        ASSERT_EQ(in->SetMediaType(&type.Raw()), S_OK);
        RefusingSample refusing(out.Get(), row.setter, row.onCall);
        // Called directly and not through the pin, so the output sample can be the refusing one.
        EXPECT_EQ(ch.wav->Transform(in.Get(), &refusing), row.expected);
        EXPECT_EQ(ch.wav->Data(), row.expected == S_OK ? 1024u : 0u);
    }
}

TEST(WavDestFilter, InputTakesAnyTypeWithAWaveFormatBlock) {
    HRESULT hr = S_OK;
    auto* f = new ProbedWavDest(&hr);
    ComPtr<IBaseFilter> hold = Hold(f);
    MediaType noFormat(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    MediaType streamWithWave = WaveType(18);
    streamWithWave->majortype = MEDIATYPE_Stream;
    streamWithWave->subtype = MakeGuid("{12345678-0000-0000-0000-000000000001}");
    MediaType huge = WaveType(WavDestFilter::kMaxFormatBytes + 1);
    struct Row {
        const char* what;
        // The temporaries in the table live as long as the array, because braces initialise these
        // reference members directly. Giving Row a constructor would end that and leave dangling
        // references.
        const MediaType& type;
        // A refused type is answered with S_FALSE, which still counts as success for SUCCEEDED, so
        // the exact value has to be compared.
        HRESULT expected;
    } rows[] = {
        {"PCM", WaveType(18), S_OK},
        {"no wave format block", noFormat, S_FALSE},
        {"any major and sub type with a wave block", streamWithWave, S_OK},
        {"a block the 32-bit header cannot hold", huge, S_FALSE},
        {"the largest block a wave format can name", WaveType(WavDestFilter::kMaxFormatBytes),
         S_OK},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(f->GetPin(0)->QueryAccept(row.type.Raw()), row.expected);
        // The pair check accepts even the types that the input pin refuses, so the selection rests
        // with the checks of the single pins.
        EXPECT_EQ(f->CheckTransform(&row.type, &row.type), S_OK);
    }
}

TEST(WavDestFilter, OutputTakesOnlyAWaveByteStreamAndOnlyAfterTheInput) {
    Chain ch(WaveType(18), 0);
    // Tried before the input has a type: the filter cannot describe its output yet and must refuse
    // the connection.
    EXPECT_EQ(ch.Out()->Connect(ch.downIn.Get(), nullptr), E_UNEXPECTED);
    struct Row {
        GUID major, sub;
        HRESULT expected;
    } rows[] = {
        {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, S_OK},
        {MEDIATYPE_Stream, MEDIASUBTYPE_PCM, S_FALSE},
        {MEDIATYPE_Audio, MEDIASUBTYPE_WAVE, S_FALSE},
    };
    for (auto& row : rows)
        EXPECT_EQ(ch.Out()->QueryAccept(MediaType(row.major, row.sub).Raw()), row.expected);

    CMediaType offered;
    // Position 0 holds the only offered type, and a negative position is answered like one past
    // the end.
    EXPECT_EQ(ch.wav->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(ch.wav->GetMediaType(-1, &offered), VFW_S_NO_MORE_ITEMS);

    ASSERT_EQ(ch.src->pin->Connect(ch.In(), nullptr), S_OK);
    // Only the input connected: a run makes no header.
    ASSERT_EQ(ch.holdWav->Pause(), S_OK);
    ASSERT_EQ(ch.holdWav->Stop(), S_OK);

    ASSERT_EQ(ch.Out()->Connect(ch.downIn.Get(), nullptr), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(ch.downIn->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_WAVE);
    EXPECT_EQ(mt.cbFormat, 0u);
    // ConnectionMediaType fills in a copy that the caller has to free.
    FreeMediaType(mt);
    // One output buffer, as large as the input's.
    ComPtr<IMemInputPin> mem;
    ch.downIn.As(&mem);
    ComPtr<IMemAllocator> a;
    mem->GetAllocator(a.Put());
    ALLOCATOR_PROPERTIES props{};
    a->GetProperties(&props);
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, 4096);
    // The writer was connected but never paused, and connecting alone must not create the file.
    EXPECT_FALSE(fs::exists(ch.file));
}

} // namespace
