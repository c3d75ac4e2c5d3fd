#include "platform/filters/sinks/stream_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/audio_trim.h"
#include "platform/filters/common/av_error.h"
#include "platform/filters/common/codec_mapping.h"
#include "platform/filters/common/coded_stream.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/libav_log.h"
#include "platform/filters/common/seeking_base.h"
#include "platform/filters/sinks/file_sink_name.h"
#include "platform/filters/sinks/ogg_timing.h"
#include "platform/filters/sinks/output_file.h"
#include "platform/filters/sinks/written_position.h"
#include "platform/filters/tags/media_tags.h"
#include "platform/filters/tags/vorbis_comment.h"

namespace {

constinit DebugCategory kLog("streamwriter");

constexpr AVRational kReferenceTimeBase{1, static_cast<int>(kUnitsPerSecond)};
// The muxer's write buffer: one write call per 64 KiB of output.
constexpr int kIoBufferBytes = 64 * 1024;

// An Ogg serial number from the stream's own setup (its codec's headers), so that the same
// stream gets the same number on every run and different streams most likely differ.
int64_t OggSerial(const AVCodecParameters& par) {
    const uint32_t crc = par.extradata ? av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, par.extradata,
                                                size_t(par.extradata_size))
                                       : uint32_t(par.codec_id);
    return crc & 0x7FFFFFFF;
}

// A stream for the cover as an attached picture, which a muxer that takes one writes from the
// picture's one packet; null without a cover.
AVStream* AddCoverStream(AVFormatContext* format, const MediaTags& tags) {
    if (tags.cover.empty() || tags.coverCodec == AV_CODEC_ID_NONE)
        return nullptr;
    AVStream* st = avformat_new_stream(format, nullptr);
    if (!st)
        return nullptr;
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AVCodecID(tags.coverCodec);
    st->codecpar->width = tags.coverWidth;
    st->codecpar->height = tags.coverHeight;
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    st->time_base = AVRational{1, 90000};
    return st;
}

int WriteCover(AVFormatContext* format, AVStream* cover, const MediaTags& tags) {
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    int err = av_new_packet(packet, int(tags.cover.size()));
    if (err >= 0) {
        std::memcpy(packet->data, tags.cover.data(), tags.cover.size());
        packet->stream_index = cover->index;
        packet->flags = AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = 0;
        err = av_write_frame(format, packet);
    }
    av_packet_free(&packet);
    return err;
}

class StreamWriterPin final : public CSinkInputPin {
public:
    StreamWriterPin(CBaseFilter* filter, Owner* owner, CCritSec* lock, HRESULT* hr)
        : CSinkInputPin("Stream Writer input", filter, owner, lock, hr, "Input") {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        const AM_MEDIA_TYPE& t = mt->Raw();
        if (t.majortype != MEDIATYPE_Audio || t.formattype != FORMAT_WaveFormatEx ||
            CodecIdFromMediaType(t) == AV_CODEC_ID_NONE)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = CSinkInputPin::CompleteConnect(receivePin);
        if (SUCCEEDED(hr) && receivePin)
            receivePin->QueryInterface(IID_ICodedStream, coded_.PutVoid());
        return hr;
    }

    HRESULT BreakConnect() override {
        coded_ = nullptr;
        return CSinkInputPin::BreakConnect();
    }

    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        written_.NewSegment(start);
        return CSinkInputPin::NewSegment(start, stop, rate);
    }

    // The upstream pin's view of the stream, when it has one; set while connected.
    ComPtr<ICodedStream> coded_;
    WrittenPosition written_;
};

class StreamWriter final : public CBaseFilter,
                           public FileSinkName,
                           public IHomeContainer,
                           public CurrentPositionSeeking,
                           private CSinkInputPin::Owner {
public:
    DECLARE_IUNKNOWN
    StreamWriter(IUnknown* outer, HRESULT* hr)
        : CBaseFilter("Stream Writer", outer, &lock_, CLSID_StreamWriter),
          FileSinkName(&lock_, &pin_), pin_(this, this, &lock_, hr) {}
    ~StreamWriter() override {
        std::lock_guard<std::mutex> guard(fileLock_);
        Finish();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        if (iid == IID_IHomeContainer)
            return GetInterface(static_cast<IHomeContainer*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT GetHomeExtension(const AM_MEDIA_TYPE* mt, std::string* extension) override {
        if (!mt || !extension)
            return E_POINTER;
        *extension = HomeExtension(*mt);
        return S_OK;
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }

    HRESULT Pause() override {
        // Asked before the filter lock is taken: upstream filters answer under their own lock,
        // which a connection takes before this one.
        const MediaTags tags = UpstreamTags(&pin_);
        CAutoLock guard(lock_);
        const bool wasStopped = IsStopped();
        if (wasStopped) {
            HRESULT hr = OpenFile(tags);
            if (FAILED(hr))
                return hr;
        }
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr) && wasStopped) {
            std::lock_guard<std::mutex> file(fileLock_);
            Abandon();
        }
        return hr;
    }

    HRESULT Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        std::lock_guard<std::mutex> guard(fileLock_);
        Finish();
        return hr;
    }

    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        *position = pin_.written_.Now();
        return S_OK;
    }

private:
    // Filter lock held, stopped. Creates the file and writes the container's header.
    HRESULT OpenFile(const MediaTags& tags) {
        if (path_.empty())
            return FailWith(kLog, E_UNEXPECTED, "no output file name was given");
        if (!pin_.IsConnected())
            return S_OK; // nothing to write; the graph leaves an unconnected sink alone
        std::lock_guard<std::mutex> guard(fileLock_);
        if (format_)
            return S_OK;
        if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path_.c_str()) < 0 ||
            !format_) {
            format_ = nullptr;
            return FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "no container for the name %s",
                            path_.c_str());
        }
        AVStream* stream = avformat_new_stream(format_, nullptr);
        packet_ = av_packet_alloc();
        if (!stream || !packet_) {
            Abandon();
            return FailWith(kLog, E_OUTOFMEMORY, "%s: out of memory", path_.c_str());
        }
        // The container's own description of the stream where the upstream pin has it.
        inputTimeBase_ = kReferenceTimeBase;
        joinPackets_ = false;
        if (ICodedStream* coded = pin_.coded_.Get()) {
            int num = 0, den = 0;
            if (SUCCEEDED(coded->CopyCodecParameters(stream->codecpar)) &&
                SUCCEEDED(coded->GetTimeBase(&num, &den)) && num > 0 && den > 0) {
                inputTimeBase_ = AVRational{num, den};
                joinPackets_ = true;
            }
        }
        if (!joinPackets_ &&
            !CodecParametersFromMediaType(pin_.CurrentMediaType().Raw(), *stream->codecpar)) {
            Abandon();
            return FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "%s: the stream's type names no codec",
                            path_.c_str());
        }
        // The source container's tag means nothing in another; the muxer picks its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = inputTimeBase_;
        if (HRESULT hr = CreateOutputFile(kLog, path_, &own_, &fd_); FAILED(hr)) {
            Abandon();
            return hr;
        }
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        format_->pb = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                                  &WriteCallback, &SeekCallback)
                             : nullptr;
        if (!format_->pb) {
            av_free(buffer);
            Abandon();
            return FailWith(kLog, E_OUTOFMEMORY, "%s: out of memory", path_.c_str());
        }
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The buffer is written when full, not after every packet: the output's size, which
        // the progress display reads, still grows steadily.
        format_->flush_packets = 0;
        // The source's tags, in the form the container keeps them (MP4 atoms, Vorbis
        // comments, ID3, Matroska tags), and its cover where the container holds one: a
        // picture stream MP4 writes as covr, a comment in Ogg.
        const std::string_view muxer = format_->oformat->name;
        const bool ogg = muxer == "ogg" || muxer == "opus" || muxer == "oga";
        const bool mp4 = muxer == "ipod" || muxer == "mp4" || muxer == "mov";
        if (ogg)
            PutVorbisComments(format_, tags);
        else
            PutMuxerTags(format_, tags);
        AVStream* cover = mp4 ? AddCoverStream(format_, tags) : nullptr;
        // MP4 states its edit list in the movie's time scale: at the audio's rate it is exact.
        if (mp4 && stream->codecpar->sample_rate > 0)
            av_opt_set_int(format_->priv_data, "movie_timescale", stream->codecpar->sample_rate, 0);
        // The file depends on the stream alone: no library version, date or random number in
        // it (an Ogg stream's serial number comes from the stream's own setup headers).
        format_->flags |= AVFMT_FLAG_BITEXACT;
        if (ogg)
            av_opt_set_int(format_->priv_data, "serial_offset", OggSerial(*stream->codecpar), 0);
        int err = avformat_write_header(format_, nullptr);
        if (err >= 0 && cover)
            err = WriteCover(format_, cover, tags);
        if (err < 0) {
            Abandon();
            return FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "%s: avformat_write_header: %s",
                            path_.c_str(), LibavErrorText(err).c_str());
        }
        // Stamps in units coarser than a sample (Matroska's milliseconds) are laid out again on
        // the samples; an encoder's, or a container's that counts samples, stand.
        oggTiming_ = ogg;
        if (ogg)
            ogg_.Start(*stream->codecpar, av_rescale_q(1, inputTimeBase_, stream->time_base) > 1);
        headerWritten_ = true;
        failed_ = false;
        pending_.clear();
        nextPts_ = AV_NOPTS_VALUE;
        lastDts_ = AV_NOPTS_VALUE;
        pin_.written_.NewSegment(0);
        return S_OK;
    }

    // fileLock_ held. Writes what is pending and the trailer, and closes the file.
    HRESULT Finish() {
        if (!format_)
            return S_OK;
        HRESULT hr = S_OK;
        if (headerWritten_ && !failed_) {
            if (!pending_.empty())
                hr = WritePacket(pending_.data(), pending_.size());
            if (SUCCEEDED(hr)) {
                int err = av_write_trailer(format_);
                if (err >= 0)
                    avio_flush(format_->pb);
                if (err >= 0 && format_->pb->error < 0)
                    err = format_->pb->error;
                if (err < 0) {
                    hr = FailWith(kLog, HResultFromAv(err), "write %s: %s", path_.c_str(),
                                  LibavErrorText(err).c_str());
                    failed_ = true;
                    NotifyEvent(EC_ERRORABORT, hr, 0);
                }
            }
        }
        // What a failure left of a container that keeps its index at the end (MP4's moov) is a
        // file no reader opens: it goes, instead of staying under the output's name.
        if (headerWritten_ && failed_ && IndexComesLast(format_->oformat)) {
            Abandon();
            return hr;
        }
        Close();
        return hr;
    }

    // The ISO base media muxers write the index that makes the file readable in the trailer.
    static bool IndexComesLast(const AVOutputFormat* format) {
        static constexpr std::string_view kNames[] = {"mp4", "mov", "ipod", "ismv",
                                                      "3gp", "3g2", "psp",  "f4v"};
        return format && format->name &&
               std::find(std::begin(kNames), std::end(kNames), format->name) != std::end(kNames);
    }

    // fileLock_ held. Closes the file, emptied again: nothing usable was written. The empty
    // file is the program's claim on the name, which the program lets go of.
    void Abandon() {
        // A failure leaves the bytes there; there is nothing more to do about it here.
        [[maybe_unused]] const int emptied = fd_ >= 0 ? ::ftruncate(fd_, 0) : 0;
        Close();
    }

    void Close() {
        if (format_) {
            if (format_->pb) {
                avio_flush(format_->pb);
                av_freep(&format_->pb->buffer);
                avio_context_free(&format_->pb);
            }
            avformat_free_context(format_);
        }
        format_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        av_packet_free(&packet_);
        pending_ = {};
        headerWritten_ = false;
    }

    static int WriteCallback(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<StreamWriter*>(opaque);
        for (int done = 0; done < size;) {
            ssize_t n = ::write(self->fd_, data + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return AVERROR(n < 0 ? errno : ENOSPC);
            done += static_cast<int>(n);
        }
        return size;
    }

    static int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<StreamWriter*>(opaque);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        off_t at = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }

    // fileLock_ held, header written. The packet's times are those taken at its first sample.
    HRESULT WritePacket(const uint8_t* data, size_t size) {
        AVStream* stream = format_->streams[0];
        av_packet_unref(packet_);
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = static_cast<int>(size);
        packet_->stream_index = 0;
        packet_->flags = AV_PKT_FLAG_KEY;
        packet_->pts = packet_->dts = packetPts_;
        packet_->duration = packetDuration_;
        // The container's priming and padding marks go on, for a muxer that records them.
        if (packetTrim_.skip || packetTrim_.discard) {
            if (uint8_t* side = av_packet_new_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
                AV_WL32(side, packetTrim_.skip);
                AV_WL32(side + 4, packetTrim_.discard);
                side[8] = side[9] = 0;
            }
        }
        av_packet_rescale_ts(packet_, inputTimeBase_, stream->time_base);
        if (oggTiming_) {
            ogg_.Place({data, size}, packetTrim_.discard, &packet_->pts, &packet_->duration);
            packet_->dts = packet_->pts;
        }
        // A muxer that needs rising decoding times refuses a stamp that goes back (a splice in a
        // broadcast recording): it is moved just past the last one, as stream copies do.
        if (packet_->dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE &&
            !(format_->oformat->flags & AVFMT_TS_NONSTRICT) && packet_->dts <= lastDts_) {
            packet_->dts = lastDts_ + 1;
            packet_->pts = std::max(packet_->pts, packet_->dts);
        }
        if (packet_->dts != AV_NOPTS_VALUE)
            lastDts_ = packet_->dts;
        int err = av_write_frame(format_, packet_);
        packet_->data = nullptr; // the bytes are the sample's or pending_'s
        packet_->size = 0;
        if (err < 0) {
            failed_ = true;
            HRESULT hr = FailWith(kLog, HResultFromAv(err), "write %s: %s", path_.c_str(),
                                  LibavErrorText(err).c_str());
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        return S_OK;
    }

    // The times and the start's trim of a packet that starts with this sample, in
    // inputTimeBase_.
    void TakeTimes(IMediaSample* sample) {
        REFERENCE_TIME start = 0, end = 0;
        HRESULT times = sample->GetTime(&start, &end);
        if (times == S_OK || times == VFW_S_NO_STOP_TIME) {
            packetPts_ =
                av_rescale_q(pin_.written_.Segment() + start, kReferenceTimeBase, inputTimeBase_);
            packetDuration_ =
                times == S_OK ? av_rescale_q(end - start, kReferenceTimeBase, inputTimeBase_) : 0;
        } else {
            packetPts_ = nextPts_;
            packetDuration_ = 0;
        }
        nextPts_ = packetPts_ != AV_NOPTS_VALUE && packetDuration_ > 0
                       ? packetPts_ + packetDuration_
                       : AV_NOPTS_VALUE;
        packetTrim_ = GetAudioTrim(sample);
        pin_.written_.Wrote(sample);
    }

    // On the upstream streaming thread. A sample that fills its buffer may be continued by the
    // next ones (coded_stream.h), so it waits in pending_; any other is written from the
    // sample's own buffer.
    HRESULT OnReceive(IMediaSample* sample) override {
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)))
            return E_POINTER;
        const int32_t length = sample->GetActualDataLength();
        if (length < 0)
            return E_FAIL;
        std::lock_guard<std::mutex> guard(fileLock_);
        if (!format_)
            return VFW_E_WRONG_STATE;
        if (failed_)
            return S_FALSE;
        const bool starts = !joinPackets_ || sample->IsSyncPoint() == S_OK;
        const bool mayContinue = joinPackets_ && length == sample->GetSize();
        if (!starts && !pending_.empty()) {
            pending_.insert(pending_.end(), data, data + length);
            packetTrim_.discard = GetAudioTrim(sample).discard;
            if (mayContinue)
                return S_OK;
            HRESULT hr = WritePacket(pending_.data(), pending_.size());
            pending_.clear();
            return hr;
        }
        if (!pending_.empty()) {
            HRESULT hr = WritePacket(pending_.data(), pending_.size());
            pending_.clear();
            if (FAILED(hr))
                return hr;
        }
        TakeTimes(sample);
        if (mayContinue) {
            pending_.assign(data, data + length);
            return S_OK;
        }
        return length > 0 ? WritePacket(data, static_cast<size_t>(length)) : S_OK;
    }

    HRESULT OnEndOfStream() override {
        std::lock_guard<std::mutex> guard(fileLock_);
        Finish();
        return S_OK;
    }

    CCritSec lock_;
    StreamWriterPin pin_;

    // The file, under fileLock_: the streaming thread writes, state changes open and close.
    std::mutex fileLock_;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    int fd_ = -1;
    OutputFileIdentity own_{}; // the file this filter made, emptied again on a new run
    bool headerWritten_ = false;
    bool failed_ = false;
    bool joinPackets_ = false;
    AVRational inputTimeBase_ = kReferenceTimeBase;
    std::vector<uint8_t> pending_; // a packet that may go on in the next sample
    int64_t packetPts_ = AV_NOPTS_VALUE;
    int64_t packetDuration_ = 0;
    AudioTrim packetTrim_;
    int64_t nextPts_ = AV_NOPTS_VALUE;
    int64_t lastDts_ = AV_NOPTS_VALUE; // in the muxer's time base
    bool oggTiming_ = false;           // the packets are placed on their samples (ogg_timing.h)
    OggTiming ogg_;
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"Input", PINDIR_INPUT, kInputTypes}};

} // namespace

std::string_view HomeExtension(const AM_MEDIA_TYPE& mt) {
    const int codec = CodecIdFromMediaType(mt);
    switch (codec) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
        return "m4a";
    case AV_CODEC_ID_OPUS:
        return "opus";
    case AV_CODEC_ID_VORBIS:
        return "ogg";
    case AV_CODEC_ID_FLAC:
        return "flac";
    case AV_CODEC_ID_MP3:
        return "mp3";
    case AV_CODEC_ID_MP2:
        return "mp2";
    case AV_CODEC_ID_AC3:
        return "ac3";
    case AV_CODEC_ID_EAC3:
        return "eac3";
    case AV_CODEC_ID_DTS:
        return "dts";
    default:
        break;
    }
    // PCM that the splitter describes with a RIFF tag (its own, or its extensible form's) is
    // little-endian and laid out as a WAVE file holds it.
    const uint16_t tag = WaveFormatOf(mt) ? SampleTagOf({mt.pbFormat, mt.cbFormat}) : 0;
    const bool riffPcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
    if (riffPcm && (codec == AV_CODEC_ID_PCM_U8 || codec == AV_CODEC_ID_PCM_S16LE ||
                    codec == AV_CODEC_ID_PCM_S24LE || codec == AV_CODEC_ID_PCM_S32LE ||
                    codec == AV_CODEC_ID_PCM_F32LE || codec == AV_CODEC_ID_PCM_F64LE))
        return "wav";
    return "mka";
}

const FilterDescriptor kStreamWriterDescriptor = {
    CLSID_StreamWriter, "Stream Writer", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE,   kPins,           &CreateSystemFilter<StreamWriter>,
};
