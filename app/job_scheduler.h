#pragma once

#include <cstdint>

#include "app/command_line.h"

// A terminal batch of several files, converted side by side: each file is a worker process of
// this program (a child that goes on as the program given --worker and that one file), which builds
// and runs the same graph a one-at-a-time batch does, so outputs are the same byte for byte and a
// fault stays in its file. This process only schedules the workers and tells the terminal how they
// do.
//
// - Up to `jobs` workers at once (0: the usable cores); files start in the order given. Arguments
//   that a worker refuses (a usage error) are told once, and the batch ends with nothing more.
// - A file whose output names may meet an earlier file's (same stem, or a counter of it) starts
//   only once that file has claimed its name, so each gets the name a serial run gives it.
// - Each worker gets MINITOLUMI_THREADS, its share of the cores, unless the variable is set.
// - SIGINT, SIGTERM and SIGHUP are passed on to every running worker, which stops its graph as
//   closing the window does; no new file starts, and the process then ends by that signal.
// Returns the exit code: 0 when every file converted, 1 when one failed, 2 for a usage error.
//
// A worker is a child of this process (which has one thread while it schedules) that goes on as
// the program started with the worker's arguments: `worker` is what the program's entry point
// does with them. Its libraries are loaded and bound already, which is most of a start.
using WorkerMain = int (*)(const CommandLine& workerLine);
int RunJobs(const CommandLine& line, WorkerMain worker);

// The cores this process may run on.
uint32_t UsableCores();
