#include "platform/win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

HANDLE CreateFileA(std::string_view path, uint32_t access, uint32_t share, void* security,
                   uint32_t disposition, uint32_t attributes, HANDLE templateFile) {
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
    }
    int fd = ::open(std::string(path).c_str(), flags, 0666);
    return fd < 0 ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(fd);
}

bool CloseHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    return ::close(static_cast<int>(handle)) == 0;
}

int64_t FileSizeOf(HANDLE handle) {
    struct stat st {};
    if (handle == INVALID_HANDLE_VALUE || ::fstat(static_cast<int>(handle), &st) != 0)
        return -1;
    return st.st_size;
}

bool CreateDirectoryA(std::string_view path, void* security) {
    return ::mkdir(std::string(path).c_str(), 0777) == 0;
}

namespace {

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool UnderMount(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

bool IsOnCdRom(std::string_view pathView) {
    std::string path(pathView);
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string line, bestPoint, bestType, bestSource;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options, word;
        fields >> id >> parent >> dev >> root >> point >> options;
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        point = Unescape(point);
        // The longest mount point that holds the path wins; later lines over-mount earlier ones.
        if (UnderMount(path, point) && point.size() >= bestPoint.size()) {
            bestPoint = point;
            bestType = type;
            bestSource = Unescape(source);
        }
    }
    if (bestType == "iso9660" || bestType == "udf")
        return true;
    if (bestSource.rfind("/dev/sr", 0) == 0 || bestSource.rfind("/dev/cdrom", 0) == 0)
        return true;
    // A desktop CD-audio mount is reached through the gvfs FUSE folder.
    return bestType.find("gvfs") != std::string::npos && path.find("/cdda:") != std::string::npos;
}

std::string ProgramFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string folder;
    if (n > 0) {
        folder.assign(buffer.data(), static_cast<size_t>(n));
        folder.erase(folder.rfind('/') + 1);
        if (::access(folder.c_str(), W_OK) == 0)
            return folder;
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && *data)
        base = data;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    std::string own = base + "/MiniTolumi/";
    // Make the folder chain so files can be written there at once.
    for (size_t p = 1; p < own.size(); ++p)
        if (own[p] == '/')
            ::mkdir(own.substr(0, p).c_str(), 0777);
    return own;
}
