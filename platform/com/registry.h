#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

// The class registry (the stand-in for HKEY_CLASSES_ROOT): keys named by paths with '\'
// separators ("CLSID\{...}\InprocServer32"), each with an optional default value ("" as the
// value name) and named string values. Kept in two text files: the user's ($MINITOLUMI_REGISTRY
// when set, else $XDG_CONFIG_HOME/MiniTolumi/registry, ~/.config/MiniTolumi/registry) and the
// machine's, which an installed package writes ($MINITOLUMI_SYSTEM_REGISTRY when set, else
// /var/lib/minitolumi/registry). Lookups see the user's keys over the machine's: a key in the
// user's file answers with its own values, and subkeys are the union of both files.
// Every call looks at the files afresh, so other processes' writes are seen, and parses a file
// only when it has changed since the last parse; every change is written whole to a temporary
// file, synced and renamed over the old one, under an advisory lock. A path that is not a
// regular file (a FIFO, a device) reads as empty and is never written over.
// Key names compare case-insensitively, as the Windows registry's do.
namespace registry {

// A key path holds at most this many components ("CLSID\{...}\InprocServer32" is three), as
// the Windows registry's tree is at most 512 levels deep, and at most this many bytes. A longer
// key is refused: E_INVALIDARG from a change, and its line skipped in a file.
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxKeyBytes = 16384;

std::string RegistryFilePath();
// Empty when $MINITOLUMI_SYSTEM_REGISTRY is set empty: no machine-wide registry.
std::string MachineRegistryFilePath();

// Which file the changes below go to: the user's (the default) or the machine's.
enum class Scope { User, Machine };
void SetWriteScope(Scope scope);

// Creates the key (and its parents) when missing, and sets the value.
HRESULT SetValue(std::string_view key, std::string_view valueName, std::string_view data);

// The value, or nullopt when the key or the value does not exist or the file cannot be read.
std::optional<std::string> GetValue(std::string_view key, std::string_view valueName);

bool KeyExists(std::string_view key);

// Creates the key (and its parents) without values.
HRESULT CreateKey(std::string_view key);

// Removes a key with all its subkeys. A missing key gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT DeleteTree(std::string_view key);

// Removes one named value. A missing key or value gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT DeleteValue(std::string_view key, std::string_view valueName);

// The names of the key's direct subkeys, in the order they were created.
std::vector<std::string> EnumSubkeys(std::string_view key);

// The key's values as (name, data) pairs, the default value first when set.
std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view key);

} // namespace registry
