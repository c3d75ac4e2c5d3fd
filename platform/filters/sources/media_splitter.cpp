/*
 * Adds only an identity and a list of accepted stream types to DemuxSplitter, from which all
 * behaviour is inherited; the class is local to this file, so the descriptor at the end is the one
 * way to it.
 */
#include "platform/filters/sources/media_splitter.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sources/demux_splitter.h"

namespace {

// kPins advertises these and the constructor hands the same table to the base, so a type added
// here reaches both.
constexpr PinTypeEntry kInputTypes[] = {
    {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE},
    {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio},
    {MEDIATYPE_Stream, MEDIASUBTYPE_Asf},
    {MEDIATYPE_Stream, MEDIASUBTYPE_Container},
};
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL},
                                         {MEDIATYPE_Video, GUID_NULL}};
constexpr PinDescriptor kPins[] = {
    {"Input", PINDIR_INPUT, kInputTypes},
    {"Output", PINDIR_OUTPUT, kOutputTypes},
};

class MediaSplitter final : public DemuxSplitter {
public:
    MediaSplitter(IUnknown* outer, HRESULT* hr)
        : DemuxSplitter("Media Splitter", outer, CLSID_MediaSplitter, kInputTypes, false) {}
};

} // namespace

const FilterDescriptor kMediaSplitterDescriptor = {
    CLSID_MediaSplitter,
    "Media Splitter",
    CLSID_LegacyAmFilterCategory,
    MERIT_NORMAL,
    kPins,
    &CreateSystemFilter<MediaSplitter>,
};
