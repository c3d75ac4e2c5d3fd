/*
 * Provides a source and a sink that tests steer through public fields, and a graph that records
 * events. The source's pin fills numbered buffers with a byte pattern that can be computed from
 * the stream position; the sink stores the bytes, times and sync flags it gets, so a test can
 * compare both ends. Other fields make either side fail, end or hold on to samples at a chosen
 * point. A test wraps each filter in Hold, connects the pins, runs the filters and calls Unlink
 * before letting go of its references.
 */
#pragma once

// Small filters and a stand-in graph for driving the base classes directly.

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/one_type_source_pin.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "tests/support/wait_for.h"

namespace testing_filters {

// PCM with an 18-byte wave format block.
inline MediaType PcmType(uint32_t rate = 44100, uint16_t channels = 2, uint16_t bits = 16) {
    MediaType mt(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    mt->formattype = FORMAT_WaveFormatEx;
    // With the defaults this is 2 * 16 / 8 = 4 bytes per frame, and avg becomes 44100 * 4 = 176400
    // bytes per second.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t avg = rate * align;
    uint8_t b[18] = {};
    // Values are written byte by byte, low byte first, so the block depends neither on the host's
    // byte order nor on structure padding.
    auto put16 = [&](int at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; };
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put16(0, WAVE_FORMAT_PCM);
    put16(2, channels);
    put32(4, rate);
    put32(8, avg);
    put16(12, align);
    put16(14, bits);
    // The extra-data size is zero: nothing follows the 18 bytes.
    put16(16, 0);
    mt.SetFormat(b);
    return mt;
}

// A graph stand-in that records the events filters report.
class FakeGraph final : public IFilterGraph, public IMediaEventSink {
public:
    // Both bases derive from IUnknown, so each interface needs its own cast, and IUnknown resolves
    // to the IFilterGraph side every time to keep one identity. Success skips AddRef because
    // counting has no effect here.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IFilterGraph)
            *object = static_cast<IFilterGraph*>(this);
        else if (iid == IID_IMediaEventSink)
            *object = static_cast<IMediaEventSink*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The counts are fixed: the scope that declares the graph decides its lifetime, not its
    // references.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT AddFilter(IBaseFilter*, std::string_view) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(std::string_view, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    // Keeps the code and the first parameter, narrowed to HRESULT, and drops the second. The lock
    // lets a streaming thread report while the test is counting.
    HRESULT Notify(int32_t code, intptr_t p1, intptr_t) override {
        std::lock_guard lock(m);
        events.push_back({code, static_cast<HRESULT>(p1)});
        return S_OK;
    }
    int Count(int32_t code) {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& e : events)
            n += e.first == code;
        return n;
    }
    std::mutex m;
    std::vector<std::pair<int32_t, HRESULT>> events;
};

// A source of `samples` buffers of `bytes` bytes each; byte i of the stream is (i * 7) & 0xFF.
// Each sample carries times [n, n + 1) and sync point on even samples.
class TestSource final : public CBaseFilter {
public:
    class Pin final : public OneTypeSourcePin {
    public:
        // Reads f->type, so the filter must have initialised that member before it creates the
        // pin.
        Pin(TestSource* f, HRESULT* hr)
            : OneTypeSourcePin("test source pin", f, &f->lock, hr, "Out", f->type), src(f) {}
        int32_t BufferCount() const override { return src->buffers; }
        int32_t BufferBytes() const override { return src->bytes; }
        HRESULT FillBuffer(IMediaSample* s) override {
            // Failure is tested before the end, so failAt equal to samples fails instead of
            // ending. With samples = 4, calls 0 to 3 deliver and the fifth returns S_FALSE; with
            // failAt = 2, two samples go out first.
            if (src->failAt >= 0 && produced == src->failAt)
                return E_FAIL;
            if (src->samples >= 0 && produced >= src->samples)
                return S_FALSE;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            // The pattern runs on across buffers through offset. With bytes = 100, the second
            // buffer starts with (100 * 7) & 0xFF = 188.
            for (int i = 0; i < src->bytes; ++i)
                p[i] = static_cast<uint8_t>((offset + i) * 7);
            offset += src->bytes;
            s->SetActualDataLength(src->bytes);
            REFERENCE_TIME t0 = produced, t1 = produced + 1;
            s->SetTime(&t0, &t1);
            s->SetSyncPoint(produced % 2 == 0);
            ++produced;
            ++src->filled;
            return S_OK;
        }
        HRESULT OnThreadStartPlay() override {
            ++src->threadStarts;
            return S_OK;
        }
        // Takes the stream back to sample 0 and byte 0, so samples and failAt count anew. filled
        // is left alone and adds up over restarts.
        HRESULT OnRestart() override {
            produced = 0;
            offset = 0;
            ++src->restarts;
            return S_OK;
        }
        TestSource* src;
        int produced = 0;
        int64_t offset = 0;
    };

    explicit TestSource(MediaType mt, int samples = 4, int bytes = 4096)
        : CBaseFilter("test source", nullptr, &lock, GUID_NULL), type(std::move(mt)),
          samples(samples), bytes(bytes) {
        HRESULT hr = S_OK;
        // Created in the body, once type and lock are initialised, because the pin's constructor
        // uses both.
        pin = new Pin(this, &hr);
    }
    ~TestSource() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }

    CCritSec lock;
    MediaType type;
    int samples; // -1: endless
    int bytes;
    int buffers = 2;
    int failAt = -1; // FillBuffer fails at this sample
    // Atomic so that a test can poll them while the streaming thread counts; produced and offset
    // in the pin have no such protection.
    std::atomic<int> filled{0}, threadStarts{0}, restarts{0};
    Pin* pin;
};

// A sink that records what it receives. Accepts `accept` (or anything when it is empty).
class TestSink final : public CBaseFilter, public CSinkInputPin::Owner {
public:
    explicit TestSink(MediaType accept = MediaType())
        : CBaseFilter("test sink", nullptr, &lock, GUID_NULL), accept(std::move(accept)) {
        HRESULT hr = S_OK;
        pin = new Pin(this, &hr);
    }
    ~TestSink() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }

    // Records the sample before choosing the answer, so a refused one is stored and counted too.
    // With refuseAfter = 2, the third sample is kept but answered with S_FALSE. If both limits are
    // passed, refusal wins over failure.
    HRESULT OnReceive(IMediaSample* s) override {
        std::lock_guard l(m);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        data.insert(data.end(), p, p + s->GetActualDataLength());
        // The -1 values remain visible in times if the sample carries no time stamps.
        REFERENCE_TIME a = -1, b = -1;
        s->GetTime(&a, &b);
        times.push_back({a, b});
        syncs.push_back(s->IsSyncPoint() == S_OK);
        ++received;
        if (refuseAfter >= 0 && received > refuseAfter)
            return S_FALSE;
        if (failAfter >= 0 && received > failAfter)
            return E_FAIL;
        // A held sample keeps its buffer away from the allocator: with TestSource's two buffers,
        // holding two leaves none free until held is cleared.
        if (holdSamples)
            held.emplace_back(s);
        return S_OK;
    }
    HRESULT OnEndOfStream() override {
        ++eos;
        return endResult;
    }

    class Pin final : public CSinkInputPin {
    public:
        // f is passed both as the filter and as the Owner whose OnReceive and OnEndOfStream the
        // pin calls.
        Pin(TestSink* f, HRESULT* hr)
            : CSinkInputPin("test sink pin", f, f, &f->lock, hr, "In"), sink(f) {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            if (sink->accept.IsEmpty())
                return S_OK;
            // A GUID_NULL in accept matches any value. Only major type and subtype are compared,
            // not the format block, and a mismatch is S_FALSE rather than an error code.
            return GuidMatches(sink->accept->majortype, mt->Raw().majortype) &&
                           GuidMatches(sink->accept->subtype, mt->Raw().subtype)
                       ? S_OK
                       : S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* mt) override {
            if (position != 0 || sink->offer.IsEmpty())
                return VFW_S_NO_MORE_ITEMS;
            *mt = sink->offer;
            return S_OK;
        }
        HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
            if (iid == IID_IStream && sink->stream) {
                // The caller receives its own reference, as QueryInterface requires; the test
                // keeps the one behind stream.
                sink->stream->AddRef();
                *object = sink->stream;
                return S_OK;
            }
            return CSinkInputPin::NonDelegatingQueryInterface(iid, object);
        }
        TestSink* sink;
    };

    CCritSec lock;
    MediaType accept;
    MediaType offer;      // what the input pin offers, when set
    int refuseAfter = -1; // Receive answers S_FALSE after this many samples
    int failAfter = -1;   // Receive fails (E_FAIL) after this many samples
    bool holdSamples = false;
    // Guards the vectors below while OnReceive appends to them; received and eos are atomic and
    // can be polled without it.
    std::mutex m;
    std::vector<uint8_t> data;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    std::vector<bool> syncs;
    std::vector<ComPtr<IMediaSample>> held;
    std::atomic<int> received{0}, eos{0};
    HRESULT endResult = S_OK;  // what OnEndOfStream answers
    IStream* stream = nullptr; // what the pin answers for IStream, when set (held by the test)
    Pin* pin;
};

// Stops the filter and breaks its connections (connected pins hold each other's filters, as a
// graph's RemoveFilter would break them).
inline void Unlink(CBaseFilter* f) {
    // Stopping comes first because a pin refuses to disconnect while its filter is active. A peer
    // that is still active may refuse as well, which is why tests unlink both filters.
    f->Stop();
    for (int i = 0; i < f->GetPinCount(); ++i)
        if (CBasePin* pin = f->GetPin(i)) {
            // The peer is fetched and disconnected before this pin, whose own Disconnect would
            // forget it.
            if (IPin* other = pin->GetConnected())
                other->Disconnect();
            pin->Disconnect();
        }
}

// Owns a filter created with new, through one reference.
template <class T> ComPtr<IBaseFilter> Hold(T* f) {
    // The raw pointer stays usable only while this or another reference is held.
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(f));
}

} // namespace testing_filters
