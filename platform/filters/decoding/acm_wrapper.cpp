/*
 * Converts integer PCM to another rate, sample size or channel count inside a transform filter.
 * Connecting the pins fills in_ and out_ through SetMediaType, StartStreaming sets up the
 * converter from that pair, and Process then feeds it whole frames. Bytes of an unfinished frame
 * wait in carry_ for the next input; Drain and Restart discard them.
 */
#include "platform/filters/decoding/acm_wrapper.h"

#include <vector>

#include "platform/dshow/wave_format.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/decoding/pcm_converter.h"
#include "platform/filters/decoding/pcm_delivery.h"
#include "platform/filters/decoding/pcm_transform_filter.h"

namespace {

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The offers after the input's own format, in order: by rate, then 8-bit mono, 8-bit stereo,
// 16-bit mono, 16-bit stereo.
std::vector<PcmFormat> OfferedFormats(const PcmFormat& own) {
    std::vector<PcmFormat> list{own};
    for (uint32_t rate : kRates)
        for (uint16_t bits : {uint16_t(8), uint16_t(16)})
            for (uint16_t channels : {uint16_t(1), uint16_t(2)}) {
                PcmFormat f{rate, bits, channels};
                // An input of 44100 Hz, 16-bit stereo is one of the 36 combinations, so the list
                // has 36 entries; a 24-bit input is none of them and makes it 37.
                if (!(f == own))
                    list.push_back(f);
            }
    return list;
}

// Output sizes follow the rate ratio.
class AcmWrapper final : public PcmTransformFilter {
public:
    AcmWrapper(IUnknown* outer, HRESULT*)
        : PcmTransformFilter("ACM Wrapper", outer, CLSID_ACMWrapper) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        return PcmFormatOf(mt->Raw()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (!in || !out)
            return E_POINTER;
        return PcmFormatOf(in->Raw()) && PcmFormatOf(out->Raw()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        if (position < 0)
            return E_INVALIDARG;
        // The offers depend on the input's current type, so the list is built anew on each call,
        // and without a PCM input there is nothing to offer.
        auto own = PcmFormatOf(input_->CurrentMediaType().Raw());
        if (!own)
            return E_UNEXPECTED;
        std::vector<PcmFormat> list = OfferedFormats(*own);
        // This is a success code, so a caller that walks the list has to compare with S_OK to find
        // its end.
        if (size_t(position) >= list.size())
            return VFW_S_NO_MORE_ITEMS;
        const PcmFormat& f = list[size_t(position)];
        *mt = MakePcmMediaType(f.rate, f.bits, f.channels);
        return S_OK;
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override {
        CAutoLock lock(receiveLock_);
        auto f = PcmFormatOf(mt->Raw());
        if (!f)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (direction == PINDIR_INPUT)
            in_ = *f;
        else
            out_ = *f;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return PcmDelivery::DecideBufferSize(allocator, request, out_);
    }

    HRESULT StartStreaming() override {
        // The two formats arrive in separate SetMediaType calls, so the converter is set up here,
        // once both are known. CheckTransform looks at each format alone; a pair the converter
        // refuses stops the start.
        if (!converter_.Configure(in_, out_))
            return VFW_E_TYPE_NOT_ACCEPTED;
        delivery_.Start(out_);
        return S_OK;
    }

private:
    HRESULT Process(std::span<const uint8_t> in, std::vector<uint8_t>& pcm) override {
        // A piece that is not whole frames carries its rest into the next one.
        carry_.insert(carry_.end(), in.begin(), in.end());
        // With 16-bit stereo a frame is 4 bytes: of 10 bytes held, 8 are converted and 2 stay.
        size_t whole = carry_.size() / in_.BytesPerFrame() * in_.BytesPerFrame();
        if (!converter_.Convert({carry_.data(), whole}, pcm))
            return E_FAIL;
        // Convert reads straight from carry_, so the bytes go only afterwards; when it fails they
        // stay.
        carry_.erase(carry_.begin(), carry_.begin() + whole);
        return S_OK;
    }

    HRESULT Drain(std::vector<uint8_t>& pcm) override {
        // Flush has to run before Restart resets the converter. A partial frame still in carry_ is
        // dropped, as nothing more will complete it.
        converter_.Flush(pcm);
        Restart();
        return S_OK;
    }

    void Restart() override {
        converter_.Reset();
        carry_.clear();
    }

    PcmFormat in_, out_; // the connected formats
    PcmConverter converter_;
    // Input not yet converted; less than one frame after a successful Process.
    std::vector<uint8_t> carry_;
};

constexpr PinTypeEntry kPcmTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinDescriptor kPins[] = {
    {"XForm In", PINDIR_INPUT, kPcmTypes},
    {"XForm Out", PINDIR_OUTPUT, kPcmTypes},
};

} // namespace

// Below the decoders: intelligent connection reaches for it only when a PCM pin meets one that
// takes no format it offers.
const FilterDescriptor kAcmWrapperDescriptor = {
    CLSID_ACMWrapper, "ACM Wrapper", CLSID_LegacyAmFilterCategory,
    MERIT_UNLIKELY,   kPins,         &CreateSystemFilter<AcmWrapper>,
};
