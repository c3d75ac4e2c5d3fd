#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/wave_format.h"

// The operations every graph of the program is assembled from. Each graph operation acts on the
// graph it is given; filters and pins it returns carry one reference that belongs to the caller,
// and everything else it obtains on the way is released before it returns, on success and on
// failure alike. Called on the thread that owns the graph.

// A media type handed out by an enumerator, deleted whole when it goes.
struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }
};
using MediaTypePtr = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// The filter's first pin of that direction, or null.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

// The filter's first pin of that direction whose first offered type is MEDIATYPE_Audio, or null.
// Only the first offered type of each pin is looked at.
ComPtr<IPin> FindAudioPin(IBaseFilter* filter, PIN_DIRECTION direction);

// The first type a pin offers, or null (no pin, or none offered).
MediaTypePtr FirstOfferedType(IPin* pin);

// The first type the pin offers that has a wave format `matches` accepts, or null.
MediaTypePtr FindOfferedWaveFormat(IPin* pin,
                                   const std::function<bool(const WAVEFORMATEX&)>& matches);

// The first type the pin offers whose wave format carries all four values (the format tag, the
// block alignment and the major and sub types are not compared), or null.
MediaTypePtr FindWaveFormat(IPin* pin, int32_t rate, int32_t bytesPerSec, uint16_t bits,
                            uint16_t channels);

// Takes the filter out of the graph and releases the caller's reference to it (`filter` is
// null afterwards). Returns the output pin that fed the filter's input, now unconnected.
ComPtr<IPin> UnplugFilter(IFilterGraph* graph, ComPtr<IBaseFilter>& filter);

// Connects the upstream filter's first output pin directly to the downstream filter's first
// input pin; a given type is the only one tried, null lets the two pins agree.
bool ConnectWithType(IFilterGraph* graph, IBaseFilter* upstream, IBaseFilter* downstream,
                     const AM_MEDIA_TYPE* type);

// The same through intelligent connection: the graph may insert splitters and decoders.
bool ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream);

// A new filter of that class, added to the graph without a name, or null.
ComPtr<IBaseFilter> AddFilterByClsid(IFilterGraph* graph, REFCLSID clsid);

// As AddFilterByClsid, and told its output file through IFileSinkFilter; null when the filter
// has no such interface.
ComPtr<IBaseFilter> AddSinkByClsid(IFilterGraph* graph, REFCLSID clsid, std::string_view path);

// The first filter of the device category whose friendly name is exactly `name` (whole string,
// same case), added to the graph under that name. With no graph it is only created.
ComPtr<IBaseFilter> AddFilterByName(IFilterGraph* graph, REFCLSID category, std::string_view name);

// As AddFilterByName, but added without a name and told its output file.
ComPtr<IBaseFilter> AddSinkByName(IFilterGraph* graph, REFCLSID category, std::string_view name,
                                  std::string_view path);

// What to do when the ASF reader cannot be created: the conversion falls back to the graph's
// general source; the preview gives up.
enum class AsfReaderFallback { GeneralSource, None };

// The source filter for the file, chosen by its extension, loaded and in the graph, or null.
// Shows a message box of its own when an ASF or CD source cannot be loaded or added.
ComPtr<IBaseFilter> AddSourceForFile(IGraphBuilder* graph, std::string_view path,
                                     AsfReaderFallback fallback = AsfReaderFallback::GeneralSource);

// Path helpers over UTF-8 paths with '/' separators. A multi-byte UTF-8 sequence never holds
// a '/' byte, so a byte scan finds the separators.

// True exactly when the path names a regular file.
bool FileExists(std::string_view path);

// Everything behind the last '/' (the whole path when it has none). An empty path leaves the
// destination as it was.
void FileNamePart(std::string& destination, std::string_view path);
std::string FileNamePart(std::string_view path);

// From the last '.' of the whole path to its end, ASCII lower-cased: ".asf". A dot in a folder
// name counts ("/Disc.2/track" gives ".2/track"); a path without a dot after its first byte
// gives the whole path.
void ExtensionLower(std::string_view path, std::string& destination);
std::string ExtensionLower(std::string_view path);

// The path up to and including its last '/' (empty when it has none). An empty path leaves the
// destination as it was.
void DirectoryPart(std::string& destination, std::string_view path);
std::string DirectoryPart(std::string_view path);
