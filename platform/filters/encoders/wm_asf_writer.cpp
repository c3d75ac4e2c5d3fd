#include "platform/filters/encoders/wm_asf_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/sink_input_pin.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/dshow/wm_system_profiles.h"
#include "platform/filters/common/asf_header.h"
#include "platform/filters/common/av_error.h"
#include "platform/filters/common/cur_file.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/libav_log.h"
#include "platform/filters/common/sample_payload.h"
#include "platform/filters/common/seeking_base.h"
#include "platform/filters/common/upstream_walk.h"
#include "platform/filters/common/worker_pool.h"
#include "platform/filters/encoders/wma_chunk_encoding.h"
#include "platform/filters/sinks/output_file.h"
#include "platform/filters/tags/asf_picture.h"
#include "platform/filters/tags/media_tags.h"

namespace {

constinit DebugCategory kLog("asfwriter");

std::atomic<int> gChunkFrames{0};
int WmaChunkFramesForTests() {
    const int frames = gChunkFrames.load();
    return frames > 0 ? frames : WmaChunkEncoding::kChunkFrames;
}

// A failed muxer write as a result, with libavformat's words for it as the thread's reason.
HRESULT AvFailure(int err) {
    SetErrorReason(LibavErrorText(err));
    return HResultFromAv(err);
}

// The WMA v2 encoder refuses less than this.
constexpr uint32_t kWmaMinBitRate = 24000;

struct ProfileEntry {
    const GUID* id;
    uint32_t rate;
    uint16_t channels;
    uint32_t bitRate;
};

// Rate and channels as each profile's name implies them: voice at 8 kHz mono, AM radio at
// 16 kHz mono, FM radio and the 28.8 kbit/s streams at 22.05 kHz, dial-up and ISDN stereo at
// 32 kHz, the near-CD and CD profiles at 44.1 kHz stereo.
constexpr ProfileEntry kProfiles[] = {
    {&WMProfile_V40_6KVoice, 8000, 1, 6500},
    {&WMProfile_V40_16AMRadio, 16000, 1, 16000},
    {&WMProfile_V40_288FMRadioMono, 22050, 1, 28800},
    {&WMProfile_V40_288FMRadioStereo, 22050, 2, 28800},
    {&WMProfile_V40_56DialUpStereo, 32000, 2, 56000},
    {&WMProfile_V40_64Audio, 44100, 2, 64000},
    {&WMProfile_V40_96Audio, 44100, 2, 96000},
    {&WMProfile_V40_128Audio, 44100, 2, 128000},
    {&WMProfile_V70_6VoiceAudio, 8000, 1, 6500},
    {&WMProfile_V70_288FMRadioMonoAM, 16000, 1, 28800},
    {&WMProfile_V70_288FMRadioMono, 22050, 1, 28800},
    {&WMProfile_V70_56DialUpStereo, 32000, 2, 56000},
    {&WMProfile_V70_64AudioISDN, 32000, 2, 64000},
    {&WMProfile_V70_64Audio, 44100, 2, 64000},
    {&WMProfile_V70_96Audio, 44100, 2, 96000},
    {&WMProfile_V70_128Audio, 44100, 2, 128000},
};

// The PCM layouts the input takes, as FFmpeg sample formats. 24-bit samples have no packed
// FFmpeg format: they are widened to 32 bits first.
AVSampleFormat InputSampleFormat(const WAVEFORMATEX& wfx) {
    if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return wfx.wBitsPerSample == 32   ? AV_SAMPLE_FMT_FLT
               : wfx.wBitsPerSample == 64 ? AV_SAMPLE_FMT_DBL
                                          : AV_SAMPLE_FMT_NONE;
    if (wfx.wFormatTag != WAVE_FORMAT_PCM)
        return AV_SAMPLE_FMT_NONE;
    switch (wfx.wBitsPerSample) {
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    case 24:
    case 32:
        return AV_SAMPLE_FMT_S32;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

std::optional<WAVEFORMATEX> AcceptedPcm(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio)
        return std::nullopt;
    auto wfx = WaveFormatOf(mt);
    if (!wfx || wfx->nChannels == 0 || wfx->nChannels > 8 || wfx->nSamplesPerSec == 0 ||
        wfx->nSamplesPerSec > 384000 || InputSampleFormat(*wfx) == AV_SAMPLE_FMT_NONE ||
        wfx->nBlockAlign != wfx->nChannels * (wfx->wBitsPerSample / 8))
        return std::nullopt;
    return wfx;
}

// The encoder, the muxer and the resampler of one file. Not thread-safe: the writer's stream
// lock guards it.
class WmaFileEncoder {
public:
    ~WmaFileEncoder() {
        Free();
        CloseFinish();
    }

    HRESULT Open(const std::string& path, const WmaProfileAudio& profile, const WAVEFORMATEX& in,
                 const MediaTags& tags) {
        Free();
        CloseFinish();
        in_ = in;
        inFrames_ = 0;
        inFormat_ = InputSampleFormat(in);
        widen24_ = in.wFormatTag == WAVE_FORMAT_PCM && in.wBitsPerSample == 24;
        path_ = path;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec)
            return FailWith(kLog, E_FAIL, "no WMA v2 encoder");
        if (int rc = avformat_alloc_output_context2(&fmt_, nullptr, "asf", path.c_str());
            rc < 0 || !fmt_)
            return Failed(E_FAIL, "no ASF muxer", rc);
        AVStream* stream = avformat_new_stream(fmt_, nullptr);
        enc_ = avcodec_alloc_context3(codec);
        if (!stream || !enc_)
            return Failed(E_OUTOFMEMORY, "out of memory", AVERROR(ENOMEM));
        enc_->sample_rate = int(profile.rate);
        av_channel_layout_default(&enc_->ch_layout, profile.channels);
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP; // the chunks take planar float
        enc_->bit_rate = profile.bitRate;
        enc_->time_base = AVRational{1, int(profile.rate)};
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
            enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(enc_, codec, nullptr); rc < 0)
            return Failed(E_FAIL, "avcodec_open2 (wmav2)", rc);
        if (int rc = avcodec_parameters_from_context(stream->codecpar, enc_); rc < 0)
            return Failed(E_FAIL, "avcodec_parameters_from_context", rc);
        stream->time_base = enc_->time_base;

        if (HRESULT hr = OpenResampler(in); FAILED(hr))
            return hr;
        frameSize_ = enc_->frame_size > 0 ? enc_->frame_size : 2048;
        // The priming frame and the encoder's own delay come before the source's first sample:
        // its packets keep the times before zero the encoder gives them (see below).
        chunks_ = std::make_unique<WmaChunkEncoding>(*enc_, WorkerPool::Shared(), -frameSize_,
                                                     WmaChunkFramesForTests());
        packet_ = av_packet_alloc();
        if (!packet_)
            return Failed(E_OUTOFMEMORY, "out of memory", AVERROR(ENOMEM));

        // The muxer writes through the descriptor's own link, so it reaches exactly the file that
        // was checked and never one that took the name meanwhile.
        int fd = -1;
        if (HRESULT hr = CreateOutputFile(kLog, path, &own_, &fd); FAILED(hr))
            return hr;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const int opened = avio_open(&fmt_->pb, link.c_str(), AVIO_FLAG_WRITE);
        // The source's tags go into the content description and the extended attributes; the
        // cover takes the place the muxer keeps for it once the file is finished.
        PutMuxerTags(fmt_, tags);
        if (opened >= 0)
            finishFd_ = ::open(link.c_str(), O_RDWR | O_CLOEXEC);
        if (std::vector<AsfPlaceholder> room = AsfPicturePlaceholders(tags);
            finishFd_ >= 0 && !room.empty()) {
            for (const AsfPlaceholder& p : room)
                av_dict_set(&fmt_->metadata, p.key.c_str(), p.text.c_str(), 0);
            cover_ = tags;
        }
        ::close(fd);
        if (opened < 0)
            return Failed(E_ACCESSDENIED, "avio_open", opened);
        // The priming frame and the encoder's own delay come before the source's first sample:
        // their packets keep the times before zero the encoder gives them, so that a reader
        // that follows the times (and a decoder that drops them) starts with the source.
        fmt_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        // Only what the source said: no encoder name of the library's own.
        fmt_->flags |= AVFMT_FLAG_BITEXACT;
        if (const int r = avformat_write_header(fmt_, nullptr); r < 0)
            return Failed(HResultFromAv(r), "avformat_write_header", r);
        headerWritten_ = true;
        // libavcodec's decoder drops the output of its first two frames, one frame more than the
        // encoder's own delay: a frame of silence ahead of the source makes the file decode from
        // the source's first sample.
        return Silence(frameSize_);
    }

    bool IsOpen() const { return fmt_ != nullptr; }

    // Takes whole PCM frames of the input format.
    HRESULT Write(const uint8_t* data, int frames) {
        if (frames <= 0)
            return S_OK;
        const uint8_t* src = data;
        if (widen24_) {
            wide_.resize(size_t(frames) * in_.nChannels);
            for (size_t i = 0; i < wide_.size(); ++i) {
                const uint8_t* s = data + i * 3;
                wide_[i] =
                    int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
            }
            src = reinterpret_cast<const uint8_t*>(wide_.data());
        }
        inFrames_ += frames;
        return Convert(&src, frames);
    }

    // Drains the resampler and the encoder and completes the file. After a failed write nothing
    // more is encoded: the file is closed with what reached it.
    HRESULT Finish() {
        if (!fmt_)
            return S_OK;
        HRESULT hr = headerWritten_ && SUCCEEDED(failed_) ? Convert(nullptr, 0) : E_FAIL;
        // The last frame is made whole with silence. A frame decodes whole only with the next
        // one (the transform's overlap); what the decoder flushes at the end of the stream is
        // not. One frame of silence more completes the last frame of the source, at the cost of
        // that frame decoded past the source's end.
        if (SUCCEEDED(hr) && committed_ % frameSize_)
            hr = Silence(int(frameSize_ - committed_ % frameSize_));
        if (SUCCEEDED(hr))
            hr = Silence(frameSize_);
        if (SUCCEEDED(hr))
            hr = chunks_->Finish([this](const WmaChunkEncoding::Packet& p) { return Mux(p); });
        if (headerWritten_ && SUCCEEDED(failed_)) {
            // The trailer flushes what the muxer still buffers: the last write may fail here.
            const int r = av_write_trailer(fmt_);
            if (r < 0 && SUCCEEDED(hr))
                hr = AvFailure(r);
        }
        if (FAILED(failed_))
            hr = failed_;
        Free();
        if (finishFd_ >= 0 && SUCCEEDED(hr) && !cover_.cover.empty() &&
            !FillAsfPicture(finishFd_, cover_))
            hr = FailWith(kLog, E_FAIL, "%s: the cover could not be put in its place",
                          path_.c_str());
        // The header states the source's length: the muxer counts the last frame's padding in.
        const int64_t duration =
            int64_t(av_rescale(inFrames_, kUnitsPerSecond, int64_t(in_.nSamplesPerSec)));
        if (finishFd_ >= 0 && SUCCEEDED(hr) && !SetAsfDuration(finishFd_, duration))
            hr = FailWith(kLog, E_FAIL, "%s: the header's length could not be set", path_.c_str());
        CloseFinish();
        return hr;
    }

private:
    // Resampled straight into where the chunks are coded from.
    HRESULT Convert(const uint8_t** src, int frames) {
        if (FAILED(failed_))
            return failed_;
        const int room = swr_get_out_samples(swr_, frames);
        if (room <= 0)
            return S_OK;
        float* const* planes = chunks_->Reserve(room);
        const int got = swr_convert(swr_, reinterpret_cast<uint8_t**>(const_cast<float**>(planes)),
                                    room, src, frames);
        return got < 0 ? Failed(E_FAIL, "swr_convert", got) : Commit(got);
    }

    HRESULT Silence(int samples) {
        float* const* planes = chunks_->Reserve(samples);
        for (int c = 0; c < enc_->ch_layout.nb_channels; ++c)
            std::fill(planes[c], planes[c] + samples, 0.0f);
        return Commit(samples);
    }

    HRESULT Commit(int samples) {
        committed_ += samples;
        return chunks_->Commit(samples,
                               [this](const WmaChunkEncoding::Packet& p) { return Mux(p); });
    }

    HRESULT Mux(const WmaChunkEncoding::Packet& coded) {
        if (FAILED(failed_))
            return failed_;
        av_packet_unref(packet_);
        packet_->data = const_cast<uint8_t*>(coded.data.data());
        packet_->size = int(coded.data.size());
        packet_->pts = packet_->dts = coded.pts;
        packet_->duration = coded.duration;
        packet_->flags = coded.flags;
        packet_->stream_index = 0;
        av_packet_rescale_ts(packet_, enc_->time_base, fmt_->streams[0]->time_base);
        // The muxer copies a packet it does not own before it keeps it.
        const int r = av_interleaved_write_frame(fmt_, packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        if (r < 0)
            failed_ = AvFailure(r); // the file's own error (a full disk, its size limit)
        return failed_;
    }

    // The resampler from the input format to the encoder's.
    HRESULT OpenResampler(const WAVEFORMATEX& in) {
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, in.nChannels);
        int r = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate,
                                    &inLayout, inFormat_, int(in.nSamplesPerSec), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        // The resampler spreads mono at -3 dB; a mono source goes to every output channel at
        // its own level instead, as a mono file plays.
        if (r >= 0 && in.nChannels == 1) {
            std::vector<double> spread(size_t(enc_->ch_layout.nb_channels), 1.0);
            r = swr_set_matrix(swr_, spread.data(), 1);
        }
        if (r >= 0)
            r = swr_init(swr_);
        if (r < 0)
            return Failed(E_FAIL, "the resampler", r);
        return S_OK;
    }

    // A failure of FFmpeg's, in FFmpeg's words.
    HRESULT Failed(HRESULT hr, const char* what, int rc) const {
        return FailWith(kLog, hr, "%s: %s", what, LibavErrorText(rc).c_str());
    }

    void CloseFinish() {
        if (finishFd_ >= 0)
            ::close(finishFd_);
        finishFd_ = -1;
        cover_ = {};
    }

    void Free() {
        chunks_.reset();
        if (fmt_) {
            if (fmt_->pb)
                avio_closep(&fmt_->pb);
            avformat_free_context(fmt_);
        }
        fmt_ = nullptr;
        avcodec_free_context(&enc_);
        swr_free(&swr_);
        av_packet_free(&packet_);
        headerWritten_ = false;
        failed_ = S_OK;
        committed_ = 0;
    }

    WAVEFORMATEX in_{};
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    bool widen24_ = false;
    std::vector<int32_t> wide_;
    std::string path_;
    OutputFileIdentity own_{}; // the file this encoder created, emptied again on a new run
    int finishFd_ = -1;        // the same file, to finish its header once the muxer is done with it
    MediaTags cover_;          // the cover to write there, if any
    int64_t inFrames_ = 0;     // of the source, at its own rate
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* enc_ = nullptr; // the stream's settings; each chunk codes with its own
    std::unique_ptr<WmaChunkEncoding> chunks_;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    int frameSize_ = 2048;
    int64_t committed_ = 0; // samples given to the chunks, priming included
    bool headerWritten_ = false;
    HRESULT failed_ = S_OK; // the write that failed; the file takes nothing after it
};

class WmAsfWriter;

class AsfAudioInputPin final : public CSinkInputPin {
public:
    AsfAudioInputPin(CBaseFilter* filter, Owner* owner, CCritSec* lock, HRESULT* hr)
        : CSinkInputPin("WM ASF Writer audio input", filter, owner, lock, hr, "Audio Input 01") {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt && AcceptedPcm(mt->Raw()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        segment_ = start;
        return CSinkInputPin::NewSegment(start, stop, rate);
    }
    REFERENCE_TIME SegmentStartTime() const { return segment_; }

private:
    std::atomic<REFERENCE_TIME> segment_{0};
};

class WmAsfWriter final : public CBaseFilter,
                          public IFileSinkFilter,
                          public IConfigAsfWriter,
                          public NormalRateSeeking,
                          public CSinkInputPin::Owner {
public:
    DECLARE_IUNKNOWN

    WmAsfWriter() : CBaseFilter("WM ASF Writer", nullptr, &filterLock_, CLSID_WMAsfWriter) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<AsfAudioInputPin>(this, this, &filterLock_, &hr);
        profile_ = WmaDefaultProfile();
    }
    ~WmAsfWriter() override {
        std::lock_guard lock(streamLock_);
        file_.Finish();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        if (iid == IID_IConfigAsfWriter)
            return GetInterface(static_cast<IConfigAsfWriter*>(this), object);
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }

    // The file is made when streaming begins, so that a graph built and torn down without
    // running leaves nothing behind.
    HRESULT Pause() override {
        // Asked before this filter's lock is taken: the walk upstream takes the upstream
        // filters' locks, which a connection takes in the other order.
        MediaTags tags = UpstreamTags(pin_.get());
        CAutoLock lock(filterLock_);
        if (IsStopped() && pin_->IsConnected()) {
            HRESULT hr = OpenFile(tags);
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }

    // Stopping before the end still leaves a complete, playable file.
    HRESULT Stop() override {
        CAutoLock lock(filterLock_);
        HRESULT hr = CBaseFilter::Stop();
        std::lock_guard stream(streamLock_);
        file_.Finish();
        return hr;
    }

    // IFileSinkFilter
    HRESULT SetFileName(std::string_view path, const AM_MEDIA_TYPE* mt) override {
        if (path.empty())
            return E_INVALIDARG;
        CAutoLock lock(filterLock_);
        if (!IsStopped())
            return VFW_E_WRONG_STATE;
        path_ = std::string(path);
        return S_OK;
    }
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        CAutoLock lock(filterLock_);
        return AnswerCurFile(!path_.empty(), path_, MediaType(MEDIATYPE_Stream, GUID_NULL), path,
                             mt);
    }

    // IConfigAsfWriter
    HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) override {
        CAutoLock lock(filterLock_);
        if (!WmaProfileSettings(profile))
            return E_INVALIDARG;
        if (!IsStopped())
            return VFW_E_WRONG_STATE;
        if (pin_->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        profile_ = profile;
        return S_OK;
    }
    HRESULT GetCurrentProfileGuid(GUID* profile) override {
        if (!profile)
            return E_POINTER;
        CAutoLock lock(filterLock_);
        *profile = profile_;
        return S_OK;
    }

    // IMediaSeeking: the position is how much of the source has been encoded.
    HRESULT GetCapabilities(uint32_t* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* duration) override {
        if (!duration)
            return E_POINTER;
        REFERENCE_TIME d = UpstreamDuration(pin_->GetConnected());
        if (d < 0)
            return E_NOTIMPL;
        *duration = d;
        return S_OK;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        const uint32_t rate = inRate_;
        *position =
            pin_->SegmentStartTime() + (rate ? samplesIn_.load() * kUnitsPerSecond / rate : 0);
        return S_OK;
    }
    HRESULT GetStopPosition(REFERENCE_TIME* stop) override { return GetDuration(stop); }
    HRESULT SetPositions(REFERENCE_TIME*, uint32_t, REFERENCE_TIME*, uint32_t) override {
        return E_NOTIMPL;
    }

private:
    HRESULT OpenFile(const MediaTags& tags) {
        if (path_.empty())
            return FailWith(kLog, E_FAIL, "no output file name was given");
        auto in = AcceptedPcm(pin_->CurrentMediaType().Raw());
        auto profile = WmaProfileSettings(profile_);
        if (!in || !profile)
            return FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "no profile %s for this input",
                            GuidToString(profile_).c_str());
        std::lock_guard lock(streamLock_);
        inRate_ = in->nSamplesPerSec;
        blockAlign_ = in->nBlockAlign;
        samplesIn_ = 0;
        pending_.clear();
        HRESULT hr = file_.Open(path_, *profile, *in, tags);
        if (FAILED(hr)) {
            KeepErrorReason keep;
            file_.Finish();
        }
        return hr;
    }

    // On the streaming thread.
    HRESULT OnReceive(IMediaSample* sample) override {
        std::lock_guard lock(streamLock_);
        if (!file_.IsOpen())
            return S_FALSE;
        // Whole PCM frames only; a split frame waits for the rest.
        if (FAILED(AppendPayload(sample, pending_)))
            return E_POINTER;
        const int frames = int(pending_.size() / blockAlign_);
        HRESULT hr = file_.Write(pending_.data(), frames);
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(frames) * blockAlign_);
        if (FAILED(hr)) {
            FailWith(kLog, hr, "write %s: %s", path_.c_str(), TakeErrorReasonOr(hr).c_str());
            {
                KeepErrorReason keep; // the write's, not what finishing the file meets
                file_.Finish();
            }
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        samplesIn_ += frames;
        return S_OK;
    }

    HRESULT OnEndOfStream() override {
        std::lock_guard lock(streamLock_);
        HRESULT hr = file_.Finish();
        if (FAILED(hr)) {
            FailWith(kLog, hr, "write %s: %s", path_.c_str(), TakeErrorReasonOr(hr).c_str());
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        return hr;
    }

    CCritSec filterLock_;
    std::mutex streamLock_; // the file, the pending bytes; taken inside filterLock_
    std::unique_ptr<AsfAudioInputPin> pin_;
    std::string path_;
    GUID profile_{};
    WmaFileEncoder file_;
    std::vector<uint8_t> pending_;
    uint32_t blockAlign_ = 1;
    std::atomic<uint32_t> inRate_{0};
    std::atomic<int64_t> samplesIn_{0};
};

constexpr PinTypeEntry kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinDescriptor kPins[] = {{"Audio Input 01", PINDIR_INPUT, kInputTypes}};

} // namespace

std::optional<WmaProfileAudio> WmaProfileSettings(const GUID& profile) {
    for (const ProfileEntry& p : kProfiles)
        if (*p.id == profile)
            return WmaProfileAudio{p.rate, p.channels, p.bitRate,
                                   std::max(p.bitRate, kWmaMinBitRate)};
    return std::nullopt;
}

const GUID& WmaDefaultProfile() {
    return WMProfile_V70_128Audio;
}

const FilterDescriptor kWmAsfWriterDescriptor = {
    CLSID_WMAsfWriter, "WM ASF Writer", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE,  kPins,           &CreateUnaggregatedFilter<WmAsfWriter>};

void SetWmaChunkFrames(int frames) {
    gChunkFrames = frames;
}
