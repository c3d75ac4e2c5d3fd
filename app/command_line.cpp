/*
 * Parses the program's arguments, applies them to the settings and the batch state in place of the
 * dialog, and reports how the batch goes. ParseCommandLine comes first, then InstallCommandLine,
 * which stores the line and hooks up message boxes and progress, then ApplyCommandLineSelection;
 * the started, done and summary calls follow as the files run. A quiet batch in this process keeps
 * one record per file, shared with the progress thread and therefore guarded by ProgressLock()
 * while files run. A quiet worker keeps no records and sends its events to its parent as
 * WorkerReport values.
 */
#include "app/command_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/batch_report.h"
#include "app/progress_thread.h"
#include "app/terminal_report.h"
#include "app/terminal_text.h"
#include "app/worker_line.h"
#include "app/worker_report.h"
#include "dialog/quality_lists.h"
#include "pipeline/batch_state.h"
#include "pipeline/graph_builders.h"
#include "pipeline/graph_toolkit.h"
#include "pipeline/settings.h"
#include "platform/win/message_box.h"
#include "platform/win/stop_signals.h"

namespace {

CommandLine gLine;
bool gActive = false;
// Implies gActive: InstallCommandLine sets it only for a batch, so code that tests this flag need
// not test the other.
bool gQuiet = false;
bool gRefused = false; // the selection named a quality that no list holds
std::chrono::steady_clock::time_point gStart;

// Both texts are used twice: by ParseCommandLine when the mode is on the line, and by
// ApplyCommandLineSelection when it is known only after the settings have been read.
constexpr const char* kKeepOutsideWav = "--keep keeps the source's format in wav mode only";
constexpr const char* kRiffOutsideMp3 = "--riff chooses the RIFF form of mp3 mode only";

// The one table of the modes' names, in the order of their values.
constexpr std::pair<std::string_view, DecodeMode> kModes[] = {
    {"wav", ToWav},   {"mp3", ToMp3},   {"wma", ToWma}, {"extract", ExtractAsIs},
    {"flac", ToFlac}, {"opus", ToOpus}, {"aac", ToAac}};

// The names joined: "wav|mp3|wma|extract", or with `last` before the last one.
std::string ModeNames(std::string_view between, std::string_view last) {
    std::string names;
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (i > 0)
            names += i + 1 == std::size(kModes) ? last : between;
        names += kModes[i].first;
    }
    return names;
}

bool ParseIndex(std::string_view text, int32_t* value) {
    // Six digits at most, so the largest value is 999999 and the sum below cannot overflow. A sign
    // is refused like any other non-digit, so the result is never negative, and `*value` is
    // written only on success.
    if (text.empty() || text.size() > 6)
        return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// The files of a terminal batch run in this process, as the terminal is told of them.
std::vector<FileProgress> gFiles;
size_t gEnded = 0;
// Exists only for a quiet batch that is not a worker's; the functions that use it without a test
// are reached only in that case.
std::unique_ptr<TerminalReport> gReport;

// The file `fileIndex` names, or null between files.
FileProgress* CurrentFile() {
    // The index counts from 1 and the records from 0. FinishBatch moves the index to fileCount +
    // 1, so from then on there is no current file and a message box is printed as a line of its
    // own.
    const uint32_t index = GetBatchState().fileIndex;
    return index >= 1 && index <= gFiles.size() ? &gFiles[index - 1] : nullptr;
}

// The current file's output as its builder chose it.
void TakeOutput(FileProgress& file) {
    const BatchState& batch = GetBatchState();
    // With no name set yet the record is left alone, so an output taken earlier is not wiped.
    if (batch.outputName.empty())
        return;
    file.outputName = batch.outputName;
    file.outputPath = batch.outputPath;
    file.expectedBytes = batch.expectedBytes;
}

void EndFile(FileProgress& file, FileProgress::State state) {
    // Waiting is accepted besides Running because a file whose graph cannot be built fails before
    // CommandLineFileStarted marks it. Once a final state is set, a second call neither changes it
    // nor counts the file again in gEnded.
    if (file.state != FileProgress::State::Running && file.state != FileProgress::State::Waiting)
        return; // told already
    file.state = state;
    gReport->Ended(file, ++gEnded, gFiles.size());
}

// A message's text with the current file's names in the form the terminal shows them.
std::string WithShownNames(std::string_view text) {
    const BatchState& batch = GetBatchState();
    const std::string source = CommandLinePath(batch.fileIndex);
    return ShowNamesIn(text, {source, FileNamePart(source), batch.outputPath, batch.outputName});
}

// Takes no lock itself: the progress thread already holds ProgressLock() when it updates the
// files.
void PrintProgress(int32_t percent) {
    FileProgress* file = CurrentFile();
    if (!file)
        return;
    file->state = FileProgress::State::Running;
    TakeOutput(*file);
    TakePercent(*file, percent);
    gReport->Draw(gFiles);
}

// A box of a file is part of the reason the file failed, told with it when it ends.
int TerminalMessageBox(HWND, std::string_view text, std::string_view caption, UINT) {
    // The progress thread updates the files under this lock; a box of a file that failed while
    // it ran comes from the UI thread.
    std::lock_guard hold(ProgressLock());
    if (FileProgress* file = CurrentFile())
        AddReason(*file, caption, WithShownNames(text));
    else
        gReport->Line(std::string(caption) + ": " + std::string(text));
    return IDOK;
}

// A worker's message boxes and progress go to its parent, which tells the terminal.
int WorkerMessageBox(HWND, std::string_view text, std::string_view caption, UINT) {
    WorkerReport report;
    report.kind = WorkerReport::Kind::Message;
    report.name = caption;
    report.text = text;
    report.path = GetBatchState().outputPath; // for the parent to show the names in the text
    SendWorkerReport(report);
    // Nobody is asked here: the conversion gets OK as the answer and goes on.
    return IDOK;
}

void WorkerProgress(int32_t percent) {
    WorkerReport report;
    report.kind = WorkerReport::Kind::Percent;
    report.percent = percent;
    SendWorkerReport(report);
}

} // namespace

// The counterpart of TakeBatchChoices. The two must cover the same fields, as one missing from
// either side is silently not carried over.
BatchChoices CurrentBatchChoices() {
    const Settings& s = GetSettings();
    BatchChoices c;
    c.mode = GetBatchState().mode;
    c.changeWavFormat = s.changeWavFormat;
    c.wavFormat = s.wavFormat;
    c.mp3Format = s.mp3Format;
    c.wmaFormat = s.wmaFormat;
    c.riff = s.riff;
    c.flacLevel = s.flacLevel;
    c.opusFormat = s.opusFormat;
    c.aacFormat = s.aacFormat;
    return c;
}

void TakeBatchChoices(const BatchChoices& c) {
    Settings& s = GetSettings();
    GetBatchState().mode = static_cast<DecodeMode>(c.mode);
    s.changeWavFormat = c.changeWavFormat;
    s.wavFormat = c.wavFormat;
    s.mp3Format = c.mp3Format;
    // Marks the index as a stored one; ApplyCommandLineSelection hands this flag to StartMp3Index
    // together with the index when no --quality was given.
    s.mp3FormatStored = true;
    s.wmaFormat = c.wmaFormat;
    s.riff = c.riff;
    s.flacLevel = c.flacLevel;
    s.opusFormat = c.opusFormat;
    s.aacFormat = c.aacFormat;
}

namespace {

// A usage error found at selection: told on stderr, or, by a worker, to its parent, which tells
// it once for the whole batch.
bool Refuse(const std::string& text) {
    // This makes BatchExitCode return 2 and keeps PrintCommandLineSummary silent, since no file
    // was converted.
    gRefused = true;
    if (gLine.worker) {
        WorkerReport report;
        report.kind = WorkerReport::Kind::Message;
        report.name = "MiniTolumi";
        report.text = text;
        SendWorkerReport(report);
    } else {
        std::fprintf(stderr, "MiniTolumi: %s\n", text.c_str());
    }
    // The constant false lets the selection end with `return Refuse(...)`, which StartBatch takes
    // as not confirmed.
    return false;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    // No arguments is not an error: the line goes back before the action is set to Batch, which is
    // the case of the file dialog.
    if (arguments.empty())
        return line;
    // Returns a copy of the line as parsed so far, so the caller should look at the action before
    // any other field.
    auto fail = [&line](std::string message) {
        line.action = CommandLine::Action::Error;
        line.error = std::move(message);
        return line;
    };
    line.action = CommandLine::Action::Batch;
    bool optionsEnd = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An empty argument and a lone "-" count as file names. After "--" everything does, so "--
        // -a.wav" names the file "-a.wav".
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            line.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            // Ends the parsing at once, so the order counts: "--help --bogus" gives the help,
            // while "--bogus --help" is an error.
            line.action = CommandLine::Action::Help;
            return line;
        } else if (a == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (a == "--list") {
            line.action = CommandLine::Action::List;
            return line;
        } else if (a == "--mode") {
            // The bound is tested first, so a trailing --mode does not read past the arguments.
            // The extra step of `i` below skips the value, which would otherwise be taken for a
            // file.
            if (i + 1 >= arguments.size() || !ModeFromName(arguments[i + 1], &line.mode))
                return fail("--mode takes " + ModeNames(", ", " or "));
            line.modeGiven = true;
            ++i;
        } else if (a == "--quality") {
            if (i + 1 >= arguments.size() || !ParseIndex(arguments[i + 1], &line.quality))
                return fail("--quality takes an index (see --list)");
            // The flag tells an explicit --quality 0 from none at all. Whether the index is in
            // range is checked in ApplyCommandLineSelection, because the list depends on a mode
            // that may come from the settings file.
            line.qualityGiven = true;
            ++i;
        } else if (a == "--keep") {
            line.keep = true;
        } else if (a == "--worker") {
            // A window's worker, started as the program again: its whole line in one argument.
            std::optional<CommandLine> worker;
            // Accepted only as the first of exactly two arguments. The decoded line then replaces
            // everything and returns without the checks at the end.
            if (i == 0 && arguments.size() == 2)
                worker = DecodeWorkerCommandLine(arguments[1]);
            if (!worker)
                return fail("--worker takes the line of one file of a batch");
            return *worker;
        } else if (a == "--riff") {
            line.riff = true;
        } else if (a == "--no-window") {
            line.noWindow = true;
        } else if (a == "--jobs") {
            int32_t jobs = 0;
            // ParseIndex lets 0 through, so the lower bound is tested here; 1 to 999999 pass.
            if (i + 1 >= arguments.size() || !ParseIndex(arguments[i + 1], &jobs) || jobs < 1)
                return fail("--jobs takes a number of files to convert at once, 1 or more");
            line.jobs = static_cast<uint32_t>(jobs);
            ++i;
        } else {
            return fail("unknown option " + a);
        }
    }
    if (line.qualityGiven && line.keep)
        return fail("--quality and --keep exclude each other");
    // Checked here only when --mode was given, in whatever order the options came; otherwise
    // ApplyCommandLineSelection checks it against the mode it ends up with.
    if (line.keep && line.modeGiven && line.mode != ToWav)
        return fail(kKeepOutsideWav);
    if (line.riff && line.modeGiven && line.mode != ToMp3)
        return fail(kRiffOutsideMp3);
    if (line.files.empty())
        return fail("no file given");
    return line;
}

std::string_view ModeName(uint32_t mode) {
    for (const auto& [name, value] : kModes) {
        if (value == mode)
            return name;
    }
    // A value outside the table is named as the first entry, "wav", so the result is never empty.
    return kModes[0].first;
}

bool ModeFromName(std::string_view name, uint32_t* mode) {
    // The comparison is exact, so "WAV" is not found. On failure `*mode` keeps its value.
    for (const auto& [known, value] : kModes) {
        if (name == known) {
            *mode = value;
            return true;
        }
    }
    return false;
}

void InstallCommandLine(const CommandLine& line, bool quiet) {
    gLine = line;
    // The summary's seconds count from here, so they include the selection and not just the
    // conversions.
    gStart = std::chrono::steady_clock::now();
    gActive = line.action == CommandLine::Action::Batch;
    gQuiet = gActive && quiet;
    gFiles.clear();
    gEnded = 0;
    gReport.reset();
    // A batch that is not quiet installs no handlers here, so its boxes and progress do not go to
    // the terminal.
    if (gQuiet && line.worker) {
        SetMessageBoxHandler(WorkerMessageBox);
        SetProgressObserver(WorkerProgress);
    } else if (gQuiet) {
        for (const std::string& path : line.files) {
            FileProgress file;
            file.source = path;
            // Read once, before any file runs, so that the weights in OverallPercent stay fixed
            // for the whole batch.
            file.sourceBytes = SourceBytes(path);
            // One record per path in the order of the line, repeated paths included: CurrentFile
            // finds a record by the file's position alone.
            gFiles.push_back(std::move(file));
        }
        gReport = std::make_unique<TerminalReport>(stderr);
        SetMessageBoxHandler(TerminalMessageBox);
        SetProgressObserver(PrintProgress);
    }
}

bool CommandLineActive() {
    return gActive;
}
bool CommandLineQuiet() {
    return gQuiet;
}
bool CommandLineMissedFolders() {
    return gActive && gLine.unreadableFolders > 0;
}
bool CommandLineRefused() {
    return gRefused;
}
uint32_t CommandLineJobs() {
    return gActive ? gLine.jobs : 0;
}

std::string CommandLinePath(uint32_t n) {
    // `n` counts from 1; 0 and numbers past the end, such as the index FinishBatch leaves behind,
    // give an empty path.
    if (n < 1 || n > gLine.files.size())
        return {};
    return gLine.files[n - 1];
}

void PrintCommandLineSummary(bool failed) {
    // A worker leaves the summary to its parent, and after a refusal the usage error has already
    // been told.
    if (!gQuiet || gLine.worker || gRefused)
        return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    // EndProcess waits for nothing, so the progress thread may still be updating the records.
    std::lock_guard hold(ProgressLock());
    // The file under way when the batch ended: stopped from outside in the middle (it was
    // finished as far as it got), or failed in its build.
    const bool stopped = StopSignalReceived() != 0;
    if (FileProgress* file = CurrentFile(); file && (stopped || failed)) {
        TakeOutput(*file);
        // A stop signal takes precedence over a failure. This must come before the count below,
        // which reads the state set here.
        EndFile(*file, stopped ? FileProgress::State::Stopped : FileProgress::State::Failed);
    }
    size_t converted = 0, failures = 0, stops = 0;
    // Each comparison adds 0 or 1. With five files, two converted, one failed and a stop during
    // the fourth, the fourth is Stopped and the fifth still Waiting, which gives 2 converted, 1
    // failed, 2 stopped.
    for (const FileProgress& file : gFiles) {
        converted += file.state == FileProgress::State::Converted;
        failures += file.state == FileProgress::State::Failed;
        // Files a stop kept from starting count as stopped.
        stops += file.state == FileProgress::State::Stopped ||
                 (stopped && file.state == FileProgress::State::Waiting);
    }
    gReport->Summary(converted, failures, stops, seconds);
}

void CommandLineFileStarted() {
    if (!gQuiet)
        return;
    if (gLine.worker) {
        // The output is claimed once the graph runs: told now, so that even a file that ends
        // before its first progress report names it.
        const BatchState& batch = GetBatchState();
        WorkerReport report;
        report.kind = WorkerReport::Kind::Output;
        report.expectedBytes = batch.expectedBytes;
        report.name = batch.outputName;
        report.path = batch.outputPath;
        report.text = batch.outputFolderNote;
        SendWorkerReport(report);
        return;
    }
    std::lock_guard hold(ProgressLock());
    if (FileProgress* file = CurrentFile()) {
        file->state = FileProgress::State::Running;
        TakeOutput(*file);
    }
}

// Must be called before the batch moves `fileIndex` on, as AdvanceBatch does, because CurrentFile
// finds the record through it.
void CommandLineFileDone(bool completed) {
    if (!gQuiet || gLine.worker)
        return;
    // AdvanceBatch already holds ProgressLock() when it calls CommandLineFileDone, so the lock has
    // to be one that the same thread can take again.
    std::lock_guard hold(ProgressLock());
    if (FileProgress* file = CurrentFile()) {
        TakeOutput(*file);
        if (completed)
            TakePercent(*file, 100);
        EndFile(*file, completed ? FileProgress::State::Converted : FileProgress::State::Failed);
    }
}

bool ApplyCommandLineSelection() {
    if (!gActive || gLine.files.empty())
        return false;
    BatchState& batch = GetBatchState();
    Settings& s = GetSettings();
    // The settings file holds one of the dialog's four modes; any other value there is wav.
    if (batch.mode > ExtractAsIs)
        batch.mode = ToWav;
    // The order gives the precedence: the mode from the settings, then the choices carried on the
    // line, then --mode and the other options, each overriding what came before.
    if (gLine.choices)
        TakeBatchChoices(*gLine.choices);
    if (gLine.modeGiven)
        batch.mode = static_cast<DecodeMode>(gLine.mode);
    if (gLine.keep && batch.mode != ToWav) // the mode came from the settings file
        return Refuse(kKeepOutsideWav);
    if (gLine.riff && batch.mode != ToMp3)
        return Refuse(kRiffOutsideMp3);
    // `count` must be at least 1, since the text names `count - 1` as the last index: a list of 9
    // entries is shown as "0 to 8".
    auto outOfRange = [](int32_t index, size_t count) {
        char text[96];
        std::snprintf(text, sizeof text, "--quality %d names no entry (0 to %zu, see --list)",
                      index, count - 1);
        return Refuse(text);
    };
    switch (batch.mode) {
    case ToWav:
        if (gLine.keep)
            s.changeWavFormat = false;
        if (gLine.qualityGiven) {
            if (gLine.quality >= kWavFormatCount)
                return outOfRange(gLine.quality, kWavFormatCount);
            // Choosing an entry also turns the format change on, since the settings may say to
            // keep the source's format.
            s.changeWavFormat = true;
            s.wavFormat = gLine.quality;
        }
        break;
    case ToMp3:
        // Taken unchecked for now: the list it indexes is only known after EnumerateMp3Offers
        // below, where the range is tested.
        if (gLine.qualityGiven)
            s.mp3Format = gLine.quality;
        if (gLine.riff)
            s.riff = true;
        break;
    case ToWma:
        if (gLine.qualityGiven) {
            if (static_cast<size_t>(gLine.quality) >= WmaProfileList.size())
                return outOfRange(gLine.quality, WmaProfileList.size());
            s.wmaFormat = gLine.quality;
        }
        break;
    case ExtractAsIs:
        break;
    case ToFlac:
        if (gLine.qualityGiven && gLine.quality >= kFlacLevelCount)
            return outOfRange(gLine.quality, kFlacLevelCount);
        if (gLine.qualityGiven)
            s.flacLevel = gLine.quality;
        break;
    case ToOpus:
        if (gLine.qualityGiven && size_t(gLine.quality) >= OpusBitRateList.size())
            return outOfRange(gLine.quality, OpusBitRateList.size());
        if (gLine.qualityGiven)
            s.opusFormat = gLine.quality;
        break;
    case ToAac:
        if (gLine.qualityGiven && size_t(gLine.quality) >= AacBitRateList.size())
            return outOfRange(gLine.quality, AacBitRateList.size());
        if (gLine.qualityGiven)
            s.aacFormat = gLine.quality;
        break;
    }

    // The targets as the panel sets them at OK: the WAV entry when the quality is set, then, for
    // MP3, the entry of the sorted encoder list.
    SetWavTarget(batch, s.changeWavFormat, s.wavFormat);
    if (batch.mode == ToMp3) {
        const Mp3Offers offers = EnumerateMp3Offers();
        // Without --quality the starting index comes from StartMp3Index, which is given the list
        // as it is now; an explicit index is used as it stands.
        if (!gLine.qualityGiven)
            s.mp3Format = StartMp3Index(offers.entries, s.mp3FormatStored, s.mp3Format);
        // Stays empty when the index fits no entry and no --quality was given, and Mp3EntryChoice
        // then gets the empty text. With --quality that is a usage error; the maximum there keeps
        // an empty list from making `count - 1` wrap around.
        std::string text;
        if (s.mp3Format >= 0 && static_cast<size_t>(s.mp3Format) < offers.entries.size())
            text = offers.entries[s.mp3Format];
        else if (gLine.qualityGiven)
            return outOfRange(gLine.quality, std::max<size_t>(offers.entries.size(), 1));
        SetTargetFormat(batch, Mp3EntryChoice(text));
    }
    // Reached only when no check has refused, so a refused line leaves the batch's count and index
    // untouched.
    batch.fileCount = static_cast<uint32_t>(gLine.files.size());
    batch.fileIndex = 1;
    // Sent only once the selection has passed every check; a refused worker sends a message
    // instead.
    if (gLine.worker)
        SendWorkerReport(WorkerReport{});
    return true;
}

std::string QualityListText() {
    // The indexes printed here are the ones --quality takes, so each loop must run over the same
    // list, in the same order, as ApplyCommandLineSelection checks against.
    std::string text = "wav (--mode wav --quality N):\n";
    char line[128];
    for (int i = 0; i < kWavFormatCount; ++i) {
        std::snprintf(line, sizeof line, "%d\t%s\n", i, kWavFormatLabels[i]);
        text += line;
    }
    text += "mp3 (--mode mp3 --quality N):\n";
    // Made at run time by the same call as in the selection, so an index holds only as long as the
    // offers stay the same.
    const Mp3Offers offers = EnumerateMp3Offers();
    for (size_t i = 0; i < offers.entries.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu\t%s\n", i, offers.entries[i].c_str());
        text += line;
    }
    text += "wma (--mode wma --quality N):\n";
    for (size_t i = 0; i < WmaProfileList.size(); ++i) {
        // Copied into a string because %s needs terminated text.
        const std::string label(WmaProfileList[i].label);
        std::snprintf(line, sizeof line, "%zu\t%s\n", i, label.c_str());
        text += line;
    }
    // A fresh Settings rather than GetSettings(), so the default marks show the built-in values
    // and not what the user last chose.
    const Settings defaults;
    auto mark = [](bool isDefault) { return isDefault ? " (default)" : ""; };
    text += "flac (--mode flac --quality N), compression level:\n";
    for (int i = 0; i < kFlacLevelCount; ++i) {
        // Goes by position: level 0 is marked fastest and the last one smallest, whatever
        // kFlacLevelCount is. The default mark is added separately, so a level can carry both.
        const char* note = i == 0 ? " (fastest)" : i == kFlacLevelCount - 1 ? " (smallest)" : "";
        std::snprintf(line, sizeof line, "%d\tlevel %d%s%s\n", i, i, note,
                      mark(i == defaults.flacLevel));
        text += line;
    }
    text += "opus (--mode opus --quality N), variable bit rate for stereo, in proportion for "
            "other channel counts:\n";
    for (size_t i = 0; i < OpusBitRateList.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu\t%d kbit/s%s\n", i, OpusBitRateList[i],
                      mark(int32_t(i) == defaults.opusFormat));
        text += line;
    }
    text += "aac (--mode aac --quality N), AAC-LC:\n";
    for (size_t i = 0; i < AacBitRateList.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu\t%d kbit/s%s\n", i, AacBitRateList[i],
                      mark(int32_t(i) == defaults.aacFormat));
        text += line;
    }
    return text;
}

std::string UsageText() {
    // The mode names come from kModes, so a new mode shows up in the usage line by itself; the
    // descriptions and defaults below are fixed text and must be changed by hand.
    return "usage: MiniTolumi                       the file dialog\n"
           "       MiniTolumi [--mode " +
           ModeNames("|", "|") +
           "] [--quality N | --keep]\n"
           "                  [--riff] [--no-window] [--jobs N] FILE|FOLDER...\n"
           "       MiniTolumi --list                the quality lists, index first\n"
           "       MiniTolumi --help | --version\n"
           "\n"
           "  --mode      conversion mode (default: the last one chosen in the dialog); flac\n"
           "              (.flac), opus (.opus) and aac (.m4a) are the command line's own\n"
           "  --quality   index into the mode's list (see --list); defaults: flac level 5,\n"
           "              opus 128 kbit/s, aac 192 kbit/s, the others the dialog's last choice\n"
           "  --keep      keep the source's own format (wav mode only)\n"
           "  --riff      mp3 in the RIFF/WAVE form (mp3 mode only)\n"
           "  --no-window progress on the terminal, no window and no sound\n"
           "  --jobs N    convert up to N files at once (default: the cores; in the window\n"
           "              Jobs=N under [Setting] of MiniTolumi.ini, when present)\n"

           "A FOLDER stands for the media files under it, its subfolders included, in name\n"
           "order; hidden files and folders are left out. Each output goes beside its source.\n"
           "On the terminal a file that fails is reported and the batch goes on; the last line\n"
           "says how many files converted and failed.\n"
           "Exit code 0 when every file converted, 1 when one failed, 2 for a usage error.\n";
}

std::string VersionText() {
    // MINITOLUMI_VERSION has to be a string literal, as it is joined with the literals beside it
    // at compile time.
    return "MiniTolumi " MINITOLUMI_VERSION "\n";
}
