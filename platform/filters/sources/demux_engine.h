#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/filters/common/audio_trim.h"
#include "platform/filters/sources/byte_source.h"
#include "platform/filters/tags/media_tags.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// What a byte stream holds, judged by its content (MEDIATYPE_Stream sub types):
// MEDIASUBTYPE_Avi, MEDIASUBTYPE_MPEG1System, MEDIASUBTYPE_MPEG2_PROGRAM, MEDIASUBTYPE_WAVE,
// MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_Asf, or MEDIASUBTYPE_Container for any other container
// the demuxer reads.
struct ContainerInfo {
    GUID subtype;
    int audioStreams;
    int videoStreams;
};

// One container read through a ByteSource with libavformat; the path is never used, so the bytes
// may come from an upstream pin. Not thread-safe: one thread (the demux thread, or the caller
// while it is stopped) uses it at a time. Its I/O buffer is 256 KiB, and once packets are read
// the next 256 KiB are read ahead on a thread of the engine's; packets are read one at a time, so
// memory stays flat for any file length.
class DemuxEngine {
public:
    struct Stream {
        int index;      // the container's stream index
        bool audio;     // audio: `type` is the coded stream's type (codec_mapping.h)
        MediaType type; // video: MEDIATYPE_Video with the codec's sub type
        // Audio: the container's own description of the stream, for a writer that copies it as
        // it is; shared, read-only, and valid after the engine has gone.
        std::shared_ptr<const AVCodecParameters> codec;
        int timeBaseNum, timeBaseDen; // the unit of the container's time stamps, seconds
    };
    struct Packet {
        int stream; // index into Streams()
        std::span<const uint8_t> data;
        // From the container's start; before it (negative) for priming that precedes the
        // start. Both -1 when the packet has no time (`timed` false).
        bool timed;
        REFERENCE_TIME start;
        REFERENCE_TIME stop; // start + duration; start when the packet has no duration
        bool keyFrame;
        AudioTrim trim; // audio: what of its decode is priming or padding, as the container says
    };

    ~DemuxEngine();
    DemuxEngine(const DemuxEngine&) = delete;
    DemuxEngine& operator=(const DemuxEngine&) = delete;

    // Opens the container (probes, reads the headers and the stream parameters). The source must
    // outlive the engine. VFW_E_UNKNOWN_FILE_TYPE when no demuxer recognises the content,
    // VFW_E_INVALID_FILE_FORMAT when it is recognised but holds no audio or video stream or its
    // headers cannot be read.
    static HRESULT Open(ByteSource* source, std::unique_ptr<DemuxEngine>* engine);
    // From now on the same bytes are read through `source` (which must outlive the engine): a
    // splitter takes over the engine its upstream source opened, and reads through its own pin.
    void SetSource(ByteSource* source);
    // Nothing has been read, sought or chosen since Open: the engine is as Open left it.
    bool Untouched() const { return untouched_; }

    const std::vector<Stream>& Streams() const { return streams_; }
    ContainerInfo Info() const;
    // What the container says about its content, as its headers give it (read once at Open, so
    // any thread may ask while the demux thread reads).
    const MediaTags& Tags() const { return tags_; }
    // The container's duration, 100-ns units; 0 when unknown. For files whose headers give no
    // length (an MPEG audio file without a VBR header, say) it is an estimate from the bit rate;
    // DurationIsEstimated says so, and MeasureDuration gives the exact figure.
    REFERENCE_TIME Duration() const;
    bool DurationIsEstimated() const;
    // Where the packets of the first audio (else first) stream of a second, independent view of
    // the same source end; 0 when that cannot be read. A clean MPEG audio file (tags aside, one
    // unbroken run of frames) is measured from its frame headers alone; anything else is demuxed
    // once (no decoding) by MeasureDurationByDemux, so callers do it once and only when asked.
    static REFERENCE_TIME MeasureDuration(ByteSource* source);
    static REFERENCE_TIME MeasureDurationByDemux(ByteSource* source);
    // The length of an MPEG audio file that is, past an ID3v2 tag at the start and an ID3v1 tag
    // at the end, nothing but whole frames of one version, layer and sample rate, without an
    // encoder info frame; -1 for any other content, which only the demuxer measures faithfully.
    static REFERENCE_TIME ScanMpegAudioDuration(ByteSource* source);

    // Streams that are not wanted are skipped by the demuxer (and their packets never returned).
    void SetWanted(int stream, bool wanted);

    // The next packet of a wanted stream: S_OK (valid until the next call), S_FALSE at the end,
    // a failure on a read error. A damaged packet in the middle is skipped.
    HRESULT ReadPacket(Packet* packet);

    // Moves to `position` (from the container's start): video resumes at the key frame before
    // it; audio packets that end at or before it are skipped, so audio resumes where asked.
    // Positions within the container are looked up on the first wanted audio stream.
    HRESULT Seek(REFERENCE_TIME position);

private:
    class ReadAhead;
    DemuxEngine() = default;
    static int ReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekCallback(void* opaque, int64_t offset, int whence);
    // The container's audio and video streams into streams_ and streamOf_, all discarded until
    // wanted; E_OUTOFMEMORY (with its reason) when a stream's parameters cannot be kept.
    HRESULT ListStreams();

    ByteSource* source_ = nullptr;
    bool untouched_ = true;
    int64_t position_ = 0;
    bool ioError_ = false;
    HRESULT ioResult_ = S_OK; // the failed read's result, once ioError_ is set
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<Stream> streams_;
    std::vector<int> streamOf_; // container index -> index into streams_, or -1
    int64_t startTime_ = 0;     // AV_TIME_BASE units
    GUID subtype_{};
    MediaTags tags_;
    REFERENCE_TIME seekTarget_ = -1;
    std::vector<bool> seekPending_; // per entry of streams_: still skipping up to seekTarget_
    std::unique_ptr<ReadAhead> readAhead_; // from the first packet on
};
