#pragma once

#include <string_view>

#include "platform/dshow/interfaces.h"

// Steps the four builders share. UI thread.

// Shows the builder's error box (no owner, OK only) and answers false. The failure's reason,
// where one was found (error_reason.h), goes on a line after the text.
bool ReportBuildFailure(std::string_view text, std::string_view caption);

// Creates a filter graph manager into BatchState.graph; false when it cannot.
bool CreateConversionGraph();

// The graph's length in 100-ns units, or `fallback` when it cannot tell.
int64_t GraphDuration(IGraphBuilder* graph, int64_t fallback);

// The expected size of `bytesPerSecond` over `duration` (100-ns units): 0 for a rate or a length
// that is not positive, INT64_MAX for one past what 64 bits hold (a corrupted length field can
// claim any length).
int64_t ExpectedBytes(int64_t bytesPerSecond, int64_t duration);

// Opens BatchState.outputWatch on the output file, only so that its size can be read.
void WatchOutputFile(std::string_view outputPath);

// Takes the graph's event queue and control into BatchState, has the events posted to the
// progress window and runs the graph. A graph that fails to run queues EC_ERRORABORT with the
// failure, so its file ends through the driver's event handling like any abort.
void RunConversionGraph();
