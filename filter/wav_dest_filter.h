#pragma once

#include <chrono>

#include "platform/dshow/base/transform_filter.h"

// The filter's class identifier; the program creates it by this.
inline constexpr CLSID CLSID_WavDestFilter = MakeGuid("{E12F5960-6693-11D5-89B7-CFC0F19DD61C}");

// The output pin: connects only to a RIFF/WAVE byte stream.
class WavDestOutputPin : public CTransformOutputPin {
public:
    WavDestOutputPin(CTransformFilter* filter, HRESULT* hr);

    // S_OK for MEDIATYPE_Stream / MEDIASUBTYPE_WAVE, S_FALSE otherwise.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    // What the filter's GetMediaType offers.
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
};

// Passes audio through unchanged, placing the samples behind a header area of the output file,
// and writes the RIFF/WAVE header through the downstream pin's IStream. The file is readable at
// every moment: the header goes out with sizes of 0 when streaming starts, its sizes are brought
// up to date about once a second and after every few MiB (after what they count has been
// committed to disk), and at the stop they are set to what the file really holds behind the
// header, so a killed program, a full disk or a failed write leaves a file whose header never
// claims bytes that are not there, and claims nearly all that are, however fast they came.
// The file it makes (little-endian; F is the input connection's format block length):
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     headerBytes + dataBytes - 8  (20 + F + dataBytes)
//   8       4     "WAVE"
//   12      4     "fmt "
//   16      4     F
//   20      F     the input's format block, byte for byte
//   20 + F  4     "data"
//   24 + F  4     dataBytes
//   28 + F        the samples, in the order received
//
// No pad byte follows an odd F or an odd data size.
class WavDestFilter : public CTransformFilter {
public:
    // For the module's factory table: a new filter, or null when its memory cannot be had.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    WavDestFilter(IUnknown* outer, HRESULT* hr);
    ~WavDestFilter() override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;

    // The largest format block taken: a wave format with the most extra bytes its 16-bit
    // count can name.
    static constexpr uint32_t kMaxFormatBytes = 18 + 0xFFFF;

    // What Transform answers for a sample that would carry the file past the 32-bit sizes of
    // the header (4 GiB).
    static constexpr HRESULT kTooLarge = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);

protected:
    uint32_t dataBytes = 0;   // audio bytes passed through since streaming started
    uint32_t headerBytes = 0; // the input connection's format block length + 28
    // How often the header's sizes are brought up to date while streaming: after this long, or
    // after this many bytes, whichever comes first.
    std::chrono::milliseconds headerInterval{1000};
    uint32_t headerIntervalBytes = 4u << 20;

private:
    // The downstream pin's stream, or null when it offers none.
    ComPtr<IStream> DownstreamStream();
    // Writes the header for the current dataBytes at the start of the file.
    HRESULT WriteHeader(IStream* stream);
    // On the streaming thread: the header's sizes, once `headerInterval` has passed or
    // `headerIntervalBytes` have come since the last time, after the data they count is on disk.
    HRESULT RefreshHeader();

    std::chrono::steady_clock::time_point headerWritten_{};
    uint32_t headerCounted_ = 0; // dataBytes when the header was last written
};
