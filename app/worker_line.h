#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"

// The command line a worker of a side-by-side batch runs: the batch's options (or, for the
// window's batch, its choices whole) and one file. A terminal worker is a fork and gets it as it
// is; a window's worker is the program started again and gets it as one argument,
// `--worker LINE`, where LINE is this structure as tab-separated fields "key=value" (values as
// line_escape.h writes them): file, mode, quality, keep, and choice.mode, choice.change,
// choice.wav, choice.mp3, choice.wma, choice.riff, choice.flac, choice.opus, choice.aac.

// The command line of `file` for a worker of `batch`.
CommandLine WorkerCommandLine(const CommandLine& batch, const std::string& file);

std::string EncodeWorkerCommandLine(const CommandLine& line);
// Nothing for a line this program does not write (an unknown key, a value that is not a number,
// no file): the worker refuses it as a usage error.
std::optional<CommandLine> DecodeWorkerCommandLine(std::string_view text);
