#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Files, folders and drive kinds, under the names the program's code uses for them.

// A file handle: an open file descriptor of its own, or INVALID_HANDLE_VALUE.
using HANDLE = intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Opens or creates `path` as `disposition` says (CREATE_ALWAYS truncates). INVALID_HANDLE_VALUE
// on failure. The handle is closed with CloseHandle; it may be read from any thread.
HANDLE CreateFileA(std::string_view path, uint32_t access, uint32_t share, void* security,
                   uint32_t disposition, uint32_t attributes, HANDLE templateFile = 0);
bool CloseHandle(HANDLE handle);
// The current size of the open file, or -1.
int64_t FileSizeOf(HANDLE handle);

// Creates one folder; false when it cannot (an existing one included).
bool CreateDirectoryA(std::string_view path, void* security);

// True when the mount that holds `path` is a CD or DVD: an iso9660 or udf file system, a
// /dev/sr* or /dev/cdrom device, or a desktop CD-audio mount.
bool IsOnCdRom(std::string_view path);

// The folder the program keeps its files in, with a trailing '/': the folder of the running
// program when it is writable, else $XDG_DATA_HOME/MiniTolumi/ (~/.local/share/MiniTolumi/).
std::string ProgramFolder();
