#include "pipeline/output_naming.h"

#include <sys/stat.h>

#include <cstdio>

#include "pipeline/batch_state.h"
#include "pipeline/graph_toolkit.h"
#include "platform/win/files.h"
#include "platform/win/thread.h"

namespace {

OutputPlaces& Places() {
    static OutputPlaces places;
    return places;
}

bool OnCdRom(std::string_view path) {
    return Places().isOnCdRom ? Places().isOnCdRom(path) : IsOnCdRom(path);
}

std::string OwnFolder() {
    return Places().programFolder ? Places().programFolder() : ProgramFolder();
}

// Anything under the name counts, a folder or a dangling link too.
bool NameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates `name` empty, so that it is ours. False only when someone else has it already; any
// other failure leaves the name to the writer, whose open then reports the cause.
bool Claim(const std::string& name, HANDLE* claim) {
    if (Places().beforeCreate)
        Places().beforeCreate(name);
    *claim = CreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    return *claim != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS;
}

std::string OutputFolderOfTheProgram() {
    std::string folder;
    DirectoryPart(folder, OwnFolder());
    return folder + "output/";
}

// The output path without its extension: beside the source, or in the program's output folder.
std::string StemIn(std::string_view source, bool inOutputFolder) {
    std::string stem =
        inOutputFolder ? OutputFolderOfTheProgram() + FileNamePart(source) : std::string(source);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0)
        stem.erase(dot);
    return stem;
}

} // namespace

void SetOutputPlaces(OutputPlaces places) {
    Places() = std::move(places);
}

std::string OutputStem(std::string_view source) {
    return StemIn(source, OnCdRom(source));
}

bool OutputStemsMayMeet(std::string_view a, std::string_view b) {
    if (a.size() < b.size())
        std::swap(a, b);
    if (!a.starts_with(b))
        return false;
    // Counters are "_2", "_3", …: the longer stem must be the shorter one plus such a counter.
    const std::string_view rest = a.substr(b.size());
    if (rest.empty())
        return true;
    return rest.size() >= 2 && rest[0] == '_' &&
           rest.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

void MakeOutputPath(std::string_view source, std::string& output, std::string_view extension) {
    const bool inOutputFolder = OnCdRom(source);
    if (inOutputFolder)
        CreateDirectory(OutputFolderOfTheProgram(), nullptr); // an existing folder is fine
    const std::string stem = StemIn(source, inOutputFolder);

    BatchState& batch = GetBatchState();
    ReleaseOutputClaim();
    std::string candidate = stem + "." + std::string(extension);
    for (unsigned n = 2;; ++n) {
        if (!NameTaken(candidate) && Claim(candidate, &batch.outputClaim))
            break;
        candidate = stem + "_" + std::to_string(n) + "." + std::string(extension);
    }
    output = candidate;
    batch.outputPath = output;
    batch.outputFolderNote = inOutputFolder ? kOutputFolderNote : "";
}

void ReleaseOutputClaim() {
    BatchState& batch = GetBatchState();
    if (batch.outputClaim == INVALID_HANDLE_VALUE)
        return;
    DeleteFileIfEmpty(batch.outputClaim, batch.outputPath);
    CloseHandle(batch.outputClaim);
    batch.outputClaim = INVALID_HANDLE_VALUE;
}
