/*
 * File calls in the Windows style carried out with POSIX ones, plus two questions about paths:
 * whether one lies on an optical disc, and where the program keeps its own files. CreateFile wraps
 * a descriptor in a kernel object and hands out its handle; the size and delete calls look that
 * object up again and work on the descriptor. Failed system calls are turned from errno into a
 * last-error code where the caller is told why. The disc test resolves a path and matches it
 * against the mount table. The program's folders are chosen from its own location and the
 * environment on first use, then kept for the life of the process.
 */
#include "platform/win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win/kernel_objects.h"

namespace {

// Owns the descriptor and closes it when the last shared pointer goes, so a call that has looked
// the object up keeps it open until it returns.
struct FileObject : KernelObject {
    explicit FileObject(int f) : fd(f) {}
    ~FileObject() override { close(fd); }
    int fd;
};

// Codes not listed also come out as ERROR_ACCESS_DENIED, so that answer does not prove a
// permission problem.
DWORD ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// mountinfo escapes blanks and backslashes as octal (\040, \134).
std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs three digits after the backslash; otherwise it is copied as it stands. The first
        // digit stops at 3 so the value fits a byte: \040 gives 0*64 + 4*8 + 0 = 32, a blank, and
        // \377 gives 255.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Under(const std::string& path, const std::string& mount) {
    if (mount == "/")
        return true;
    // The prefix must end at a folder boundary: /media/cd holds /media/cd/a but not /media/cdrom.
    return path.compare(0, mount.size(), mount) == 0 &&
           (path.size() == mount.size() || path[mount.size()] == '/');
}

// Asked of the system, never found out by writing: the effective user's permission, a read-only
// mount and ACLs all count.
bool CanCreateFilesIn(const std::string& dir) {
    // Making an entry in a folder takes both write and search permission.
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The installed layout: the program in a bin/ folder and its module in lib/minitolumi beside it.
// Such a folder is the system's even where the user may write it (root under /usr).
bool IsInstalledLayout(const std::string& dir) {
    size_t slash = dir.rfind('/');
    // Expects no trailing slash, which the caller has stripped. For /usr/bin the module is looked
    // for at /usr/lib/minitolumi/tolumi1.ax.
    if (slash == std::string::npos || dir.compare(slash + 1, std::string::npos, "bin") != 0)
        return false;
    struct stat st {};
    return stat((dir.substr(0, slash) + "/lib/minitolumi/tolumi1.ax").c_str(), &st) == 0;
}

std::string Base(const char* xdg, const char* home, const char* fallback) {
    // A relative or empty XDG value is ignored and the home folder is used; without a home folder,
    // /tmp.
    if (xdg && *xdg == '/')
        return xdg;
    return std::string(home && *home ? home : "/tmp") + fallback;
}

} // namespace

// Share mode, security, flags and template are ignored. Without GENERIC_WRITE the file is opened
// for reading, even when no access is asked for.
HANDLE CreateFile(std::string_view path, DWORD access, DWORD, void*, DWORD disposition, DWORD,
                  HANDLE) {
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string p(path);
    int fd = open(p.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // POSIX opens a folder for reading without complaint, so folders are refused here, and the
    // descriptor is closed because no object owns it yet.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return AddKernelObject(std::make_shared<FileObject>(fd));
}

// Device and inode together identify a file, so a name that was since moved or replaced is left
// alone. lstat does not follow a symbolic link, so a link to the open file does not match either.
BOOL DeleteFileIfEmpty(HANDLE file, std::string_view path) {
    auto object = std::dynamic_pointer_cast<FileObject>(FindKernelObject(file));
    struct stat open {
    }, named{};
    if (!object || fstat(object->fd, &open) != 0 || lstat(std::string(path).c_str(), &named) != 0)
        return FALSE;
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino || named.st_size != 0)
        return FALSE;
    return unlink(std::string(path).c_str()) == 0;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
    auto object = std::dynamic_pointer_cast<FileObject>(FindKernelObject(file));
    struct stat st;
    if (!object || !size || fstat(object->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *size = st.st_size;
    return TRUE;
}

// Splits the 64-bit size: 5 GiB is 0x140000000, so the high part is 1 and the result 0x40000000.
// On failure sizeHigh is left untouched.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    int64_t size = 0;
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL CreateDirectory(std::string_view path, void*) {
    if (mkdir(std::string(path).c_str(), 0777) == 0)
        return TRUE;
    // An existing name is singled out because the shared mapping would report ERROR_FILE_EXISTS
    // for it.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
    return FALSE;
}

DWORD GetFileAttributes(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    else
        attributes |= FILE_ATTRIBUTE_DEVICE;
    if (access(p.c_str(), W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

bool IsOnCdRom(std::string_view path) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    char resolved[PATH_MAX];
    // The mount table lists absolute paths without links, so the path must be resolved before
    // matching. When neither it nor its folder resolves, it is matched as given.
    std::string p(path);
    // A file being created does not exist yet; its folder does.
    if (realpath(p.c_str(), resolved))
        p = resolved;
    else if (auto slash = p.rfind('/'); slash != std::string::npos &&
                                        realpath(p.substr(0, slash ? slash : 1).c_str(), resolved))
        p = std::string(resolved) + p.substr(slash);
    return IsOnCdRom(p, text.str());
}

// The deepest mount holding the path decides, whatever the order of lines: with / on a disk and
// /media/cd as iso9660, /media/cd/a is on a disc.
bool IsOnCdRom(std::string_view path, std::string_view mountinfo) {
    std::string p(path);
    std::string bestMount;
    bool bestIsCd = false;
    bool found = false;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    // id parent major:minor root mount-point options [optional fields] - fstype source super
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // The number of optional fields varies, so type and source are found from the lone dash,
        // searched for after the six fixed fields. Zero means none was found.
        size_t dash = 0;
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (f.size() < 5 || dash == 0 || dash + 2 >= f.size())
            continue;
        std::string mount = Unescape(f[4]);
        // On equal length the later line wins, as a later mount on the same point covers the
        // earlier one.
        if (!Under(p, mount) || (found && mount.size() < bestMount.size()))
            continue;
        const std::string& fstype = f[dash + 1];
        std::string source = Unescape(f[dash + 2]);
        bool cd = fstype == "iso9660" || fstype == "udf" || source.rfind("/dev/sr", 0) == 0 ||
                  source == "/dev/cdrom";
        // One gvfs mount serves many kinds of location, so the first folder below it decides:
        // under a mount /run/user/1000/gvfs, the rest must begin with cdda:. The length check
        // keeps substr within the path.
        if (!cd && fstype.find("gvfs") != std::string::npos && p.size() > mount.size()) {
            std::string rest = p.substr(mount.size() + (mount == "/" ? 0 : 1));
            cd = rest.rfind("cdda:", 0) == 0;
        }
        bestMount = mount;
        bestIsCd = cd;
        found = true;
    }
    return found && bestIsCd;
}

std::string GetModuleFileName(HINSTANCE) {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. Failure gives
    // an empty string.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

bool IsProgramsOwnFolder(std::string_view programDir) {
    std::string dir(programDir);
    // Trailing slashes would hide the last folder name from the layout test; a lone / is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return !dir.empty() && !IsInstalledLayout(dir) && CanCreateFilesIn(dir);
}

ProgramPlaces ProgramPlacesFor(std::string_view programDir, bool ownFolder,
                               const char* xdgConfigHome, const char* xdgDataHome,
                               const char* home) {
    // Both places are the same folder, ending in one slash: /opt/mini// becomes /opt/mini/.
    // Nothing is created in this case.
    if (ownFolder) {
        std::string own(programDir);
        while (own.size() > 1 && own.back() == '/')
            own.pop_back();
        if (own != "/")
            own += '/';
        return {own, own};
    }
    ProgramPlaces places{Base(xdgConfigHome, home, "/.config") + "/MiniTolumi/",
                         Base(xdgDataHome, home, "/.local/share") + "/MiniTolumi/"};
    std::error_code ignored; // a folder that cannot be made shows when the first file is created
    std::filesystem::create_directories(places.settingsFolder, ignored);
    std::filesystem::create_directories(places.dataFolder, ignored);
    return places;
}

const ProgramPlaces& GetProgramPlaces() {
    // Set up once on the first call, even with several threads calling; later changes to the
    // environment have no effect.
    static const ProgramPlaces places = [] {
        std::string exe = GetModuleFileName(0);
        // If the program's path is unknown, the folder is empty, which IsProgramsOwnFolder
        // rejects, so the user's folders are used.
        std::string dir = exe.substr(0, exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/'));
        return ProgramPlacesFor(dir, IsProgramsOwnFolder(dir), std::getenv("XDG_CONFIG_HOME"),
                                std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    }();
    return places;
}

std::string ProgramFolder() {
    return GetProgramPlaces().dataFolder;
}
