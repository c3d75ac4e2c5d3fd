#pragma once

#include <cstddef>
#include <memory>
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
// file, synced and renamed over the old one, under an advisory lock; a change that cannot take
// the lock fails. A path that is not a regular file (a FIFO, a device), and a file that cannot
// be read to its end, read as empty and are never written over.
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

// The two files: the user's and the machine's.
enum class Scope { User, Machine };

// Which file the changes below go to: the user's (the default) or the machine's.
void SetWriteScope(Scope scope);

// The parsed files (registry.cpp).
struct Key;
struct Store;

// Both files as one view, as they were when it was taken (Snapshot): its lookups look at no
// file, so a walk of many keys (the mapper's over CLSID) costs a table lookup a key, however many
// keys the files hold. The functions below take a fresh view for each call. Cheap to copy; any
// thread.
class View {
public:
    std::optional<std::string> GetValue(std::string_view key, std::string_view valueName) const;
    // The value as one file holds it, whatever the other holds.
    std::optional<std::string> GetValue(Scope file, std::string_view key,
                                        std::string_view valueName) const;
    bool KeyExists(std::string_view key) const;
    std::vector<std::string> EnumSubkeys(std::string_view key) const;
    // Whether EnumSubkeys would name any, without making the list.
    bool HasSubkeys(std::string_view key) const;
    // The names of the key's subkeys S for which S\`child` has subkeys: EnumSubkeys filtered by
    // HasSubkeys, in one walk ("CLSID" and "Instance": the filter categories that have filters).
    std::vector<std::string> EnumSubkeysHaving(std::string_view key, std::string_view child) const;
    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view key) const;

    // What was wrong with the files when the view was taken, for a failure's reason: each file
    // that could not be used or held lines that are not records, and why ("/home/u/.config/
    // MiniTolumi/registry is a folder, not a file"), separated by "; ". Empty when both were
    // sound; a missing file is sound (a first run has none), a link to nothing is not.
    const std::string& Problems() const;

private:
    friend View Snapshot();
    const Key* Find(std::string_view key) const;
    std::shared_ptr<const Store> user_, machine_;
    std::string problems_;
};

View Snapshot();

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
