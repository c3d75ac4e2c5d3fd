#pragma once

#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// Ini files ("private profiles"): "[section]" lines, "key=value" lines, anything else kept as it
// stands. Sections and keys compare without regard to ASCII case; surrounding blanks are trimmed
// and one pair of matching quotes around a value is removed. UTF-8 text.

// The value, or `defaultValue` when the file, section or key is missing.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view file);
// The buffer form: copies at most size - 1 bytes and a NUL; answers the bytes copied.
DWORD GetPrivateProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, char* buffer, DWORD size,
                              std::string_view file);
// The value's leading decimal number (0 when it has none), `defaultValue` when the key is missing.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         std::string_view file);
// Sets a key, creating the file and section when needed; a null value removes the key, a null
// key the whole section. Other lines stay as and where they were; the file is replaced
// atomically. FALSE when the file cannot be written.
BOOL WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                               std::string_view file);
