/*
 * Joins file source and splitter in one filter: Load opens the file itself and hands it to
 * DemuxSplitter's OpenSource, so the descriptor lists no input pin. Once a file is open, IsOpen
 * makes a second Load fail, and GetCurFile reports the path that Load kept. Both methods hold the
 * base's lock_, which guards path_.
 */
#include "platform/filters/sources/wm_asf_reader.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/cur_file.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sources/demux_splitter.h"

namespace {

class WmAsfReader final : public DemuxSplitter, public IFileSourceFilter {
public:
    DECLARE_IUNKNOWN
    WmAsfReader(IUnknown* outer, HRESULT* hr)
        : DemuxSplitter("WM ASF Reader", outer, CLSID_WMAsfReader, {}, true) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        // The cast picks the IFileSourceFilter part of the object; with several COM bases, a
        // pointer to another part would lead to the wrong method table.
        if (iid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        return DemuxSplitter::NonDelegatingQueryInterface(iid, object);
    }

    // One file in the filter's life. Content is judged, not the name: any container the
    // splitters read is accepted; one without audio fails.
    HRESULT Load(std::string_view path, const AM_MEDIA_TYPE* mt) override {
        CAutoLock guard(lock_);
        if (IsOpen())
            return E_UNEXPECTED;
        auto file = std::make_unique<FileByteSource>();
        std::string p(path);
        HRESULT hr = file->Open(p);
        if (FAILED(hr))
            return hr;
        hr = OpenSource(std::move(file));
        if (FAILED(hr))
            return hr;
        // Set last, so path_ only ever names a file that OpenSource accepted.
        path_ = std::move(p);
        return S_OK;
    }

    // The type given is ASF whichever container Load accepted.
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        CAutoLock guard(lock_);
        return AnswerCurFile(IsOpen(), path_, MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Asf), path,
                             mt);
    }

private:
    std::string path_;
};

constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"Audio", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

// Ranks below the splitters' MERIT_NORMAL, so a search by merit reaches them first.
const FilterDescriptor kWmAsfReaderDescriptor = {
    CLSID_WMAsfReader, "WM ASF Reader", CLSID_LegacyAmFilterCategory,
    MERIT_UNLIKELY,    kPins,           &CreateSystemFilter<WmAsfReader>,
};
