#include "pipeline/builder_steps.h"

#include <cstdint>

#include "pipeline/batch_state.h"
#include "pipeline/graph_builders.h"
#include "platform/com/com.h"
#include "platform/com/error_reason.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/uuids.h"
#include "platform/win/files.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"

bool ReportBuildFailure(std::string_view text, std::string_view caption) {
    MessageBox(0, WithErrorReason(text), caption, MB_OK);
    return false;
}

bool CreateConversionGraph() {
    BatchState& batch = GetBatchState();
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, batch.graph.PutVoid());
    return SUCCEEDED(hr) && batch.graph;
}

int64_t GraphDuration(IGraphBuilder* graph, int64_t fallback) {
    ComPtr<IMediaSeeking> seeking;
    graph->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    REFERENCE_TIME duration = 0;
    if (seeking && SUCCEEDED(seeking->GetDuration(&duration)))
        return duration;
    return fallback;
}

int64_t ExpectedBytes(int64_t bytesPerSecond, int64_t duration) {
    if (bytesPerSecond <= 0 || duration <= 0)
        return 0;
    const __int128 bytes = static_cast<__int128>(bytesPerSecond) * duration / kUnitsPerSecond;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}

void WatchOutputFile(std::string_view outputPath) {
    BatchState& batch = GetBatchState();
    if (batch.outputWatch != INVALID_HANDLE_VALUE)
        CloseHandle(batch.outputWatch);
    // Read access and no truncation: the handle only watches the size of what the writer writes.
    batch.outputWatch = CreateFile(outputPath, GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

void RunConversionGraph() {
    BatchState& batch = GetBatchState();
    batch.graph.As(&batch.events);
    if (batch.events)
        batch.events->SetNotifyWindow(batch.window, WM_GRAPHEVENT, 0);
    batch.graph.As(&batch.control);
    if (!batch.control)
        return;
    // A graph that cannot start (an output that cannot be created, a full disk) ends its file as
    // an abort does: the driver's handler of the graph's events says so and goes on.
    const HRESULT hr = batch.control->Run();
    ComPtr<IMediaEventSink> sink;
    if (FAILED(hr) && SUCCEEDED(batch.graph.As(&sink)) && sink)
        sink->Notify(EC_ERRORABORT, hr, 0);
}
