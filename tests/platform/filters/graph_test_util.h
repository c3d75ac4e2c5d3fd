#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/wave_format.h"

// A filter graph of the framework with the system filters installed, for tests that wire the
// filters by hand. The registry points at a temporary file for the process.
class TestGraph {
public:
    TestGraph();
    ~TestGraph();

    IGraphBuilder* Builder() const { return graph_.Get(); }
    // A system filter by class identifier, added to the graph; null on failure.
    ComPtr<IBaseFilter> Add(REFCLSID clsid);
    // The File Source loaded with `path`, added to the graph; the Load result in `*hr`.
    ComPtr<IBaseFilter> AddFileSource(const std::string& path, HRESULT* hr);
    // A Dump filter writing to `path`, added to the graph.
    ComPtr<IBaseFilter> AddDump(const std::string& path);

    HRESULT Run();
    HRESULT Stop();
    // Waits for completion; EC_COMPLETE, another code, or 0 on time-out.
    int32_t WaitForCompletion(int32_t timeoutMs = 20000);
    REFERENCE_TIME Duration();
    REFERENCE_TIME Position();
    HRESULT Seek(REFERENCE_TIME position);

private:
    ComPtr<IGraphBuilder> graph_;
};

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION direction);
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
// The first offered type of a pin (empty when it offers none).
MediaType FirstOffered(IPin* pin);
// The first type the pin offers with a wave format that `matches` takes.
std::optional<MediaType> FirstOfferedWave(IPin* pin,
                                          const std::function<bool(const WAVEFORMATEX&)>& matches);
// The pin that feeds audio decoded from `source` to `rendererIn`, found by a trial connection
// through intelligent connection and left free (the renderer's input too); null when it fails.
ComPtr<IPin> DecodedAudioPin(TestGraph& g, IBaseFilter* source, IPin* rendererIn);
// The filter of the device category named exactly `name`, created, not in a graph; or null.
ComPtr<IBaseFilter> CreateByFriendlyName(REFCLSID category, const std::string& name);
// The first output pin whose first offered type is audio, or null.
ComPtr<IPin> FirstAudioOutput(IBaseFilter* filter);
// ConnectDirect from the first output pin of `up` to the first input pin of `down`.
HRESULT ConnectFirst(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down);
