/*
 * Describes a splitter for a single stream type whose behaviour is all inherited from
 * DemuxSplitter; instances are made through the create function in the descriptor.
 */
#include "platform/filters/sources/mpeg1_splitter.h"

#include "platform/dshow/uuids.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/sources/demux_splitter.h"

namespace {

constexpr PinTypeEntry kInputTypes[] = {
    {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System},
};
// GUID_NULL stands for any sub type: the coding of a stream is known only once a file is read, so
// just the major types can be named beforehand.
constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, GUID_NULL},
                                         {MEDIATYPE_Video, GUID_NULL}};
constexpr PinDescriptor kPins[] = {
    {"Input", PINDIR_INPUT, kInputTypes},
    {"Output", PINDIR_OUTPUT, kOutputTypes},
};

class Mpeg1Splitter final : public DemuxSplitter {
public:
    Mpeg1Splitter(IUnknown* outer, HRESULT* hr)
        : DemuxSplitter("MPEG-I Stream Splitter", outer, CLSID_MPEG1Splitter, kInputTypes, false) {}
};

} // namespace

const FilterDescriptor kMpeg1SplitterDescriptor = {
    CLSID_MPEG1Splitter,
    "MPEG-I Stream Splitter",
    CLSID_LegacyAmFilterCategory,
    MERIT_NORMAL,
    kPins,
    &CreateSystemFilter<Mpeg1Splitter>,
};
