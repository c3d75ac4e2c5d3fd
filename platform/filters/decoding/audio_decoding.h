#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/dshow/media_type.h"
#include "platform/filters/common/audio_trim.h"
#include "platform/filters/decoding/pcm_converter.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
class ChunkDecoding;
class WorkerPool;

// One coded audio stream decoded to interleaved integer PCM, on libavcodec and libswresample.
// Packets that do not decode are skipped; decoding goes on with the next one. What would lose
// sound that did decode (memory, a resampler that does not start) is a failure, with its reason
// (error_reason.h) for the calling thread. Used on one thread at a time.
class AudioDecoding {
public:
    AudioDecoding();
    ~AudioDecoding();
    AudioDecoding(const AudioDecoding&) = delete;
    AudioDecoding& operator=(const AudioDecoding&) = delete;

    // The codec id a type names when a decoder exists for it, else 0. Plain integer PCM
    // (the PCM tag) names none: it needs no decoder.
    static int DecodableCodec(const AM_MEDIA_TYPE& mt);

    // Opens the decoder for a coded type; the output format starts as NativeFormat(). FLAC and
    // MP3 are decoded in chunks (chunk_decoding.h) on the process's worker pool, or on a pool of
    // their own for `threads` other than 0 (1: on the caller's thread); codecs with frame
    // threads use up to that many (0: the process's budget, worker_pool.h) in libavcodec. Either
    // way their frames come out some packets late, and Finish drains them. False, with the
    // reason, when the codec does not open for the type.
    bool Open(const AM_MEDIA_TYPE& mt, unsigned threads = 0);
    void Close();
    bool IsOpen() const { return ctx_ != nullptr; }

    // What the stream decodes to: its rate and channels; 16 bits, or 24 or 32 for lossless
    // integer sources of that depth.
    PcmFormat NativeFormat() const { return native_; }
    // The source's own samples where the plain native format cannot hold them: 32-bit float for
    // a float PCM source, and the speakers of its channel layout (the decoder's, or the input
    // type's extensible mask), for more than two channels or 16 bits. Nullopt where the native
    // format is all there is to it.
    std::optional<std::pair<PcmFormat, PcmLayout>> OwnFormat() const;
    // The speakers the container gives the stream's channels (FFmpeg's channel mask), where the
    // input type did not name them; a mask that does not fit the channels is ignored.
    void SetSourceSpeakers(uint64_t mask);
    // The format Decode delivers (any playable PCM: rate, size and channels are converted; float
    // when the layout says so). The channels keep the source's order where their counts agree.
    bool SetOutputFormat(const PcmFormat& format, const PcmLayout& layout = {});
    PcmFormat OutputFormat() const { return output_; }

    // Decodes one piece of the coded stream (a packet, or any run of bytes for codecs that
    // have a frame parser) and appends the PCM to `pcm`, without what `trim` says is priming
    // or padding (libavcodec drops it, as it does for the command line). A failure: the stream
    // has failed (Failure), with its reason for the calling thread.
    HRESULT Decode(std::span<const uint8_t> data, std::vector<uint8_t>& pcm,
                   const AudioTrim& trim = {});
    // End of stream: appends what the decoder and the resampler still hold; the decoder is
    // ready for a new stream afterwards. A failure as Decode's.
    HRESULT Finish(std::vector<uint8_t>& pcm);
    // Drops the stream so far (after a seek).
    void Reset();
    // Why the stream has failed (decoded sound that could not be delivered: a chunk that could
    // not be decoded, memory, a resampler that does not start); empty while it has not. Nothing
    // more is decoded, and it stays told after Finish, until Reset.
    const std::string& Failure() const;

private:
    // One whole coded frame to the decoder (or the chunks' decoders).
    void Send(std::span<const uint8_t> packet, const AudioTrim& trim, std::vector<uint8_t>& pcm);
    // Sends pkt_ with what of its decode is to be dropped.
    void SendTrimmed(const AudioTrim& trim, std::vector<uint8_t>& pcm);
    void SendPacket(AVPacket* pkt, std::vector<uint8_t>& pcm);
    void ReceiveFrames(std::vector<uint8_t>& pcm);
    // Every frame the decoder holds, then ready for more packets.
    void DrainFrames(std::vector<uint8_t>& pcm);
    void ConvertFrame(const AVFrame* frame, std::vector<uint8_t>& pcm);
    void FlushResampler(std::vector<uint8_t>& pcm);
    // `count` samples of `in` (null and 0 to drain) through the resampler, appended to `pcm`.
    void Resample(const uint8_t** in, int count, std::vector<uint8_t>& pcm);

    // A decoder for par_ with threadCount_ threads; null, with the reason, when it does not open.
    AVCodecContext* NewContext() const;
    // Records and answers a failure of the decoder's own memory.
    HRESULT OutOfMemory() const;
    // Keeps the stream's first failure, with the calling thread's reason for it.
    void Lose(HRESULT hr);
    void LoseResample(int rc);
    void NoteChunkFailure();
    // S_OK, or the stream's failure with its reason set for the calling thread again.
    HRESULT Outcome() const;

    AVCodecParameters* par_ = nullptr;
    int threadCount_ = 1;
    AVCodecContext* ctx_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    // The chunks' pool when Open was given a thread count; else they use the process's.
    std::unique_ptr<WorkerPool> ownPool_;
    // Set for a stream that decodes exactly in chunks on several threads (chunk_decoding.h).
    std::unique_ptr<ChunkDecoding> chunks_;
    // What swr_ was made for.
    int swrFormat_ = -1, swrRate_ = 0, swrChannels_ = 0;
    uint64_t swrMask_ = 0;
    PcmFormat native_, output_;
    PcmLayout nativeLayout_, outputLayout_;
    bool floatSource_ = false;  // float PCM in: its own format is float
    bool maskFromType_ = false; // the input type is extensible: its mask is the speakers
    int outSampleFormat_ = -1;  // AVSampleFormat of output_ and outputLayout_
    std::vector<uint8_t> converted_;
    // Parsed frames of one Decode call, sent once the call's trim is placed on them, and the
    // trim of inputs that gave no frame yet.
    std::vector<std::vector<uint8_t>> parsed_;
    AudioTrim heldTrim_;
    // Samples to cut from the end of the frames being received (a frame-threaded packet's).
    uint32_t tailCut_ = 0;
    // The stream's failure and why: the first, kept until Reset (and after Finish).
    HRESULT lost_ = S_OK;
    std::string failure_;
};
