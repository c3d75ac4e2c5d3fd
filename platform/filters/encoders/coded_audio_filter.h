#pragma once

#include <memory>

#include "platform/dshow/base/transform_filter.h"
#include "platform/filters/common/coded_stream.h"
#include "platform/filters/encoders/coded_audio_encoding.h"
#include "platform/filters/encoders/pcm_input.h"

// What the Opus and AAC encoders share: integer PCM in (pcm_input.h), one coded packet a
// sample out, for the Stream Writer, which lays the packets out in the container its file names.
// The output pin answers ICodedStream (the codec's parameters as a muxer takes them, the
// encoder's rate as the time base); a sample's times are its packet's, priming before zero.
// IAudioEncoderSettings: SetQuality takes the bit rate in bits per second.
//
// A filter derives to name its codec: which rates and bit rates it takes, and the silence it
// leads the stream with. Threads: the streaming thread codes and delivers under the receive
// lock; ICodedStream is asked by the writer while it pauses, before this filter does.
class CodedAudioFilter : public CTransformFilter, public IAudioEncoderSettings {
public:
    DECLARE_IUNKNOWN
    CodedAudioFilter(const char* name, REFCLSID clsid, int64_t defaultBitRate);

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT SetQuality(int32_t bitsPerSecond) override;
    HRESULT SetExpectedDuration(int64_t duration) override;

    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

    // The encoder for the connected input; null when the input is not connected. Receive lock
    // held.
    std::unique_ptr<CodedAudioEncoding> NewEncoding(CodedAudioEncoding::Emit emit);
    uint32_t InputRate();

protected:
    // The codec's own limits.
    virtual bool TakesRate(uint32_t rate) const = 0;
    virtual bool TakesBitRate(int64_t bitsPerSecond) const = 0;
    // libavcodec's encoder, and the silence ahead of the source for a stream of `expected`
    // samples (0: unknown).
    virtual const char* EncoderName() const = 0;
    virtual uint32_t LeadIn(int64_t expected) const = 0;

private:
    HRESULT DeliverPacket(std::span<const uint8_t> packet, int64_t pts, int64_t duration,
                          uint32_t discard);

    int64_t bitRate_;
    int64_t expectedDuration_ = 0;
    std::unique_ptr<CodedAudioEncoding> encoding_; // while streaming
    uint32_t rate_ = 0;
};
