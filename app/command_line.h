#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line: the same batch over the given files, without the dialog.
//   MiniTolumi [--mode wav|mp3|wma|extract|flac|opus|aac] [--quality N | --keep] [--riff]
//              [--no-window] [--jobs N] FILE...
//   MiniTolumi --list | --help | --version
// Without arguments nothing here is active and the program runs as a user starts it.
//
// On the terminal a batch of several files runs as worker processes of this program, one file
// each (see job_scheduler.h), each given the command line of worker_line.h; a worker reports to
// its parent through the pipe described in worker_report.h.

// The choices of a window's batch (its dialog, or its command line over the settings file),
// handed whole to the batch's workers so that each converts as the window's own process would,
// whatever the settings file holds.
struct BatchChoices {
    uint32_t mode = 0; // a DecodeMode
    bool changeWavFormat = false;
    int32_t wavFormat = 0;
    int32_t mp3Format = 0;
    int32_t wmaFormat = 0;
    bool riff = false;
    int32_t flacLevel = 0; // the command line's own modes' list indices
    int32_t opusFormat = 0;
    int32_t aacFormat = 0;
};
// The batch's choices as this process holds them after the selection (the mode and the
// settings), and back: a worker takes them over whatever its settings file holds.
BatchChoices CurrentBatchChoices();
void TakeBatchChoices(const BatchChoices& choices);

struct CommandLine {
    enum class Action { Dialog, Batch, List, Help, Version, Error };
    Action action = Action::Dialog;
    std::string error; // for Action::Error
    bool modeGiven = false;
    uint32_t mode = 0; // a DecodeMode
    bool qualityGiven = false;
    int32_t quality = 0;
    bool keep = false;
    bool riff = false; // mp3 in its RIFF/WAVE form
    bool noWindow = false;
    uint32_t jobs = 0;   // files converted at once; 0: the usable cores (or the window's Jobs=)
    bool worker = false; // one file for a parent batch, reporting on kWorkerReportFd
    std::optional<BatchChoices> choices; // a window's worker: the batch's choices
    std::vector<std::string> files;
    // Folders among the files that could not be read (told on stderr): the batch then ends
    // with exit code 1 at best.
    size_t unreadableFolders = 0;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The modes by the names --mode gives them: one table for the parser, the usage text and the
// workers' lines.
std::string_view ModeName(uint32_t mode);
bool ModeFromName(std::string_view name, uint32_t* mode);

// Makes `line` the run's command line (Action::Batch); `quiet` runs without the window's sound
// and with progress and messages on the terminal (a worker's go to its parent).
void InstallCommandLine(const CommandLine& line, bool quiet);

// True once a batch command line is installed.
bool CommandLineActive();
// True when progress and messages go to the terminal and no sound plays.
bool CommandLineQuiet();
// True when a folder among the files could not be read.
bool CommandLineMissedFolders();
// True once ApplyCommandLineSelection has refused the arguments (a usage error).
bool CommandLineRefused();
// The --jobs the command line gave, or 0.
uint32_t CommandLineJobs();

// The selection step of a command-line batch: mode, quality and targets from the arguments over
// the settings read from the file, fileCount and fileIndex = 1. False when no file was given, a
// quality names no entry or --keep meets a mode other than wav (usage errors, reported on
// stderr). Needs COM (the MP3 list asks the encoder).
bool ApplyCommandLineSelection();

// Path of file n (1-based).
std::string CommandLinePath(uint32_t n);

// A terminal batch run in this process (one file: several go to workers) has ended: its last
// line says whether the file converted.
void PrintCommandLineSummary(bool failed);

// The current file's graph runs: its output is claimed (StartCurrentFile, UI thread).
void CommandLineFileStarted();

// A file of the batch has ended: the terminal's progress line is finished, at 100% only when
// the file `completed`.
void CommandLineFileDone(bool completed);

// What --list, --help and --version print.
std::string QualityListText();
std::string UsageText();
std::string VersionText();
