/*
 * Resamples and remixes interleaved PCM through libswresample, and translates between PCM formats
 * and DirectShow media types. Configure chooses between two paths: equal formats leave swr_ null
 * and Convert copies bytes, while different ones set up a resampler that Convert and Flush both
 * drive through Run. swresample has no packed 24-bit format, so such samples are widened to 32
 * bits on the way in and packed again on the way out.
 */
#include "platform/filters/decoding/pcm_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <string>

#include "platform/com/error_reason.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/av_error.h"

namespace {

constinit DebugCategory kLog("pcmconverter");

std::string Describe(const PcmFormat& f) {
    return std::to_string(f.rate) + " Hz " + std::to_string(f.bits) + "-bit " +
           std::to_string(f.channels) + " ch";
}

// Returns false in every case, so a caller can record the reason and fail in one return statement.
bool Failed(const char* what, int rc) {
    FailWith(kLog, E_FAIL, "%s: %s", what, LibavErrorText(rc).c_str());
    return false;
}

} // namespace

// 24-bit shares the default with 32-bit, so buffers sized from this format count 4 bytes a sample
// until Pack24 has run.
int SampleFormatForBits(uint16_t bits) {
    switch (bits) {
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    default:
        return AV_SAMPLE_FMT_S32;
    }
}

// Appends to `out`. The lowest byte of each little-endian sample is dropped without rounding:
// 0x12345678, stored as 78 56 34 12, becomes 56 34 12, which is 0x123456.
void Pack24(const uint8_t* s32, size_t samples, std::vector<uint8_t>& out) {
    size_t at = out.size();
    out.resize(at + samples * 3);
    uint8_t* d = out.data() + at;
    for (size_t i = 0; i < samples; ++i, s32 += 4, d += 3) {
        d[0] = s32[1];
        d[1] = s32[2];
        d[2] = s32[3];
    }
}

// Replaces the contents of `out`, where Pack24 appends. The three bytes go to the top of the
// 32-bit sample, which keeps the sign and full scale: 0x123456 becomes 0x12345600.
void Unpack24(const uint8_t* s24, size_t samples, std::vector<uint8_t>& out) {
    out.resize(samples * 4);
    uint8_t* d = out.data();
    for (size_t i = 0; i < samples; ++i, s24 += 3, d += 4) {
        d[0] = 0;
        d[1] = s24[0];
        d[2] = s24[1];
        d[3] = s24[2];
    }
}

PcmConverter::~PcmConverter() {
    swr_free(&swr_);
}

bool PcmConverter::Configure(const PcmFormat& in, const PcmFormat& out) {
    // The earlier resampler goes first, with the samples it held, so equal formats and every
    // failure below leave swr_ null.
    swr_free(&swr_);
    in_ = in;
    out_ = out;
    if (!IsPlayablePcm(in) || !IsPlayablePcm(out)) {
        FailWith(kLog, VFW_E_TYPE_NOT_ACCEPTED, "no conversion from %s to %s", Describe(in).c_str(),
                 Describe(out).c_str());
        return false;
    }
    if (in == out)
        return true;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, in.channels);
    av_channel_layout_default(&outLayout, out.channels);
    int rc = swr_alloc_set_opts2(
        &swr_, &outLayout, AVSampleFormat(SampleFormatForBits(out.bits)), int(out.rate), &inLayout,
        AVSampleFormat(SampleFormatForBits(in.bits)), int(in.rate), 0, nullptr);
    // The context holds its own copies of the layouts by now, so the local ones are released
    // before the result is checked, on success and failure alike.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !swr_)
        return Failed("swr_alloc_set_opts2", rc < 0 ? rc : AVERROR(ENOMEM));
    // Mono and stereo meet at full level: a mono source sounds as loud on both speakers.
    if (in.channels == 1 && out.channels == 2) {
        // The matrix has a row of input weights for each output channel, and the last argument is
        // the step between rows. Here two rows of one weight send a mono 1000 to both sides as
        // 1000. It has to be set before swr_init, which builds the mixing from it.
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(swr_, matrix, 1);
    } else if (in.channels == 2 && out.channels == 1) {
        // One row of two weights: 1000 on the left and 3000 on the right give 2000, and two
        // full-scale sides cannot exceed full scale.
        const double matrix[2] = {0.5, 0.5};
        swr_set_matrix(swr_, matrix, 2);
    }
    if (rc = swr_init(swr_); rc < 0) {
        swr_free(&swr_);
        return Failed("swr_init", rc);
    }
    return true;
}

bool PcmConverter::Convert(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    uint32_t frameBytes = in_.BytesPerFrame();
    if (frameBytes == 0) {
        FailWith(kLog, E_UNEXPECTED, "no input format");
        return false;
    }
    size_t frames = in.size() / frameBytes;
    if (!swr_) {
        // The count is rounded down to whole frames: with 4-byte frames, 10 bytes of input append
        // 8.
        out.insert(out.end(), in.begin(), in.begin() + frames * frameBytes);
        return true;
    }
    // Empty input must stop here: its data pointer may be null, which Run passes on as the end of
    // the stream.
    if (frames == 0)
        return true;
    const uint8_t* src = in.data();
    if (in_.bits == 24) {
        Unpack24(src, frames * in_.channels, unpacked_);
        src = unpacked_.data();
    }
    return Run(src, int(frames), out);
}

bool PcmConverter::Flush(std::vector<uint8_t>& out) {
    if (!swr_)
        return true;
    // Null input tells swresample that no more is coming, so it gives out the samples its filter
    // still holds back.
    return Run(nullptr, 0, out);
}

void PcmConverter::Reset() {
    // Building the resampler anew from the stored formats drops what it held. The plain copy holds
    // nothing between calls, so it needs no reset.
    if (swr_)
        Configure(PcmFormat(in_), PcmFormat(out_));
}

bool PcmConverter::Run(const uint8_t* in, int frames, std::vector<uint8_t>& out) {
    // This is an upper bound that counts the samples already buffered inside as well as the new
    // ones, so a single swr_convert call has room for all its output.
    int capacity = swr_get_out_samples(swr_, frames);
    if (capacity < 0)
        return Failed("swr_get_out_samples", capacity);
    if (capacity == 0)
        return true;
    int sampleBytes = av_get_bytes_per_sample(AVSampleFormat(SampleFormatForBits(out_.bits)));
    converted_.resize(size_t(capacity) * out_.channels * sampleBytes);
    uint8_t* dst = converted_.data();
    const uint8_t* src = in;
    int got = swr_convert(swr_, &dst, capacity, in ? &src : nullptr, frames);
    if (got < 0)
        return Failed("swr_convert", got);
    // Fewer frames than `capacity` may come out, so only the `got` frames at the front of
    // converted_ are appended.
    size_t samples = size_t(got) * out_.channels;
    if (out_.bits == 24) {
        Pack24(converted_.data(), samples, out);
    } else {
        out.insert(out.end(), converted_.begin(), converted_.begin() + samples * sampleBytes);
    }
    return true;
}

std::optional<PcmFormat> PcmFormatOf(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio)
        return std::nullopt;
    auto wfx = WaveFormatOf(mt);
    if (!wfx || wfx->wFormatTag != WAVE_FORMAT_PCM)
        return std::nullopt;
    PcmFormat f{wfx->nSamplesPerSec, wfx->wBitsPerSample, wfx->nChannels};
    // The block alignment has to agree with the size and channels, because Convert steps through
    // the data by BytesPerFrame: 16-bit stereo needs 4.
    if (!IsPlayablePcm(f) || wfx->nBlockAlign != f.BytesPerFrame())
        return std::nullopt;
    return f;
}

// The channel mask does not count here: 16-bit integer stereo takes the plain form even with a
// mask set, and MakePcmLayoutMediaType then leaves the mask out.
bool NeedsExtensibleForm(const PcmFormat& format, const PcmLayout& layout) {
    return layout.floating || format.channels > 2 || format.bits > 16;
}

std::optional<std::pair<PcmFormat, PcmLayout>> PcmLayoutOf(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio)
        return std::nullopt;
    auto wfx = WaveFormatOf(mt);
    if (!wfx)
        return std::nullopt;
    const std::span<const uint8_t> block{mt.pbFormat, mt.cbFormat};
    const uint16_t tag = SampleTagOf(block);
    PcmLayout layout{tag == WAVE_FORMAT_IEEE_FLOAT, ChannelMaskOf(block)};
    PcmFormat f{wfx->nSamplesPerSec, wfx->wBitsPerSample, wfx->nChannels};
    // PcmFormat cannot tell float from integer, so IsPlayablePcm judges only the rate, size and
    // channels; the float case is held to 32 bits separately.
    if ((tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) ||
        (layout.floating && f.bits != 32) || !IsPlayablePcm(f) ||
        wfx->nBlockAlign != f.BytesPerFrame())
        return std::nullopt;
    return std::pair{f, layout};
}

MediaType MakePcmLayoutMediaType(const PcmFormat& format, const PcmLayout& layout) {
    if (!NeedsExtensibleForm(format, layout))
        return MakePcmMediaType(format.rate, format.bits, format.channels);
    const uint16_t tag = layout.floating ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    return MakeAudioMediaType(ExtensibleWaveFormatBytes(tag, format.rate, format.bits, format.bits,
                                                        format.channels, layout.channelMask));
}
