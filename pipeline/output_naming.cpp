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

} // namespace

void SetOutputPlaces(OutputPlaces places) {
    Places() = std::move(places);
}

void MakeOutputPath(std::string_view source, std::string& output, std::string_view extension) {
    std::string base(source);
    bool inOutputFolder = false;
    if (OnCdRom(source)) {
        std::string folder;
        DirectoryPart(folder, OwnFolder());
        folder += "output/";
        base = folder + FileNamePart(source);
        CreateDirectory(folder, nullptr); // an existing folder is fine
        inOutputFolder = true;
    }

    output = base;
    size_t dot = output.rfind('.');
    if (dot == std::string::npos || dot == 0)
        output += '.';
    else
        output.erase(dot + 1);
    output += extension;

    BatchState& batch = GetBatchState();
    ReleaseOutputClaim();
    const std::string stem = output.substr(0, output.rfind('.'));
    std::string candidate = output;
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
