#include "pipeline/output_naming.h"

#include <sys/stat.h>

#include <cstdio>

#include "pipeline/batch_state.h"
#include "pipeline/graph_toolkit.h"
#include "platform/win/files.h"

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

} // namespace

void SetOutputPlaces(OutputPlaces places) {
    Places() = std::move(places);
}

std::string OutputStem(std::string_view source) {
    std::string stem(source);
    if (OnCdRom(source)) {
        DirectoryPart(stem, OwnFolder());
        stem += "output/" + FileNamePart(source);
    }
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0)
        stem.erase(dot);
    return stem;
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

    if (NameTaken(output)) {
        const std::string stem = output.substr(0, output.rfind('.'));
        for (unsigned n = 2;; ++n) {
            std::string candidate = stem + "_" + std::to_string(n) + "." + std::string(extension);
            if (!NameTaken(candidate)) {
                output = std::move(candidate);
                break;
            }
        }
    }

    GetBatchState().outputFolderNote = inOutputFolder ? kOutputFolderNote : "";
}
