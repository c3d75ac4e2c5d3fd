/*
 * Reads and edits INI files with no cache: each call loads the whole file into lines. Lookups go
 * through Find, while a write changes the affected lines and stores everything again, so comments,
 * blank lines and order elsewhere survive. Section and key names are compared without regard to
 * case.
 */
#include "platform/win/private_profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/com/ascii.h"
#include "platform/com/file_replace.h"
#include "platform/com/regular_file.h"

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A section header's name, if the line is one.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    // Text after the bracket is ignored, so "[ Video ] extra" gives "Video".
    return Trim(line.substr(1, close - 1));
}

// A key line's name and value, if the line is one.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    // Splits at the first equals sign, so "a = b = c" gives the key "a" and the value "b = c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    return true;
}

struct IniLines {
    std::vector<std::string> lines;
    // One line ending in CR is enough to set this, and Store then writes CRLF for the whole file.
    bool crlf = false;
};

bool Load(std::string_view file, IniLines* out) {
    std::string text;
    if (!ReadRegularFile(std::string(file), &text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            out->crlf = true;
            line.pop_back();
        }
        out->lines.push_back(line);
    }
    return true;
}

std::optional<std::string> Find(const IniLines& ini, std::string_view section,
                                std::string_view key) {
    bool inSection = false;
    for (const std::string& line : ini.lines) {
        if (auto name = SectionName(line)) {
            // Scanning goes on past the section's end, so a later section of the same name is
            // searched too; the first matching key wins.
            inSection = EqualsNoCase(*name, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && KeyValue(line, &k, &v) && EqualsNoCase(k, key)) {
            // One matching pair of quotes is removed, which preserves spaces inside them. The
            // length test keeps a lone quote from counting as both ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
    }
    return std::nullopt;
}

// Each line gets a terminator, so a file whose last line had none gains one.
bool Store(std::string_view file, const IniLines& ini) {
    std::string text;
    for (const std::string& line : ini.lines)
        text += line + (ini.crlf ? "\r\n" : "\n");
    return ReplaceFileContents(std::string(file), text, 0644) == 0;
}

} // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view file) {
    IniLines ini;
    if (!Load(file, &ini))
        return std::string(defaultValue);
    auto value = Find(ini, section, key);
    return value ? *value : std::string(defaultValue);
}

DWORD GetPrivateProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, char* buffer, DWORD size,
                              std::string_view file) {
    if (!buffer || size == 0)
        return 0;
    std::string value = GetPrivateProfileString(section, key, defaultValue, file);
    // One byte is reserved for the terminator: "abcdef" with a size of 4 gives "abc" and the
    // answer 3.
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         std::string_view file) {
    IniLines ini;
    if (!Load(file, &ini))
        return defaultValue;
    auto value = Find(ini, section, key);
    if (!value)
        return defaultValue;
    // Parses leading decimal digits: "12px" gives 12, and "abc" gives 0 rather than the default,
    // which is used only when the file or key is absent.
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

// A null key removes the section, a null value removes the key, and otherwise the key is replaced
// or added. Only the first section of that name is edited.
BOOL WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                               std::string_view file) {
    IniLines ini;
    Load(file, &ini); // a missing file starts empty

    // Locate the section: its header line and the end of its last non-blank line.
    std::optional<size_t> header;
    // New keys go here, ahead of the blank lines that separate sections. For the lines "[A]",
    // "x=1", "", "[B]" and section A, end is 2 and nextHeader is 3.
    size_t end = 0; // one past the section's last non-blank line
    std::optional<size_t> keyLine;
    size_t nextHeader = ini.lines.size();
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (auto name = SectionName(ini.lines[i])) {
            if (header) {
                nextHeader = i;
                break;
            }
            if (EqualsNoCase(*name, section)) {
                header = i;
                end = i + 1;
            }
            continue;
        }
        if (!header)
            continue;
        if (!Trim(ini.lines[i]).empty())
            end = i + 1;
        std::string_view k, v;
        if (key && !keyLine && KeyValue(ini.lines[i], &k, &v) && EqualsNoCase(k, key))
            keyLine = i;
    }

    if (!key) {
        // Nothing to remove counts as success, and the file is left unwritten.
        if (!header)
            return TRUE;
        // Removes all up to the next header, including comments and blank lines in between.
        ini.lines.erase(ini.lines.begin() + static_cast<long>(*header),
                        ini.lines.begin() + static_cast<long>(nextHeader));
    } else if (!value) {
        if (!keyLine)
            return TRUE;
        ini.lines.erase(ini.lines.begin() + static_cast<long>(*keyLine));
    } else if (keyLine) {
        std::string_view k, v;
        KeyValue(ini.lines[*keyLine], &k, &v);
        // k points into the line being replaced, so the new text is built as a separate string
        // before the assignment.
        ini.lines[*keyLine] = std::string(k) + "=" + value; // the key keeps its spelling
    } else if (header) {
        ini.lines.insert(ini.lines.begin() + static_cast<long>(end),
                         std::string(key) + "=" + value);
    } else {
        // A section not found is appended at the end of the file, followed by its first key.
        ini.lines.push_back("[" + std::string(section) + "]");
        ini.lines.push_back(std::string(key) + "=" + value);
    }
    return Store(file, ini) ? TRUE : FALSE;
}
