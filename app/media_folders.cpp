/*
 * Turns command-line arguments into the flat list of files a batch works through. Each argument
 * goes to one shared Walk: a folder is descended depth first by Folder, which calls itself for
 * subfolders, and anything else is listed as given, whatever its extension. Files and read
 * failures collect in the walk's result, handed back at the end.
 */
#include "app/media_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "pipeline/graph_toolkit.h"

namespace {

constexpr std::string_view kMediaExtensions[] = {
    ".mpg", ".m2p",  ".mpa", ".avi", ".mpeg", ".mp2", ".mp3",  ".wav", ".vob", ".cda",
    ".asf", ".wma",  ".wmv", ".mp4", ".m4a",  ".m4v", ".mov",  ".mkv", ".mka", ".webm",
    ".ts",  ".m2ts", ".mts", ".flv", ".flac", ".ogg", ".opus", ".aac"};

class Walk {
public:
    FolderExpansion result;

    void Argument(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Folder(path, st);
        else
            result.files.push_back(path); // a file, or what the batch then reports as missing
    }

private:
    void Folder(const std::string& path, const struct stat& st) {
        // Recorded before the folder is opened, so a link back to a parent ends here instead of
        // recursing without end.
        if (!visited_.insert({st.st_dev, st.st_ino}).second)
            return;
        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            result.unreadable.push_back(path + ": " + std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure, and only errno tells them apart.
        // closedir could overwrite it, hence the copy in readError. Names read before a failure
        // are still walked.
        errno = 0;
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0)
            result.unreadable.push_back(path + ": " + std::strerror(readError));
        std::sort(names.begin(), names.end());
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const std::string& name : names) {
            const std::string child = prefix + name;
            struct stat cs {};
            if (::stat(child.c_str(), &cs) != 0)
                continue; // a dangling link
            if (S_ISDIR(cs.st_mode))
                Folder(child, cs);
            else if (S_ISREG(cs.st_mode) && IsMediaFileName(name))
                result.files.push_back(child);
        }
    }

    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace

bool IsMediaFileName(std::string_view name) {
    const std::string extension = ExtensionLower(name);
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), extension) !=
           std::end(kMediaExtensions);
}

FolderExpansion ExpandFolderArguments(const std::vector<std::string>& arguments) {
    Walk walk;
    for (const std::string& a : arguments)
        walk.Argument(a);
    // A member is not moved implicitly on return; without std::move both lists would be copied.
    return std::move(walk.result);
}
