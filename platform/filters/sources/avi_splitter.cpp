/*
 * Declares a filter that takes a byte stream typed as AVI and offers audio and video outputs; the
 * class adds only constructor arguments to DemuxSplitter, which does the splitting.
 */
#include "platform/filters/sources/avi_splitter.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sources/demux_splitter.h"

namespace {

constexpr PinTypeEntry kInputTypes[] = {
    {MEDIATYPE_Stream, MEDIASUBTYPE_Avi},
};
// GUID_NULL leaves the subtype open, since the coded format depends on the file and is unknown at
// registration.
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL},
                                         {MEDIATYPE_Video, GUID_NULL}};
constexpr PinDescriptor kPins[] = {
    {"Input", PINDIR_INPUT, kInputTypes},
    {"Output", PINDIR_OUTPUT, kOutputTypes},
};

class AviSplitter final : public DemuxSplitter {
public:
    AviSplitter(IUnknown* outer, HRESULT* hr)
        : DemuxSplitter("AVI Splitter", outer, CLSID_AviSplitter, kInputTypes, false) {}
};

} // namespace

const FilterDescriptor kAviSplitterDescriptor = {
    CLSID_AviSplitter, "AVI Splitter", CLSID_LegacyAmFilterCategory,
    MERIT_NORMAL,      kPins,          &CreateSystemFilter<AviSplitter>,
};
