/*
 * Turns one container byte stream into timed samples on one output pin per usable stream. The
 * input pin checks that upstream can be read at random, then OpenSource takes over or opens a
 * demux engine and builds the output pins from its stream list. Pausing from Stopped starts a
 * thread that reads packets, looks up the pin by stream index and copies the bytes into that pin's
 * buffers. Seeking and stopping share the thread, the stop flag and the segment positions with it,
 * so they join the thread before touching the engine. Teardown runs in a fixed order: thread,
 * engine, then the byte source that the engine reads through.
 */
#include "platform/filters/sources/demux_splitter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/codec_par.h>
}

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_pins.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/coded_stream.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/sources/open_container.h"

namespace {
constinit DebugCategory kLog("splitter");
// Requested per output pin, so an audio pin asks for 8 x 64 KiB = 512 KiB and a video pin for 8 x
// 256 KiB = 2 MiB. DecideBufferSize raises the audio size for large FLAC frames.
constexpr int32_t kBuffers = 8;
constexpr int32_t kAudioBufferBytes = 64 * 1024;
constexpr int32_t kVideoBufferBytes = 256 * 1024;

// A FLAC frame reaches the decoder whole (it is decoded packet by packet, without a parser), so
// the buffers hold the stream's largest: as its STREAMINFO says, or a verbatim frame of its
// largest block. 0 for other codecs, or when the extra data says nothing.
int32_t LargestFlacFrame(const AVCodecParameters* par) {
    if (!par || par->codec_id != AV_CODEC_ID_FLAC || !par->extradata)
        return 0;
    const uint8_t* info = par->extradata;
    int size = par->extradata_size;
    if (size >= 8 && std::memcmp(info, "fLaC", 4) == 0) { // marker and block header first
        info += 8;
        size -= 8;
    }
    // The furthest byte read below is info[12], so this bound covers every access, whether or not
    // the 8 leading bytes were skipped.
    if (size < 18)
        return 0;
    // The fields are big-endian: 24 bits of largest frame size at offset 7, 16 bits of largest
    // block at offset 2, and the channel count less one in three bits of byte 12.
    const int64_t maxFrame = (int64_t(info[7]) << 16) | (info[8] << 8) | info[9];
    const int64_t maxBlock = (info[2] << 8) | info[3];
    const int64_t channels = ((info[12] >> 1) & 7) + 1;
    // A frame size of 0 means unknown, so the size is estimated at 4 bytes a sample plus 1024 for
    // headers. A block of 4096 with 2 channels gives 4096 * 2 * 4 + 1024 = 33792, below the audio
    // minimum; 8 channels give 132096, which enlarges the buffers.
    const int64_t bytes = maxFrame > 0 ? maxFrame : maxBlock * channels * 4 + 1024;
    // The narrowing loses nothing: 24 bits hold at most 16777215, and the estimate peaks at 65535
    // * 8 * 4 + 1024 = 2098144.
    return int32_t(std::min<int64_t>(bytes, 16 << 20));
}
} // namespace

// Takes the byte stream of an upstream pin that answers IAsyncReader; the container is opened
// when the connection completes, so an unreadable stream fails the connection.
class DemuxInputPin final : public CBasePin {
public:
    DemuxInputPin(DemuxSplitter* filter, HRESULT* hr)
        : CBasePin("Splitter input", filter, &filter->lock_, hr, "Input", PINDIR_INPUT),
          splitter_(filter) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        const AM_MEDIA_TYPE& t = mt->Raw();
        if (t.majortype != MEDIATYPE_Stream ||
            !PinTypesAccept(splitter_->inputTypes_, t.majortype, t.subtype))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    // Refuses an upstream pin without IAsyncReader before any connection is made. The reader found
    // here is dropped again; OpenFrom asks for its own.
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBasePin::CheckConnect(pin);
        if (FAILED(hr))
            return hr;
        ComPtr<IAsyncReader> reader;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, reader.PutVoid())) || !reader)
            return E_NOINTERFACE;
        return S_OK;
    }

    // Covers the connection that this pin starts, while ReceiveConnection covers the one upstream
    // starts. Should both run for one connection, the IsOpen test in OpenFrom makes the second a
    // no-op.
    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = CBasePin::CompleteConnect(receivePin);
        if (FAILED(hr))
            return hr;
        return OpenFrom(receivePin);
    }

    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& mt) override {
        HRESULT hr = CBasePin::ReceiveConnection(connector, mt);
        if (FAILED(hr))
            return hr;
        hr = OpenFrom(connector);
        // The base class has already accepted the connection here, so it must be undone, or the
        // pin would stay connected to a stream that could not be opened.
        if (FAILED(hr))
            Disconnect();
        return hr;
    }

    HRESULT BreakConnect() override {
        // The demux thread reads through the upstream reader, so the thread is joined and the
        // engine given up before the base class lets go of the connection.
        splitter_->CloseSource();
        return CBasePin::BreakConnect();
    }

    // A pulling pin has no stream control of its own to pass on.
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    HRESULT OpenFrom(IPin* upstream) {
        // OpenSource takes this same lock again further down, so the lock has to be recursive.
        CAutoLock guard(splitter_->lock_);
        if (splitter_->IsOpen())
            return S_OK;
        if (!upstream)
            return E_POINTER;
        ComPtr<IAsyncReader> reader;
        HRESULT hr = upstream->QueryInterface(IID_IAsyncReader, reader.PutVoid());
        if (FAILED(hr) || !reader)
            return E_NOINTERFACE;
        // The container the source opened already, if it offers one.
        std::unique_ptr<DemuxEngine> opened;
        ComPtr<IOpenContainer> container;
        // The result of TakeContainer is not needed: if upstream has nothing left to give,
        // `opened` stays null and OpenSource reads the headers itself.
        if (SUCCEEDED(upstream->QueryInterface(IID_IOpenContainer, container.PutVoid())) &&
            container)
            container->TakeContainer(&opened);
        hr = splitter_->OpenSource(std::make_unique<AsyncReaderByteSource>(reader.Get()),
                                   std::move(opened));
        // Set only after success, and even when upstream gave no engine, so ReleaseEngine can also
        // hand over an engine that was opened here and never read.
        if (SUCCEEDED(hr))
            splitter_->container_ = container;
        return hr;
    }

    // Not owning: the filter holds this pin in input_ and so outlives it.
    DemuxSplitter* splitter_;
};

// One stream's output. Only the demux thread delivers through it. An audio pin answers
// ICodedStream.
class DemuxOutputPin final : public CBaseOutputPin, public ICodedStream {
public:
    DECLARE_IUNKNOWN
    DemuxOutputPin(DemuxSplitter* filter, CCritSec* lock, HRESULT* hr, const std::string& name,
                   const DemuxEngine::Stream& stream)
        : CBaseOutputPin("Splitter output", filter, lock, hr, name.c_str()), type_(stream.type),
          codec_(stream.codec), timeBase_{stream.timeBaseNum, stream.timeBaseDen},
          audio_(stream.audio) {
        if (audio_ && codec_)
            extensible_ = ExtensiblePcmMediaType(*codec_);
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Answering only when codec_ is set is what lets CopyCodecParameters use it without a null
        // check.
        if (iid == IID_ICodedStream && audio_ && codec_)
            return GetInterface(static_cast<ICodedStream*>(this), object);
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    }

    // ICodedStream
    HRESULT CopyCodecParameters(AVCodecParameters* par) override {
        if (!par)
            return E_POINTER;
        // The copy is deep, extra data included, so the caller's structure stays valid after this
        // pin is gone. Whatever `par` held before is freed, so it must be an initialised
        // structure.
        return avcodec_parameters_copy(par, codec_.get()) < 0 ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT GetTimeBase(int* num, int* den) override {
        if (!num || !den)
            return E_POINTER;
        *num = timeBase_[0];
        *den = timeBase_[1];
        return S_OK;
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        const AM_MEDIA_TYPE& t = mt->Raw();
        // The stream goes out as it is: a type that describes it otherwise (PCM of another
        // depth, say) would have its bytes read wrongly downstream. Either offered form does.
        auto describes = [&t](const AM_MEDIA_TYPE& own) {
            // An empty format block or a GUID_NULL format type counts as unspecified and passes. A
            // block that is present must match byte for byte, so a 24-bit PCM format offered
            // against a 16-bit stream fails even though both blocks have the same length.
            const bool sameFormat =
                t.cbFormat == 0 || (t.cbFormat == own.cbFormat &&
                                    std::memcmp(t.pbFormat, own.pbFormat, t.cbFormat) == 0);
            return t.majortype == own.majortype && t.subtype == own.subtype &&
                   (t.formattype == GUID_NULL || t.formattype == own.formattype) && sameFormat;
        };
        const bool ok = describes(type_.Raw()) || (extensible_ && describes(extensible_->Raw()));
        return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // PCM that needs the extensible form (more than two channels or 16 bits) is offered in it
    // first, with the stream's channel mask, for a writer that keeps the source's layout; then
    // in the plain form that every other PCM taker reads. The samples are the same bytes.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // With the extensible form, position 0 is extensible and position 1 plain; without it,
        // position 0 is the plain type and there is no position 1.
        const int offers = extensible_ ? 2 : 1;
        if (HRESULT hr = CheckOffer(position, offers, mt); hr != S_OK)
            return hr;
        *mt = extensible_ && position == 0 ? *extensible_ : type_;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES actual;
        // LargestFlacFrame accepts a null codec_ and returns 0 for other codecs, so they get the
        // 64 KiB minimum.
        const int32_t size = audio_ ? std::max(kAudioBufferBytes, LargestFlacFrame(codec_.get()))
                                    : kVideoBufferBytes;
        HRESULT hr = RequestBuffers(allocator, request, kBuffers, size, &actual);
        if (FAILED(hr))
            return hr;
        // The allocator may settle on other numbers than those requested. DeliverPacket splits by
        // the size of the sample it actually gets, so any non-zero size will do here.
        return actual.cbBuffer > 0 && actual.cBuffers > 0 ? S_OK : E_FAIL;
    }

    // Delivers one packet, split over as many samples as it needs. S_OK, or what stopped it.
    HRESULT DeliverPacket(const DemuxEngine::Packet& packet, REFERENCE_TIME segmentStart) {
        size_t offset = 0;
        bool first = true;
        // The body runs at least once, so an empty packet still goes out as one empty sample with
        // its time and trim. With 256 KiB buffers, a 600 KiB packet becomes samples of 256, 256
        // and 88 KiB.
        do {
            ComPtr<IMediaSample> sample;
            // This can block until downstream frees a buffer. Stop and SetPositions rely on
            // decommitting or flushing to end that wait with a failure.
            HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            uint8_t* buffer = nullptr;
            if (FAILED(sample->GetPointer(&buffer)) || !buffer || sample->GetSize() <= 0)
                return E_FAIL;
            size_t n =
                std::min(packet.data.size() - offset, static_cast<size_t>(sample->GetSize()));
            if (n > 0)
                std::memcpy(buffer, packet.data.data() + offset, n);
            hr = sample->SetActualDataLength(static_cast<int32_t>(n));
            if (FAILED(hr))
                return hr;
            if (first && packet.timed) {
                // Times are relative to the segment: a packet at 50000000 in a segment starting at
                // 40000000 is stamped 10000000, or one second. A packet that starts before the
                // segment gets a negative time. The stop time is left out unless it lies after the
                // start.
                REFERENCE_TIME start = packet.start - segmentStart;
                REFERENCE_TIME stop = packet.stop - segmentStart;
                hr = sample->SetTime(&start, packet.stop > packet.start ? &stop : nullptr);
                if (FAILED(hr))
                    return hr;
            }
            if (audio_) // the start's priming goes with the first piece, the end's with the last
                SetAudioTrim(sample.Get(),
                             {first ? packet.trim.skip : 0u,
                              offset + n == packet.data.size() ? packet.trim.discard : 0u,
                              packet.trim.dropAll});
            // Continuation pieces are not sync points, since decoding cannot begin in the middle
            // of a packet. For video, the first piece is one only on a key frame.
            sample->SetSyncPoint(first && (audio_ || packet.keyFrame));
            sample->SetDiscontinuity(first && discontinuity_);
            discontinuity_ = false;
            hr = Deliver(sample.Get());
            // Success codes other than S_OK are folded into S_FALSE, which StreamLoop treats like
            // a failure: the pin takes no more packets in this run.
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_FALSE;
            offset += n;
            first = false;
        } while (offset < packet.data.size());
        return S_OK;
    }

    // Per streaming run: the pin has had its end (or was refused) and takes nothing more.
    bool done_ = false;
    // Marks the next sample as the first after a break. It starts true and is set again by
    // StartStreaming and SetPositions, at times when no demux thread is running; DeliverPacket
    // clears it.
    bool discontinuity_ = true;

private:
    MediaType type_;
    std::optional<MediaType> extensible_;
    std::shared_ptr<const AVCodecParameters> codec_;
    int timeBase_[2];

public:
    const bool audio_;
};

// The filter keeps a view of `inputTypes`, not a copy, so the caller's table must outlive the
// filter. The input pin reads it on every type check.
DemuxSplitter::DemuxSplitter(const char* name, IUnknown* outer, REFCLSID clsid,
                             std::span<const PinTypeEntry> inputTypes, bool audioOnly)
    : CBaseFilter(name, outer, &lock_, clsid), inputTypes_(inputTypes), audioOnly_(audioOnly) {
    if (!inputTypes_.empty()) {
        HRESULT hr = S_OK;
        input_ = std::make_unique<DemuxInputPin>(this, &hr);
    }
}

// The thread is joined first because it uses the engine, and the engine goes before source_
// because it holds a plain pointer to it.
DemuxSplitter::~DemuxSplitter() {
    StopStreaming();
    ReleaseEngine();
    source_.reset();
}

// Leaves engine_ and container_ empty whichever way the engine goes. Callers must reset source_
// only afterwards: an engine being handed back still points at it until the upstream pin binds it
// to its own file.
void DemuxSplitter::ReleaseEngine() {
    if (container_ && engine_ && engine_->Untouched())
        container_->ReturnContainer(std::move(engine_));
    container_.Reset();
    engine_.reset();
}

HRESULT DemuxSplitter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (iid == IID_IMediaTagSource)
        return GetInterface(static_cast<IMediaTagSource*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT DemuxSplitter::GetMediaTags(MediaTags* tags) {
    if (!tags)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(tagsLock_);
    if (!tagsValid_)
        return E_UNEXPECTED;
    *tags = tags_;
    return S_OK;
}

int DemuxSplitter::GetPinCount() {
    CAutoLock guard(lock_);
    return (input_ ? 1 : 0) + static_cast<int>(outputs_.size());
}

CBasePin* DemuxSplitter::GetPin(int index) {
    CAutoLock guard(lock_);
    if (index < 0)
        return nullptr;
    if (input_) {
        if (index == 0)
            return input_.get();
        // Shifts past the input pin, so with one present index 1 is outputs_[0]; without one,
        // index 0 is.
        --index;
    }
    return index < static_cast<int>(outputs_.size()) ? outputs_[index].get() : nullptr;
}

// Builds everything in locals and moves it into the members only once nothing can fail, so an
// error on the way leaves the splitter closed, as it was. `source` is consumed either way.
HRESULT DemuxSplitter::OpenSource(std::unique_ptr<ByteSource> source,
                                  std::unique_ptr<DemuxEngine> engine) {
    CAutoLock guard(lock_);
    if (engine_)
        return VFW_E_ALREADY_CONNECTED;
    if (!source)
        return E_POINTER;
    HRESULT hr = S_OK;
    if (engine)
        engine->SetSource(source.get());
    else if (hr = DemuxEngine::Open(source.get(), &engine); FAILED(hr))
        return hr;

    std::vector<std::unique_ptr<DemuxOutputPin>> pins;
    // Indexed by the container's stream number, with null for a stream that gets no pin. In
    // audio-only mode, video as stream 0 and audio as stream 1 give {null, Audio}, while outputs_
    // holds just the one pin.
    std::vector<DemuxOutputPin*> pinOfStream(engine->Streams().size(), nullptr);
    int audio = 0, video = 0;
    for (size_t i = 0; i < engine->Streams().size(); ++i) {
        const DemuxEngine::Stream& s = engine->Streams()[i];
        if (!s.audio && audioOnly_)
            continue;
        // The first pin of a kind carries no number, so two audio streams become "Audio" and
        // "Audio 2".
        int n = s.audio ? ++audio : ++video;
        std::string name = s.audio ? "Audio" : "Video";
        if (n > 1)
            name += " " + std::to_string(n);
        hr = S_OK;
        auto pin = std::make_unique<DemuxOutputPin>(this, &lock_, &hr, name, s);
        if (FAILED(hr))
            return hr;
        pinOfStream[i] = pin.get();
        pins.push_back(std::move(pin));
    }
    if (pins.empty())
        return VFW_E_INVALID_FILE_FORMAT;
    // Moving the unique_ptr leaves the object where it is, so the engine's plain pointer to the
    // source stays valid.
    source_ = std::move(source);
    engine_ = std::move(engine);
    outputs_ = std::move(pins);
    pinOfStream_ = std::move(pinOfStream);
    {
        std::lock_guard<std::mutex> tags(tagsLock_);
        tags_ = engine_->Tags();
        tagsValid_ = true;
    }
    // Forgets the positions of an earlier container. INT64_MAX stands for no stop position, and
    // rewind_ is false because nothing has been read yet, so the first run needs no seek.
    duration_ = -1;
    segmentStart_ = 0;
    stopPosition_ = INT64_MAX;
    rewind_ = false;
    return S_OK;
}

void DemuxSplitter::CloseSource() {
    CAutoLock guard(lock_);
    // The demux thread walks outputs_, pinOfStream_ and engine_ without the filter lock, so it
    // must be gone before any of them changes.
    StopStreaming();
    for (auto& pin : outputs_) {
        if (pin->IsConnected()) {
            // Holds the peer for the length of the disconnect. Both ends are disconnected, since
            // each pin keeps its own record of the connection.
            ComPtr<IPin> other(pin->GetConnected());
            other->Disconnect();
            pin->Disconnect();
        }
        retired_.push_back(std::move(pin));
    }
    outputs_.clear();
    pinOfStream_.clear();
    duration_ = -1;
    {
        std::lock_guard<std::mutex> tags(tagsLock_);
        tags_ = {};
        tagsValid_ = false;
    }
    ReleaseEngine();
    source_.reset();
}

HRESULT DemuxSplitter::Pause() {
    CAutoLock guard(lock_);
    // Read before the base class changes the state. Only the step from Stopped starts the thread;
    // pausing a running graph leaves the existing one going.
    bool wasStopped = IsStopped();
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && wasStopped && engine_)
        hr = StartStreaming();
    return hr;
}

HRESULT DemuxSplitter::Stop() {
    // The order matters: the flag keeps the loop from taking another packet, the base class wakes
    // a thread blocked on a buffer, and only then is the join sure not to wait on that buffer.
    stopRequested_ = true;
    // Decommitting the allocators (in the pins' Inactive) wakes a thread waiting for a buffer.
    HRESULT hr = CBaseFilter::Stop();
    StopStreaming();
    return hr;
}

HRESULT DemuxSplitter::StartStreaming() {
    std::lock_guard<std::mutex> guard(seekLock_);
    if (thread_.joinable())
        return S_OK;
    for (size_t i = 0; i < pinOfStream_.size(); ++i) {
        DemuxOutputPin* pin = pinOfStream_[i];
        // Tells the engine which streams have a connected pin, so it knows the others are not
        // wanted. This is settled once per run, before the thread starts.
        engine_->SetWanted(static_cast<int>(i), pin && pin->IsConnected());
        if (pin) {
            pin->done_ = false;
            pin->discontinuity_ = true;
        }
    }
    // After an earlier run the engine stands wherever that run stopped reading, so it goes back to
    // the segment start. After opening, or after a seek while stopped, it is in place already.
    if (rewind_)
        engine_->Seek(segmentStart_);
    rewind_ = true;
    // Must be cleared before the thread exists, or the loop would see the old request and exit at
    // once.
    stopRequested_ = false;
    return StartThread();
}

HRESULT DemuxSplitter::StartThread() {
    try {
        // Callers hold seekLock_ and have made sure that thread_ is not joinable; assigning over a
        // joinable std::thread terminates the process.
        thread_ = std::thread(&DemuxSplitter::StreamLoop, this);
        return S_OK;
    } catch (const std::system_error& e) {
        // A process limit: the stream cannot flow, and the file ends with the error instead.
        const HRESULT hr =
            FailWith(kLog, E_OUTOFMEMORY, "the streaming thread could not start: %s", e.what());
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
}

void DemuxSplitter::StopStreaming() {
    std::lock_guard<std::mutex> guard(seekLock_);
    stopRequested_ = true;
    if (thread_.joinable())
        thread_.join();
}

void DemuxSplitter::StreamLoop() {
    // A snapshot of plain pointers, valid for the whole run because CloseSource joins this thread
    // before it moves any pin.
    std::vector<DemuxOutputPin*> live;
    for (auto& pin : outputs_)
        if (pin->IsConnected())
            live.push_back(pin.get());
    // The segment is announced before the first sample, since the sample times are relative to its
    // start.
    for (DemuxOutputPin* pin : live)
        pin->DeliverNewSegment(segmentStart_, stopPosition_, 1.0);

    auto open = [&] {
        return std::any_of(live.begin(), live.end(), [](DemuxOutputPin* p) { return !p->done_; });
    };
    bool ended = false;
    while (!stopRequested_ && open()) {
        DemuxEngine::Packet packet{};
        HRESULT hr = engine_->ReadPacket(&packet);
        if (hr == S_FALSE) {
            ended = true;
            break;
        }
        if (FAILED(hr)) {
            // The error is reported, and `ended` still sends end of stream below, so downstream
            // does not wait for data that will not come.
            NotifyEvent(EC_ERRORABORT, hr, 0);
            ended = true;
            break;
        }
        DemuxOutputPin* pin = pinOfStream_[packet.stream];
        if (!pin || !pin->IsConnected() || pin->done_)
            continue;
        // The stop is applied pin by pin. With a stop of 30000000, a packet starting at 29000000
        // goes out whole and one starting at 30000000 ends its pin, while other pins carry on
        // until they reach the stop themselves.
        if (packet.timed && stopPosition_ != INT64_MAX && packet.start >= stopPosition_) {
            pin->DeliverEndOfStream();
            pin->done_ = true;
            continue;
        }
        // A refused delivery (flushing, stopping, or a downstream error of its own) ends this
        // pin's run without an end of stream.
        if (pin->DeliverPacket(packet, segmentStart_) != S_OK)
            pin->done_ = true;
    }
    // A requested stop or a seek sends no end of stream, as the data is not at its end. If the
    // loop left because every pin was done, there is nothing left to send.
    if (ended && !stopRequested_)
        for (DemuxOutputPin* pin : live)
            if (!pin->done_) {
                pin->DeliverEndOfStream();
                pin->done_ = true;
            }
}

HRESULT DemuxSplitter::GetCapabilities(uint32_t* capabilities) {
    if (!capabilities)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT DemuxSplitter::GetDuration(REFERENCE_TIME* duration) {
    if (!duration)
        return E_POINTER;
    CAutoLock guard(lock_);
    if (!engine_)
        return E_UNEXPECTED;
    *duration = KnownDuration();
    return S_OK;
}

HRESULT DemuxSplitter::GetCurrentPosition(REFERENCE_TIME* position) {
    // Where the stream has got to is the renderer's to say.
    return E_NOTIMPL;
}

HRESULT DemuxSplitter::GetStopPosition(REFERENCE_TIME* stop) {
    if (!stop)
        return E_POINTER;
    CAutoLock guard(lock_);
    if (!engine_)
        return E_UNEXPECTED;
    *stop = StopOrDuration();
    return S_OK;
}

HRESULT DemuxSplitter::SetPositions(REFERENCE_TIME* current, uint32_t currentFlags,
                                    REFERENCE_TIME* stop, uint32_t stopFlags) {
    uint32_t how = currentFlags & AM_SEEKING_PositioningBitsMask;
    uint32_t stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((how != AM_SEEKING_NoPositioning && !current) ||
        (stopHow != AM_SEEKING_NoPositioning && !stop))
        return E_POINTER;
    // Not under the filter lock: joining the demux thread must not wait on a thread that waits
    // for that lock downstream.
    std::lock_guard<std::mutex> seekGuard(seekLock_);
    if (!engine_)
        return E_UNEXPECTED;
    REFERENCE_TIME duration = KnownDuration();

    if (stopHow == AM_SEEKING_AbsolutePositioning)
        stopPosition_ = *stop;
    else if (stopHow == AM_SEEKING_RelativePositioning)
        stopPosition_ = StopOrDuration() + *stop;
    if (stop && (stopFlags & AM_SEEKING_ReturnTime))
        *stop = StopOrDuration();

    // A change of the stop alone needs no flush: stopPosition_ is atomic, and a running thread
    // compares the next packet with the new value.
    if (how != AM_SEEKING_AbsolutePositioning && how != AM_SEEKING_RelativePositioning)
        return S_OK;
    REFERENCE_TIME target =
        how == AM_SEEKING_AbsolutePositioning ? *current : segmentStart_ + *current;
    target = std::max<REFERENCE_TIME>(0, target);
    // A duration of 0 or less sets no upper limit. With 600000000, a request for 700000000 lands
    // on 600000000.
    if (duration > 0)
        target = std::min(target, duration);

    // A thread that has run to its end stays joinable until it is joined, so a seek after end of
    // stream also flushes and starts a new run.
    bool streaming = thread_.joinable();
    std::vector<DemuxOutputPin*> live;
    for (auto& pin : outputs_)
        if (pin->IsConnected())
            live.push_back(pin.get());
    if (streaming) {
        // The flag goes first so the loop takes no further packet; the flush then makes downstream
        // refuse data and release a blocked delivery. Joining before the flush could wait forever.
        stopRequested_ = true;
        for (DemuxOutputPin* pin : live)
            pin->DeliverBeginFlush();
        thread_.join();
    }
    // The engine has no lock of its own here, so it is moved only once the thread is gone.
    HRESULT hr = engine_->Seek(target);
    segmentStart_ = target;
    rewind_ = false;
    if (current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = target;
    if (streaming) {
        for (DemuxOutputPin* pin : live) {
            // The flush ends only after the old thread has been joined, so no sample from before
            // the seek can follow it downstream.
            pin->DeliverEndFlush();
            pin->done_ = false;
            pin->discontinuity_ = true;
        }
        // The new thread will move the engine on from the target, so a later start from Stopped
        // has to seek back to it.
        rewind_ = true;
        stopRequested_ = false;
        if (HRESULT started = StartThread(); FAILED(started))
            return started;
    }
    return hr;
}

HRESULT DemuxSplitter::GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) {
    CAutoLock guard(lock_);
    if (!engine_)
        return E_UNEXPECTED;
    // Either pointer may be null. The position given is the start of the current segment and does
    // not advance during playback.
    if (current)
        *current = segmentStart_;
    if (stop)
        *stop = StopOrDuration();
    return S_OK;
}

REFERENCE_TIME DemuxSplitter::StopOrDuration() {
    // Loaded once, so the test and the returned value agree even if another thread changes the
    // stop in between.
    REFERENCE_TIME stop = stopPosition_;
    return stop == INT64_MAX ? KnownDuration() : stop;
}

REFERENCE_TIME DemuxSplitter::KnownDuration() {
    // The callers hold different locks, lock_ in GetDuration and seekLock_ in SetPositions, so
    // duration_ needs one of its own. They must have checked engine_ first. If measuring yields
    // nothing above 0, the estimate is kept and cached.
    std::lock_guard<std::mutex> guard(durationLock_);
    if (duration_ < 0) {
        duration_ = engine_->Duration();
        // A second view of the source, so a running demux thread is not disturbed.
        if (engine_->DurationIsEstimated())
            if (REFERENCE_TIME measured = DemuxEngine::MeasureDuration(source_.get()); measured > 0)
                duration_ = measured;
    }
    return duration_;
}

HRESULT DemuxSplitter::SetRate(double rate) {
    return rate == 1.0 ? S_OK : E_INVALIDARG;
}

HRESULT DemuxSplitter::GetRate(double* rate) {
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}
