#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/child_process.h"

// What a worker (one file of a parallel batch) tells its parent, one line per report on the pipe
// the parent opened as the worker's descriptor kWorkerReportFd. Each line goes out in one write of
// less than PIPE_BUF bytes, so the UI thread's and the progress thread's lines never interleave.
//
//   ready                        the arguments were accepted; the file's graph is being built
//   output <expected> <name>\t<path>\t<note>
//                                the graph runs: its output file is claimed; expected size in
//                                bytes (0 when unknown), the output's file name and full path,
//                                and the output folder's note the window shows (often empty)
//   percent <n>                  the file's progress, -1 when it cannot be known
//   message <caption>\t<text>\t<path>
//                                a message box the worker would have shown, and the output path
//                                chosen by then (empty before), whose name the text may hold
// Names, paths, captions and texts are fields as line_escape.h writes them.

inline constexpr int kWorkerReportFd = kChildReportFd;

struct WorkerReport {
    enum class Kind { Ready, Output, Percent, Message };
    Kind kind = Kind::Ready;   // a default report is Ready
    int64_t expectedBytes = 0; // Output
    int32_t percent = 0;       // Percent
    std::string name;          // Output: the file name; Message: the caption
    std::string text;          // Output: the folder note; Message: the text
    std::string path;          // the output's full path
};

// The worker's side: writes one report to kWorkerReportFd; a closed pipe is ignored (the parent
// has gone and the worker ends as it is told to). Any thread.
void SendWorkerReport(const WorkerReport& report);

// The line SendWorkerReport writes, without its newline.
std::string WorkerReportLine(const WorkerReport& report);

// The parent's side: one received line, without its newline; nothing for a line it does not know.
std::optional<WorkerReport> ParseWorkerReport(std::string_view line);
