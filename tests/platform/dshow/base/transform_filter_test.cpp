/*
 * Tests CTransformFilter by placing a byte-inverting filter between a test source and a test sink.
 * A sample enters at the input pin, Transform writes the result into an output sample, and the
 * sink records what is delivered. The tests steer this through result, stopResult and the sink's
 * refuseAfter, and compare return codes, event counts and the numbers of StartStreaming and
 * StopStreaming calls. The input has to be connected before the output, and filters are paused
 * from sink to source so that a receiver is ready before data is sent.
 */
#include "platform/dshow/base/transform_filter.h"

#include <gtest/gtest.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace testing_filters;

namespace {

// Inverts every byte; audio in, the same audio out.
class Inverter final : public CTransformFilter {
public:
    Inverter() : CTransformFilter("inverter", nullptr, GUID_NULL) {}

    // Any preset result other than S_OK is returned before a buffer is touched: S_FALSE skips the
    // sample, a failure code reports an error. The length of the output sample is not set here, so
    // this relies on the caller for it.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        ++transforms;
        if (result != S_OK)
            return result;
        uint8_t *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        for (int i = 0; i < in->GetActualDataLength(); ++i)
            dst[i] = static_cast<uint8_t>(~src[i]);
        return S_OK;
    }
    HRESULT CheckInputType(const CMediaType* in) override {
        return in->Raw().majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return out->Raw().majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    }
    // Transform writes as many bytes as it reads, so the buffer must be at least as large as the
    // largest input sample; 4096 equals TestSource's default. The allocator is remembered so that
    // a test can check which one was used.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
        decidedWith = a;
        req->cBuffers = 1;
        req->cbBuffer = 4096;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(*req, &actual);
    }
    // Offers exactly one type, the one the input is connected with, so the output always proposes
    // what comes in.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
    HRESULT StartStreaming() override {
        ++starts;
        return S_OK;
    }
    // Counts failed calls too, so a stop that is retried after a failure adds one each time.
    HRESULT StopStreaming() override {
        ++stops;
        return stopResult;
    }

    // Kept for comparison only; it holds no reference.
    IMemAllocator* decidedWith = nullptr;
    HRESULT result = S_OK;
    HRESULT stopResult = S_OK;
    std::atomic<int> transforms{0};
    int starts = 0, stops = 0;
};

struct Chain {
    TestSource* src = new TestSource(PcmType());
    Inverter* xf = new Inverter();
    TestSink* sink = new TestSink();
    ComPtr<IBaseFilter> a = Hold(src), b = Hold(xf), c = Hold(sink);
    FakeGraph graph;
    Chain() {
        for (IBaseFilter* f : {a.Get(), b.Get(), c.Get()})
            f->JoinFilterGraph(&graph, "f");
    }
    ~Chain() {
        // The three pointers have different types, so a bare braced list would give the loop no
        // common type; naming CBaseFilter* converts them.
        for (CBaseFilter* f : std::initializer_list<CBaseFilter*>{sink, xf, src})
            Unlink(f);
    }
    CBasePin* In() { return xf->GetPin(0); }
    CBasePin* Out() { return xf->GetPin(1); }
    void Connect() {
        // The order matters: the output refuses to connect with E_UNEXPECTED while the input is
        // unconnected.
        ASSERT_EQ(src->pin->Connect(In(), nullptr), S_OK);
        ASSERT_EQ(Out()->Connect(sink->pin, nullptr), S_OK);
    }
    // Gives up at the first failure, leaving the filters nearer the source unpaused, so nothing is
    // sent into a chain that is only partly ready.
    HRESULT Pause() {
        for (IBaseFilter* f : {c.Get(), b.Get(), a.Get()})
            if (HRESULT hr = f->Pause(); FAILED(hr))
                return hr;
        return S_OK;
    }
    // Unlike Pause, goes on after a failure so that every filter gets its Stop, and returns the
    // last failure seen.
    HRESULT Stop() {
        HRESULT result = S_OK;
        for (IBaseFilter* f : {c.Get(), b.Get(), a.Get()})
            if (HRESULT hr = f->Stop(); FAILED(hr))
                result = hr;
        return result;
    }
};

TEST(Transform, OutputConnectsAndOffersOnlyWhileTheInputIsConnected) {
    Chain ch;
    EXPECT_EQ(ch.Out()->Connect(ch.sink->pin, nullptr), E_UNEXPECTED);
    ComPtr<IEnumMediaTypes> types;
    // This enumerator is made before the input is connected and used again after Connect, where a
    // Reset is enough for it to show the new type.
    ASSERT_EQ(ch.Out()->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(types->Next(1, &mt, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    // A refused input type leaves the input unconnected.
    auto* stream = new TestSource(MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE));
    ComPtr<IBaseFilter> keep = Hold(stream);
    EXPECT_TRUE(FAILED(stream->pin->Connect(ch.In(), nullptr)));
    EXPECT_FALSE(stream->pin->IsConnected());
    EXPECT_FALSE(ch.In()->IsConnected());

    ch.Connect();
    types->Reset();
    ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
    EXPECT_TRUE(MediaTypesEqual(*mt, PcmType().Raw()));
    // Next hands the type over to the caller, who has to free it.
    DeleteMediaType(mt);
    // Sized with the allocator the downstream pin handed out.
    EXPECT_EQ(ch.xf->decidedWith, ch.sink->pin->Allocator());
    // Without this the comparison above would also pass if both pointers were null.
    EXPECT_NE(ch.xf->decidedWith, nullptr);
}

TEST(Transform, ReceiveCarriesTimesAndFlagsAndDeliversTheResult) {
    Chain ch;
    ch.Connect();
    ASSERT_EQ(ch.Pause(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return ch.sink->eos == 1; }));
    ASSERT_EQ(ch.Stop(), S_OK);

    // The source's default is 4 samples of 4096 bytes, 16384 in all. Byte 1, for example, leaves
    // the source as 7 and must arrive as 0xF8.
    ASSERT_EQ(ch.sink->data.size(), 4u * 4096);
    for (size_t i = 0; i < ch.sink->data.size(); ++i)
        ASSERT_EQ(ch.sink->data[i], static_cast<uint8_t>(~static_cast<uint8_t>(i * 7))) << i;
    ASSERT_EQ(ch.sink->times.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ch.sink->times[i], (std::pair<REFERENCE_TIME, REFERENCE_TIME>(i, i + 1)));
        EXPECT_EQ(ch.sink->syncs[i], i % 2 == 0);
    }
    EXPECT_EQ(ch.xf->starts, 1);
    EXPECT_EQ(ch.xf->stops, 1);
    EXPECT_EQ(ch.graph.Count(EC_COMPLETE), 1);
}

TEST(Transform, ResultsOfTransformAndDelivery) {
    struct Row {
        const char* what;
        HRESULT transform;
        // With 0 the very first sample is refused, but the sink has already counted it, which is
        // why that row expects 1 delivered.
        int sinkRefusesAfter;
        HRESULT expected;
        int delivered;
        int errorEvents;
    } rows[] = {
        {"transform fails: failure returned, nothing delivered", E_FAIL, -1, E_FAIL, 0, 1},
        {"transform skips: S_OK, nothing delivered", S_FALSE, -1, S_OK, 0, 0},
        {"downstream refuses: its S_FALSE is returned", S_OK, 0, S_FALSE, 1, 0},
        {"all well", S_OK, -1, S_OK, 1, 0},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new chain for each row, so the counters and the graph's events start from zero.
        Chain ch;
        ch.src->samples = 0; // the source sends nothing; the test pushes by hand
        ch.Connect();
        ch.xf->result = row.transform;
        ch.sink->refuseAfter = row.sinkRefusesAfter;
        ASSERT_EQ(ch.Pause(), S_OK);

        ComPtr<IMemAllocator> a;
        ASSERT_EQ(static_cast<CBaseInputPin*>(ch.In())->GetAllocator(a.Put()), S_OK);
        ComPtr<IMediaSample> s;
        ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        s->SetActualDataLength(8);
        auto* in = static_cast<CBaseInputPin*>(ch.In());
        EXPECT_EQ(in->Receive(s.Get()), row.expected);
        EXPECT_EQ(ch.sink->received.load(), row.delivered);
        EXPECT_EQ(ch.graph.Count(EC_ERRORABORT), row.errorEvents);
        // The buffer goes back before the chain is stopped, so none is outstanding at that point.
        s = nullptr;
        ASSERT_EQ(ch.Stop(), S_OK);
        // Stopped: samples are refused.
        ASSERT_EQ(a->Commit(), S_OK);
        // The allocator was committed again by hand just above, because an uncommitted one refuses
        // GetBuffer and there would be no sample to offer the stopped pin.
        ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(in->Receive(s.Get()), VFW_E_WRONG_STATE);
        s = nullptr;
        a->Decommit();
    }
}

TEST(Transform, StreamingCallsNeedBothPinsAndStopWaitsForStopStreaming) {
    {
        // Only the input connected: neither call.
        Chain ch;
        ch.src->samples = 0;
        ASSERT_EQ(ch.src->pin->Connect(ch.In(), nullptr), S_OK);
        ASSERT_EQ(ch.Pause(), S_OK);
        ASSERT_EQ(ch.Stop(), S_OK);
        EXPECT_EQ(ch.xf->starts, 0);
        EXPECT_EQ(ch.xf->stops, 0);
    }
    {
        // StopStreaming fails: Stop returns it and the filter is not stopped; a later success is.
        Chain ch;
        ch.src->samples = 0;
        ch.Connect();
        ASSERT_EQ(ch.Pause(), S_OK);
        ch.xf->stopResult = E_FAIL;
        // Stops only the transform filter; the sink and the source stay paused, so the state
        // checked next is its own.
        EXPECT_EQ(ch.b->Stop(), E_FAIL);
        EXPECT_EQ(ch.xf->State(), State_Paused);
        ch.xf->stopResult = S_OK;
        EXPECT_EQ(ch.b->Stop(), S_OK);
        EXPECT_EQ(ch.xf->State(), State_Stopped);
        EXPECT_EQ(ch.xf->starts, 1);
        // One start but two stops: the failed attempt left the filter paused, so the second Stop
        // called StopStreaming again.
        EXPECT_EQ(ch.xf->stops, 2);
        // A second run starts again.
        ASSERT_EQ(ch.Pause(), S_OK);
        EXPECT_EQ(ch.xf->starts, 2);
    }
}

} // namespace
