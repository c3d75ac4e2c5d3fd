#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/filter_descriptor.h"
#include "platform/filters/sources/byte_source.h"
#include "platform/filters/sources/demux_engine.h"

class DemuxInputPin;
class DemuxOutputPin;
struct IOpenContainer;

// The splitter the AVI, MPEG-1, MPEG-2 and media splitters and the ASF reader share.
//
// Its byte stream comes either through an input pin from an upstream IAsyncReader (splitters) or
// from a file the derived filter opens (the ASF reader). Once the stream is open there is one
// output pin a stream: audio as coded (codec_mapping.h), video as MEDIATYPE_Video so it is
// visible though nothing here renders it. Opening fails (and so does the input connection) when
// the content is not readable.
//
// Streaming: one demux thread, started when the filter pauses from Stopped, reads packets and
// delivers them as samples to the connected pins only, with times in 100 ns relative to the
// current segment (before zero for priming that precedes the container's start); at the end
// every connected pin gets end of stream. A packet larger than a buffer goes out in consecutive
// samples, the first carrying the time. An audio pin answers ICodedStream (coded_stream.h), so
// a writer can copy the stream as it is.
//
// Seeking (IMediaSeeking on the filter): CanSeekAbsolute | CanGetDuration. SetPositions while
// streaming flushes downstream, stops the thread, seeks, and restarts with a new segment; while
// stopped it only records the position, from which the next run starts.
class DemuxSplitter : public CBaseFilter, public IMediaSeeking, public IMediaTagSource {
public:
    DECLARE_IUNKNOWN
    // `inputTypes` empty: no input pin (the derived filter calls OpenSource itself).
    // `audioOnly`: video streams get no pin.
    DemuxSplitter(const char* name, IUnknown* outer, REFCLSID clsid,
                  std::span<const PinTypeEntry> inputTypes, bool audioOnly);
    ~DemuxSplitter() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IMediaTagSource: the open container's tags.
    HRESULT GetMediaTags(MediaTags* tags) override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // IMediaSeeking
    HRESULT GetCapabilities(uint32_t* capabilities) override;
    HRESULT GetDuration(REFERENCE_TIME* duration) override;
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override;
    HRESULT GetStopPosition(REFERENCE_TIME* stop) override;
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop,
                         uint32_t stopFlags) override;
    HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;

protected:
    // Opens the container and makes the output pins. Called with the filter lock held, while
    // stopped. Takes the source even on failure. `engine`: the container opened already over
    // the same bytes (by the source upstream), taken over instead of opening it again.
    HRESULT OpenSource(std::unique_ptr<ByteSource> source,
                       std::unique_ptr<DemuxEngine> engine = nullptr);
    // Disconnects and retires the output pins and closes the container.
    void CloseSource();
    bool IsOpen() const { return engine_ != nullptr; }

    CCritSec lock_;

private:
    friend class DemuxInputPin;
    HRESULT StartStreaming();
    // The streaming thread; a failure to start it is the stream's error (EC_ERRORABORT).
    HRESULT StartThread();
    void StopStreaming();
    void StreamLoop();
    REFERENCE_TIME StopOrDuration();
    REFERENCE_TIME KnownDuration();
    // Drops the engine, or gives it back to the source it came from when it was never read.
    void ReleaseEngine();

    std::span<const PinTypeEntry> inputTypes_;
    bool audioOnly_;
    std::unique_ptr<DemuxInputPin> input_;
    std::vector<std::unique_ptr<DemuxOutputPin>> outputs_;
    // Pins of an earlier connection: kept until the filter goes, since a caller may still hold
    // one (a pin's reference count is the filter's).
    std::vector<std::unique_ptr<DemuxOutputPin>> retired_;
    std::vector<DemuxOutputPin*> pinOfStream_;

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<DemuxEngine> engine_;
    ComPtr<IOpenContainer> container_; // where engine_ came from, when upstream opened it
    // The duration, once known exactly (measured on first request when the container only
    // estimates it); -1 until then.
    std::mutex durationLock_;
    // The open container's tags, under a lock of their own: a writer downstream asks for them
    // from its Pause, and must not wait on the filter lock a connection holds.
    std::mutex tagsLock_;
    MediaTags tags_;
    bool tagsValid_ = false;
    REFERENCE_TIME duration_ = -1;

    // The demux thread; started and stopped under seekLock_.
    std::mutex seekLock_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    bool rewind_ = false; // the engine has moved since the last positioning
    REFERENCE_TIME segmentStart_ = 0;
    std::atomic<REFERENCE_TIME> stopPosition_{INT64_MAX}; // read by the demux thread
};
