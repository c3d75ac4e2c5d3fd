#include "platform/filters/sources/demux_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/com/error_reason.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/common/av_error.h"
#include "platform/filters/common/background_job.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/libav_log.h"

namespace {
// Large reads: a stream copy reads the whole file, and each read is a call into the kernel.
constexpr int kIoBufferBytes = 256 * 1024;
// Bounds on what probing and stream analysis read, so a damaged file is judged quickly.
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeMicroseconds = 5'000'000;
// How many damaged packets in a row make a file unreadable rather than damaged in places.
constexpr int kMaxDamagedInARow = 1000;

constinit DebugCategory kLog("demux");

HRESULT OutOfMemory() {
    return FailWith(kLog, E_OUTOFMEMORY, "out of memory");
}
constexpr int kMinProbeScore = AVPROBE_SCORE_RETRY;

// Private sub type for a video stream: the codec id in the first field, as for audio.
GUID VideoSubtype(int codecId) {
    GUID g = CodecSubtype(codecId);
    g.Data4[0] ^= 0x80; // distinct from the audio form of the same codec id
    return g;
}

// MPEG program streams: the pack header's first byte after the start code tells MPEG-1
// ('0010' marker bits) from MPEG-2 ('01').
GUID MpegProgramSubtype(ByteSource* source) {
    uint8_t head[64];
    int32_t got = 0;
    source->Read(0, sizeof head, head, &got);
    for (int32_t i = 0; i + 4 < got; ++i) {
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0xBA)
            return (head[i + 4] & 0xC0) == 0x40 ? MEDIASUBTYPE_MPEG2_PROGRAM
                                                : MEDIASUBTYPE_MPEG1System;
    }
    return MEDIASUBTYPE_MPEG2_PROGRAM;
}

GUID SubtypeOfFormat(const char* name, ByteSource* source) {
    std::string n = name ? name : "";
    auto is = [&](const char* s) { return n == s || n.rfind(std::string(s) + ",", 0) == 0; };
    if (is("avi"))
        return MEDIASUBTYPE_Avi;
    if (is("mpeg"))
        return MpegProgramSubtype(source);
    if (is("wav"))
        return MEDIASUBTYPE_WAVE;
    if (is("mp3")) // also reads MPEG-1/2 layer 1 and 2 files
        return MEDIASUBTYPE_MPEG1Audio;
    if (is("asf"))
        return MEDIASUBTYPE_Asf;
    return MEDIASUBTYPE_Container;
}

// libavformat marks priming and padding itself (an MP3 encoder's info frame, an MP4 edit list,
// Ogg pre-skip and the last page's granule, Matroska's codec delay and discard padding).
AudioTrim TrimOf(const AVPacket* packet) {
    AudioTrim trim;
    size_t size = 0;
    const uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (side && size >= 8) {
        trim.skip = AV_RL32(side);
        trim.discard = AV_RL32(side + 4);
    }
    trim.dropAll = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
    return trim;
}

// Timestamps, start times and durations come from the file, so a damaged one can put them
// anywhere in int64: sums and scalings of them saturate instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

// av_rescale_q answers INT64_MIN for a result beyond int64 either way.
REFERENCE_TIME ToReferenceTime(int64_t ts, AVRational tb) {
    const int64_t units = av_rescale_q(ts, tb, AVRational{1, static_cast<int>(kUnitsPerSecond)});
    return units == INT64_MIN && ts > 0 ? INT64_MAX : units;
}

std::shared_ptr<const AVCodecParameters> SharedCodecParameters(const AVCodecParameters& from) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par || avcodec_parameters_copy(par, &from) < 0) {
        avcodec_parameters_free(&par);
        return nullptr;
    }
    return {par, [](AVCodecParameters* p) { avcodec_parameters_free(&p); }};
}

// Walks an MPEG audio file from frame header to frame header. It accepts only what libavformat's
// MP3 demuxer and parser turn into exactly one packet per frame, with the frame's own duration:
// junk, a damaged or cut frame, free format, a change of version, layer or sample rate, an APE or
// other trailing tag or an encoder info frame make it give up (-1), and the caller demuxes.
class MpegAudioScanner {
public:
    explicit MpegAudioScanner(ByteSource* source) : source_(source) {}

    REFERENCE_TIME Run() {
        int64_t size = source_->Size();
        if (size <= 0)
            return -1;
        int64_t end = size;
        uint8_t tail[3];
        if (size >= 128 && Read(size - 128, tail, 3) && std::memcmp(tail, "TAG", 3) == 0)
            end = size - 128;
        int64_t pos = SkipId3v2(end);
        if (pos < 0)
            return -1;
        uint32_t first = 0;
        int64_t frames = 0, samples = 0, lastSamples = 0;
        int sampleRate = 0;
        while (pos < end) {
            uint8_t h[4];
            if (end - pos < 4 || !Read(pos, h, 4))
                return -1;
            uint32_t header = AV_RB32(h);
            Frame f;
            if (!Decode(header, &f))
                return -1;
            if (frames == 0) {
                first = header;
                sampleRate = f.sampleRate;
                if (HasInfoTag(pos, f.bytes))
                    return -1;
            } else if ((header & kSameHeaderMask) != (first & kSameHeaderMask) ||
                       (frames == 1 && (header & kFirstPairMask) != (first & kFirstPairMask))) {
                return -1;
            }
            if (f.bytes > end - pos)
                return -1; // a cut last frame
            pos += f.bytes;
            samples += f.samples;
            lastSamples = f.samples;
            ++frames;
        }
        if (frames < 3)
            return -1; // too short for the demuxer to settle on its first frame
        // As the demuxer reports it: the last packet's start plus its own duration.
        AVRational tb{1, sampleRate};
        return ToReferenceTime(samples - lastSamples, tb) + ToReferenceTime(lastSamples, tb);
    }

private:
    // Sync, version, layer and sample rate: what libavcodec's parser requires to stay the same.
    static constexpr uint32_t kSameHeaderMask = 0xffe00000u | (3u << 17) | (3u << 10) | (3u << 19);
    // The demuxer takes a frame as the first only if the next one agrees on these bits too
    // (channel mode and flags as well), else it skips it as junk.
    static constexpr uint32_t kFirstPairMask = 0xfffe0ccfu;

    struct Frame {
        int64_t bytes = 0;
        int samples = 0;
        int sampleRate = 0;
    };

    static bool Decode(uint32_t header, Frame* f) {
        static constexpr int kRates[3] = {44100, 48000, 32000};
        static constexpr int kBitrates[2][3][15] = {
            {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
        if ((header & 0xffe00000u) != 0xffe00000u)
            return false;
        int version = (header >> 19) & 3; // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
        int layer = 4 - static_cast<int>((header >> 17) & 3);
        int bitrateIndex = (header >> 12) & 15;
        int rateIndex = (header >> 10) & 3;
        if (version == 1 || layer == 4 || bitrateIndex == 15 || rateIndex == 3)
            return false;
        if (bitrateIndex == 0)
            return false; // free format: the length is not in the header
        bool lsf = version != 3;
        f->sampleRate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        int64_t bitrate = kBitrates[lsf][layer - 1][bitrateIndex] * 1000;
        int padding = (header >> 9) & 1;
        if (layer == 1) {
            f->bytes = (bitrate * 12 / f->sampleRate + padding) * 4;
            f->samples = 384;
        } else if (layer == 2 || !lsf) {
            f->bytes = bitrate * 144 / f->sampleRate + padding;
            f->samples = 1152;
        } else {
            f->bytes = bitrate * 72 / f->sampleRate + padding;
            f->samples = 576;
        }
        return f->bytes > 4;
    }

    // The demuxer drops a first frame that carries an encoder's info (and then knows the length).
    bool HasInfoTag(int64_t pos, int64_t bytes) {
        std::vector<uint8_t> frame(static_cast<size_t>(std::min<int64_t>(bytes, 2048)));
        if (!Read(pos, frame.data(), static_cast<int32_t>(frame.size())))
            return true;
        for (const char* tag : {"Xing", "Info", "VBRI"})
            if (std::search(frame.begin(), frame.end(), tag, tag + 4) != frame.end())
                return true;
        return false;
    }

    // Past consecutive ID3v2 tags (as libavformat skips them); -1 if one is malformed.
    int64_t SkipId3v2(int64_t end) {
        int64_t pos = 0;
        uint8_t h[10];
        while (end - pos >= 10 && Read(pos, h, 10) && std::memcmp(h, "ID3", 3) == 0) {
            if (h[3] == 0xff || h[4] == 0xff || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
                return -1;
            int64_t length = (int64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
            pos += 10 + length + ((h[5] & 0x10) ? 10 : 0);
        }
        return pos <= end ? pos : -1;
    }

    // Reads through a window, so walking the headers costs a few large reads.
    bool Read(int64_t pos, uint8_t* out, int32_t length) {
        if (pos < windowStart_ || pos + length > windowStart_ + windowBytes_) {
            window_.resize(std::max<size_t>(kWindowBytes, static_cast<size_t>(length)));
            int32_t got = 0;
            if (FAILED(
                    source_->Read(pos, static_cast<int32_t>(window_.size()), window_.data(), &got)))
                return false;
            windowStart_ = pos;
            windowBytes_ = got;
            if (length > got)
                return false;
        }
        std::memcpy(out, window_.data() + (pos - windowStart_), static_cast<size_t>(length));
        return true;
    }

    static constexpr size_t kWindowBytes = 256 * 1024;
    ByteSource* source_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int64_t windowBytes_ = 0;
};
} // namespace

// While the demuxer works through one block of the file, the next is read on a thread of its own:
// a stream copy reads the whole file, and the kernel's copy of each block would otherwise wait for
// the demuxer, and the demuxer for it. A read anywhere else (after a seek) goes to the source, as
// does one whose block could not be read ahead, so that its failure is the source's own.
class DemuxEngine::ReadAhead {
public:
    ReadAhead() : block_(kIoBufferBytes) {}

    // What the block read ahead holds of `size` bytes at `position`, copied to `buffer`; 0 when
    // it holds none of them.
    int32_t Take(int64_t position, int32_t size, uint8_t* buffer) {
        if (!pending_)
            return 0;
        job_.Wait();
        const int64_t end = at_ + got_;
        if (FAILED(result_) || position < at_ || position >= end) {
            pending_ = false;
            return 0;
        }
        const auto n = static_cast<int32_t>(std::min<int64_t>(size, end - position));
        std::memcpy(buffer, block_.data() + (position - at_), static_cast<size_t>(n));
        if (position + n == end)
            pending_ = false;
        return n;
    }
    bool Pending() const { return pending_; }
    // Reads the block at `position` on the thread.
    void Start(ByteSource* source, int64_t position) {
        job_.Wait();
        at_ = position;
        pending_ = true;
        job_.Start([this, source, position] {
            got_ = 0;
            result_ =
                source->Read(position, static_cast<int32_t>(block_.size()), block_.data(), &got_);
        });
    }

private:
    std::vector<uint8_t> block_;
    int64_t at_ = 0;
    int32_t got_ = 0;       // written by the job, read once it is done
    HRESULT result_ = S_OK; // likewise
    bool pending_ = false;  // a block has been asked for and not used up
    BackgroundJob job_;     // last: it goes first, with the read in flight
};

DemuxEngine::~DemuxEngine() {
    readAhead_.reset();
    av_packet_free(&packet_);
    if (format_)
        avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int DemuxEngine::ReadCallback(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<DemuxEngine*>(opaque);
    ReadAhead* ahead = self->readAhead_.get();
    int32_t got = ahead ? ahead->Take(self->position_, size, buffer) : 0;
    if (got == 0) {
        HRESULT hr = self->source_->Read(self->position_, size, buffer, &got);
        if (FAILED(hr)) {
            self->ioError_ = true;
            self->ioResult_ = hr;
            return AVERROR(EIO);
        }
        if (got < size)
            ahead = nullptr; // the end: nothing to read ahead
    }
    self->position_ += got;
    if (ahead && !ahead->Pending())
        ahead->Start(self->source_, self->position_);
    return got > 0 ? got : AVERROR_EOF;
}

void DemuxEngine::SetSource(ByteSource* source) {
    readAhead_.reset(); // it may be reading the old source
    source_ = source;
}

int64_t DemuxEngine::SeekCallback(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<DemuxEngine*>(opaque);
    int64_t size = self->source_->Size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += self->position_;
        break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        offset += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->position_ = offset;
    return offset;
}

HRESULT DemuxEngine::Open(ByteSource* source, std::unique_ptr<DemuxEngine>* engine) {
    if (!source || !engine)
        return E_POINTER;
    engine->reset();
    RouteLibavLog();
    std::unique_ptr<DemuxEngine> e(new DemuxEngine);
    e->source_ = source;
    if (source->Size() == 0)
        return FailWith(kLog, VFW_E_UNKNOWN_FILE_TYPE, "the file is empty");

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return OutOfMemory();
    e->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, e.get(), &ReadCallback, nullptr,
                                &SeekCallback);
    if (!e->io_) {
        av_free(buffer);
        return OutOfMemory();
    }
    // A guess from little evidence (random bytes that happen to look like a frame header) is
    // not a container: such a file fails here rather than as a stream of errors later.
    const AVInputFormat* input = nullptr;
    int score = av_probe_input_buffer2(e->io_, &input, "", nullptr, 0, kProbeBytes);
    if (score < kMinProbeScore || !input) {
        // A read that failed under the probe has said why already.
        if (ErrorReason().empty())
            FailWith(kLog, VFW_E_UNKNOWN_FILE_TYPE, "not a media file this program reads");
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    e->format_ = avformat_alloc_context();
    if (!e->format_)
        return OutOfMemory();
    e->format_->pb = e->io_;
    e->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    e->format_->probesize = kProbeBytes;
    e->format_->max_analyze_duration = kAnalyzeMicroseconds;
    // Every program map of a transport stream is read before the streams are judged, as the
    // command line does: with the first alone, MPEG audio that only its frames tell from Layer
    // III (GStreamer's mpegtsmux marks Layer II as MPEG-1 audio) would be taken for MP3.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    const int opened = avformat_open_input(&e->format_, "", input, &options);
    av_dict_free(&options);
    if (int rc = opened; rc < 0) {
        e->format_ = nullptr; // freed by the failed call
        return FailWith(kLog, VFW_E_UNKNOWN_FILE_TYPE, "%s: avformat_open_input: %s", input->name,
                        LibavErrorText(rc).c_str());
    }
    if (int rc = avformat_find_stream_info(e->format_, nullptr); rc < 0)
        return FailWith(kLog, VFW_E_INVALID_FILE_FORMAT, "%s: avformat_find_stream_info: %s",
                        input->name, LibavErrorText(rc).c_str());

    if (HRESULT hr = e->ListStreams(); FAILED(hr))
        return hr;
    if (e->streams_.empty())
        return FailWith(kLog, VFW_E_INVALID_FILE_FORMAT, "%s: no audio or video stream",
                        input->name);
    e->packet_ = av_packet_alloc();
    if (!e->packet_)
        return OutOfMemory();
    e->startTime_ = e->format_->start_time == AV_NOPTS_VALUE ? 0 : e->format_->start_time;
    e->subtype_ = SubtypeOfFormat(input->name, source);
    e->tags_ = ReadMediaTags(e->format_);
    e->seekPending_.assign(e->streams_.size(), false);
    *engine = std::move(e);
    return S_OK;
}

HRESULT DemuxEngine::ListStreams() {
    streamOf_.assign(format_->nb_streams, -1);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* st = format_->streams[i];
        const AVCodecParameters& par = *st->codecpar;
        st->discard = AVDISCARD_ALL;
        if (par.codec_id == AV_CODEC_ID_NONE)
            continue;
        if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par.ch_layout.nb_channels <= 0 || par.sample_rate <= 0)
                continue;
            auto codec = SharedCodecParameters(par);
            if (!codec)
                return OutOfMemory();
            streamOf_[i] = static_cast<int>(streams_.size());
            streams_.push_back({static_cast<int>(i), true, AudioMediaTypeFromCodec(par),
                                std::move(codec), st->time_base.num, st->time_base.den});
        } else if (par.codec_type == AVMEDIA_TYPE_VIDEO &&
                   !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            streamOf_[i] = static_cast<int>(streams_.size());
            streams_.push_back({static_cast<int>(i), false,
                                MediaType(MEDIATYPE_Video, VideoSubtype(par.codec_id)), nullptr,
                                st->time_base.num, st->time_base.den});
        }
    }
    return S_OK;
}

ContainerInfo DemuxEngine::Info() const {
    ContainerInfo info{subtype_, 0, 0};
    for (const Stream& s : streams_)
        (s.audio ? info.audioStreams : info.videoStreams)++;
    return info;
}

REFERENCE_TIME DemuxEngine::Duration() const {
    if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0)
        return 0;
    return SaturatingMul(format_->duration, kUnitsPerSecond / AV_TIME_BASE);
}

bool DemuxEngine::DurationIsEstimated() const {
    return format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
}

REFERENCE_TIME DemuxEngine::MeasureDuration(ByteSource* source) {
    REFERENCE_TIME scanned = ScanMpegAudioDuration(source);
    return scanned >= 0 ? scanned : MeasureDurationByDemux(source);
}

REFERENCE_TIME DemuxEngine::ScanMpegAudioDuration(ByteSource* source) {
    MpegAudioScanner scan(source);
    return scan.Run();
}

REFERENCE_TIME DemuxEngine::MeasureDurationByDemux(ByteSource* source) {
    std::unique_ptr<DemuxEngine> e;
    if (FAILED(Open(source, &e)))
        return 0;
    int stream = 0;
    for (size_t i = 0; i < e->streams_.size(); ++i)
        if (e->streams_[i].audio) {
            stream = static_cast<int>(i);
            break;
        }
    e->SetWanted(stream, true);
    REFERENCE_TIME end = 0;
    Packet p{};
    while (e->ReadPacket(&p) == S_OK)
        if (p.timed)
            end = std::max(end, p.stop);
    return end;
}

void DemuxEngine::SetWanted(int stream, bool wanted) {
    untouched_ = false;
    if (stream < 0 || stream >= static_cast<int>(streams_.size()))
        return;
    format_->streams[streams_[stream].index]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

HRESULT DemuxEngine::ReadPacket(Packet* packet) {
    if (!packet)
        return E_POINTER;
    untouched_ = false;
    // Streaming reads the file on from here; opening and probing read only a little of it.
    if (!readAhead_)
        readAhead_ = std::make_unique<ReadAhead>();
    // A run of damaged packets is skipped; a read error of the source ends the stream.
    int err = 0;
    for (int damaged = 0; damaged < kMaxDamagedInARow;) {
        av_packet_unref(packet_);
        err = av_read_frame(format_, packet_);
        if (err == AVERROR_EOF || (err < 0 && avio_feof(io_) && !ioError_))
            return S_FALSE;
        if (ioError_) // the source's own failure, so that its cause can be told
            return FailWith(kLog, ioResult_, "read: %s", TakeErrorReasonOr(ioResult_).c_str());

        if (err < 0) {
            ++damaged;
            continue;
        }
        int index = packet_->stream_index;
        if (index < 0 || index >= static_cast<int>(streamOf_.size()) || streamOf_[index] < 0)
            continue;
        AVStream* st = format_->streams[index];
        if (st->discard == AVDISCARD_ALL)
            continue;
        packet->stream = streamOf_[index];
        packet->data = {packet_->data, static_cast<size_t>(packet_->size)};
        int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        packet->timed = ts != AV_NOPTS_VALUE;
        if (ts == AV_NOPTS_VALUE) {
            packet->start = packet->stop = -1;
        } else {
            int64_t origin = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
            packet->start = ToReferenceTime(SaturatingSub(ts, origin), st->time_base);
            packet->stop = SaturatingAdd(
                packet->start,
                packet_->duration > 0 ? ToReferenceTime(packet_->duration, st->time_base) : 0);
        }
        packet->keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        packet->trim = TrimOf(packet_);
        if (seekPending_[packet->stream] && streams_[packet->stream].audio && packet->timed) {
            if (packet->stop <= seekTarget_)
                continue;
            seekPending_[packet->stream] = false;
        }
        return S_OK;
    }
    return FailWith(kLog, VFW_E_INVALID_FILE_FORMAT, "%d damaged packets in a row: %s",
                    kMaxDamagedInARow, LibavErrorText(err).c_str());
}

HRESULT DemuxEngine::Seek(REFERENCE_TIME position) {
    untouched_ = false;
    if (position < 0)
        position = 0;
    ioError_ = false;
    int index = -1;
    for (const Stream& s : streams_)
        if (s.audio && format_->streams[s.index]->discard != AVDISCARD_ALL) {
            index = s.index;
            break;
        }
    int64_t ts = SaturatingAdd(startTime_, position / (kUnitsPerSecond / AV_TIME_BASE));
    if (index >= 0)
        ts = av_rescale_q(ts, AV_TIME_BASE_Q, format_->streams[index]->time_base);
    seekTarget_ = position;
    seekPending_.assign(streams_.size(), position > 0);
    if (av_seek_frame(format_, index, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format_, index, ts, AVSEEK_FLAG_ANY) < 0) {
        // Some containers only rewind byte-wise; the start is always reachable.
        if (position != 0 ||
            avformat_seek_file(format_, -1, INT64_MIN, startTime_, startTime_, 0) < 0)
            return FailWith(kLog, E_FAIL, "%s: no seek to %lld", format_->iformat->name,
                            static_cast<long long>(position));
    }
    return S_OK;
}
