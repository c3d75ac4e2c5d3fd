/*
 * Wraps DemuxSplitter as a filter for one stream type and overrides nothing: the constructor's
 * arguments are all that sets it apart.
 */
#include "platform/filters/sources/mpeg2_splitter.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sources/demux_splitter.h"

namespace {

constexpr PinTypeEntry kInputTypes[] = {
    {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM},
};
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL},
                                         {MEDIATYPE_Video, GUID_NULL}};
constexpr PinDescriptor kPins[] = {
    {"Input", PINDIR_INPUT, kInputTypes},
    {"Output", PINDIR_OUTPUT, kOutputTypes},
};

class Mpeg2Splitter final : public DemuxSplitter {
public:
    Mpeg2Splitter(IUnknown* outer, HRESULT* hr)
        : DemuxSplitter("MPEG-2 Splitter", outer, CLSID_MMSPLITTER, kInputTypes, false) {}
};

} // namespace

// The CLSID and the name stand both here and in the constructor call; change them together, or the
// base is given another identity than the one the filter is listed under.
const FilterDescriptor kMpeg2SplitterDescriptor = {
    CLSID_MMSPLITTER,
    "MPEG-2 Splitter",
    CLSID_LegacyAmFilterCategory,
    MERIT_NORMAL,
    kPins,
    &CreateSystemFilter<Mpeg2Splitter>,
};
