#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// Files through kernel handles (closed with CloseHandle, thread.h), attributes, and where the
// program keeps its own files.

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// INVALID_HANDLE_VALUE on failure (GetLastError tells why). Sharing is not enforced: other
// openers of the file, the writer of a watched output among them, are never locked out.
HANDLE CreateFile(std::string_view path, DWORD access, DWORD shareMode, void* security,
                  DWORD disposition, DWORD flags, HANDLE templateFile);
// The current size; INVALID_FILE_SIZE for a handle that is not an open file.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL CreateDirectory(std::string_view path, void* security);
// Deletes `path` only when it still names the file `file` is open on and that file is empty:
// a name claimed for an output that never got a byte. FALSE when it was left.
BOOL DeleteFileIfEmpty(HANDLE file, std::string_view path);
// Directory, read-only (not writable by us), archive for regular files; devices and sockets
// answer FILE_ATTRIBUTE_DEVICE. INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributes(std::string_view path);

// Whether `path` lies on an optical disc: the mount holding it is iso9660 or udf, its device is
// /dev/sr* or /dev/cdrom, or it is a desktop CD-audio mount (gvfs cdda). The second form takes
// the text of a mountinfo table instead of /proc/self/mountinfo.
bool IsOnCdRom(std::string_view path);
bool IsOnCdRom(std::string_view path, std::string_view mountinfo);

// The program file's full path (/proc/self/exe).
std::string GetModuleFileName(HINSTANCE instance);
// Where the program keeps its own files. Both in the program file's folder when files can be
// created there (a build tree, a portable copy); for an installed program (a folder it cannot
// write, as under /usr, or the installed layout: bin/ beside lib/minitolumi/tolumi1.ax) the
// settings file goes in $XDG_CONFIG_HOME/MiniTolumi (~/.config/MiniTolumi), the conventional
// place for settings, and the output folder in $XDG_DATA_HOME/MiniTolumi
// (~/.local/share/MiniTolumi). The folders end in '/' and are created when missing.
struct ProgramPlaces {
    std::string settingsFolder; // holds the settings file
    std::string dataFolder;     // holds the output folder
};
// Decided once for the process, by asking the system (nothing is written to find out).
const ProgramPlaces& GetProgramPlaces();
// Whether the program's folder holds its files: the effective user may create files there and
// it is not the installed layout.
bool IsProgramsOwnFolder(std::string_view programDir);
// The places for a program folder, whether it is the program's own, and the environment.
ProgramPlaces ProgramPlacesFor(std::string_view programDir, bool ownFolder,
                               const char* xdgConfigHome, const char* xdgDataHome,
                               const char* home);
// GetProgramPlaces().dataFolder: the folder the output folder is made in.
std::string ProgramFolder();
