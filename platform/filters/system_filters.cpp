/*
 * Gathers the filters' descriptors in one table and publishes them from it in two ways, once per
 * process: SetSystemFilters receives the table itself, RegisterSystemClasses a list of CLSID, name
 * and create function derived from it. A filter left out of the table gets neither. The
 * framework's classes and the libav log route are set up before the filters are made known.
 */
#include "platform/filters/system_filters.h"

#include <mutex>
#include <vector>

#include "platform/dshow/framework.h"
#include "platform/filters/common/libav_log.h"
#include "platform/filters/decoding/acm_wrapper.h"
#include "platform/filters/decoding/audio_decoder.h"
#include "platform/filters/encoders/aac_encoder.h"
#include "platform/filters/encoders/flac_encoder.h"
#include "platform/filters/encoders/mp3_encoder.h"
#include "platform/filters/encoders/opus_encoder.h"
#include "platform/filters/encoders/wm_asf_writer.h"
#include "platform/filters/render/dsound_render.h"
#include "platform/filters/sinks/dump_filter.h"
#include "platform/filters/sinks/file_writer.h"
#include "platform/filters/sinks/stream_writer.h"
#include "platform/filters/sources/avi_splitter.h"
#include "platform/filters/sources/cd_reader.h"
#include "platform/filters/sources/file_source.h"
#include "platform/filters/sources/media_splitter.h"
#include "platform/filters/sources/mpeg1_splitter.h"
#include "platform/filters/sources/mpeg2_splitter.h"
#include "platform/filters/sources/wm_asf_reader.h"

// One include per filter; each header declares the filter's descriptor.

namespace {
// Every system filter, in the order the device enumerator lists them.
const std::vector<const FilterDescriptor*>& SystemFilterTable() {
    // Built on the first call and kept for the process, so the returned reference stays valid.
    // Only addresses are taken, so the order in which other source files initialise their
    // descriptors does not matter here.
    static const std::vector<const FilterDescriptor*> table = {
        &kFileSourceDescriptor,    &kAviSplitterDescriptor,   &kMpeg1SplitterDescriptor,
        &kMpeg2SplitterDescriptor, &kMediaSplitterDescriptor, &kWmAsfReaderDescriptor,
        &kDumpFilterDescriptor,    &kAudioDecoderDescriptor,  &kMp3DecoderDescriptor,
        &kAcmWrapperDescriptor,    &kDSoundRenderDescriptor,  &kFileWriterDescriptor,
        &kMp3EncoderDescriptor,    &kWmAsfWriterDescriptor,   &kCdReaderDescriptor,
        &kStreamWriterDescriptor,  &kFlacEncoderDescriptor,   &kOpusEncoderDescriptor,
        &kAacEncoderDescriptor,
    };
    return table;
}
} // namespace

void InstallSystemFilters() {
    static std::once_flag once;
    // A caller arriving during the first run waits in call_once until it ends, so none goes on
    // with a half-filled registry.
    std::call_once(once, [] {
        InstallFrameworkClasses();
        RouteLibavLog();
        const auto& table = SystemFilterTable();
        SetSystemFilters(table);
        // Static, so that the entries outlive this lambda as the table does.
        static std::vector<SystemClass> classes;
        for (const FilterDescriptor* d : table)
            classes.push_back({d->clsid, d->friendlyName, d->create});
        RegisterSystemClasses(classes);
    });
}
