#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/com/ascii.h"
#include "platform/com/file_replace.h"

// The file, one record a line, fields separated by a tab:
//
//   MiniTolumiRegistry<TAB>1          first line, the format's version
//   K<TAB>path                        a key, with its full path ("CLSID\{...}\InprocServer32")
//   V<TAB>name<TAB>data               a value of the key last named; name "" is the default value
//
// Inside a field a backslash escapes: "\\" backslash, "\t" tab, "\n" newline, "\r" carriage
// return. Keys appear in creation order. A line that does not parse (unknown record, wrong field
// count, bad escape, a value before any key) is skipped when reading; the next write drops it.

namespace registry {
namespace {

struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
};
using Store = std::vector<Key>;

constexpr char kHeader[] = "MiniTolumiRegistry";

// Drops leading and trailing separators and empty components ("A\\B\" is "A\B").
std::string NormalizeKey(std::string_view key) {
    std::string out;
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos)
            j = key.size();
        if (j > i) {
            if (!out.empty())
                out += '\\';
            out.append(key.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    for (;;) {
        size_t j = line.find('\t', i);
        if (j == std::string_view::npos) {
            fields.push_back(line.substr(i));
            return fields;
        }
        fields.push_back(line.substr(i, j - i));
        i = j + 1;
    }
}

Key* FindKey(Store& store, std::string_view path) {
    for (Key& k : store)
        if (EqualsNoCase(k.path, path))
            return &k;
    return nullptr;
}

Key& EnsureKey(Store& store, const std::string& path) {
    if (Key* k = FindKey(store, path))
        return *k;
    size_t sep = path.rfind('\\');
    if (sep != std::string::npos)
        EnsureKey(store, path.substr(0, sep));
    store.push_back(Key{path, {}});
    return store.back();
}

Store Parse(const std::string& text) {
    Store store;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            if (line.rfind(kHeader, 0) == 0)
                continue;
        }
        auto fields = SplitTabs(line);
        if (fields[0] == "K") {
            // Values after a broken key line belong to no key and are skipped with it.
            current = nullptr;
            std::string path;
            if (fields.size() != 2 || !Unescape(fields[1], path))
                continue;
            path = NormalizeKey(path);
            if (path.empty())
                continue;
            current = &EnsureKey(store, path); // valid until the next key line adds keys
        } else if (fields[0] == "V" && fields.size() == 3 && current) {
            std::string name, data;
            if (!Unescape(fields[1], name) || !Unescape(fields[2], data))
                continue;
            auto it = std::find_if(current->values.begin(), current->values.end(),
                                   [&](const auto& v) { return EqualsNoCase(v.first, name); });
            if (it != current->values.end())
                it->second = std::move(data);
            else
                current->values.emplace_back(std::move(name), std::move(data));
        }
    }
    return store;
}

std::string Serialize(const Store& store) {
    std::string out = std::string(kHeader) + "\t1\n";
    for (const Key& k : store) {
        out += "K\t" + Escape(k.path) + "\n";
        for (const auto& [name, data] : k.values)
            out += "V\t" + Escape(name) + "\t" + Escape(data) + "\n";
    }
    return out;
}

std::string Folder(const std::string& path) {
    size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        return ".";
    return sep == 0 ? "/" : path.substr(0, sep);
}

void MakeFolders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/')
            ::mkdir(folder.substr(0, i).c_str(), 0700);
    }
}

// An advisory lock on "<file>.lock" held for the object's life. flock works between the threads
// of one process too, as each lock opens its own file description.
class FileLock {
public:
    FileLock(const std::string& file, bool exclusive) {
        if (exclusive)
            MakeFolders(Folder(file));
        fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // A missing folder on a read simply means an empty registry.
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A missing file reads as empty; so does one that cannot be opened.
Store Load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

// The file is replaced whole (see file_replace.h); only its owner reads and writes it.
HRESULT Save(const std::string& file, const Store& store) {
    return ReplaceFileContents(file, Serialize(store), 0600) == 0 ? S_OK : REGDB_E_WRITEREGDB;
}

// Read-modify-write under the exclusive lock. `change` answers S_OK to write, anything else to
// leave the file alone and return that result.
template <class F> HRESULT Modify(F change) {
    std::string file = RegistryFilePath();
    FileLock lock(file, true);
    if (!lock.Held())
        return REGDB_E_WRITEREGDB;
    Store store = Load(file);
    HRESULT hr = change(store);
    if (hr != S_OK)
        return hr;
    return Save(file, store);
}

Store Snapshot() {
    std::string file = RegistryFilePath();
    FileLock lock(file, false);
    return Load(file);
}

const HRESULT kNotFound = HResultFromWin32(ERROR_FILE_NOT_FOUND);

} // namespace

std::string RegistryFilePath() {
    if (const char* env = std::getenv("MINITOLUMI_REGISTRY"); env && *env)
        return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/MiniTolumi/registry";
}

HRESULT SetValue(std::string_view key, std::string_view valueName, std::string_view data) {
    std::string path = NormalizeKey(key);
    if (path.empty())
        return E_INVALIDARG;
    return Modify([&](Store& store) {
        Key& k = EnsureKey(store, path);
        auto it = std::find_if(k.values.begin(), k.values.end(),
                               [&](const auto& v) { return EqualsNoCase(v.first, valueName); });
        if (it != k.values.end())
            it->second = std::string(data);
        else if (valueName.empty())
            k.values.emplace(k.values.begin(), std::string(), std::string(data));
        else
            k.values.emplace_back(std::string(valueName), std::string(data));
        return S_OK;
    });
}

std::optional<std::string> GetValue(std::string_view key, std::string_view valueName) {
    Store store = Snapshot();
    Key* k = FindKey(store, NormalizeKey(key));
    if (!k)
        return std::nullopt;
    for (auto& [name, data] : k->values)
        if (EqualsNoCase(name, valueName))
            return data;
    return std::nullopt;
}

bool KeyExists(std::string_view key) {
    Store store = Snapshot();
    return FindKey(store, NormalizeKey(key)) != nullptr;
}

HRESULT CreateKey(std::string_view key) {
    std::string path = NormalizeKey(key);
    if (path.empty())
        return E_INVALIDARG;
    HRESULT hr = Modify([&](Store& store) {
        if (FindKey(store, path))
            return S_FALSE; // already there: nothing to write
        EnsureKey(store, path);
        return S_OK;
    });
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT DeleteTree(std::string_view key) {
    std::string path = NormalizeKey(key);
    if (path.empty())
        return E_INVALIDARG;
    return Modify([&](Store& store) {
        auto inTree = [&](const Key& k) {
            return EqualsNoCase(k.path, path) ||
                   (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
                    EqualsNoCase(std::string_view(k.path).substr(0, path.size()), path));
        };
        size_t before = store.size();
        std::erase_if(store, inTree);
        return store.size() == before ? kNotFound : S_OK;
    });
}

HRESULT DeleteValue(std::string_view key, std::string_view valueName) {
    std::string path = NormalizeKey(key);
    return Modify([&](Store& store) {
        Key* k = FindKey(store, path);
        if (!k)
            return kNotFound;
        size_t before = k->values.size();
        std::erase_if(k->values, [&](const auto& v) { return EqualsNoCase(v.first, valueName); });
        return k->values.size() == before ? kNotFound : S_OK;
    });
}

std::vector<std::string> EnumSubkeys(std::string_view key) {
    std::string path = NormalizeKey(key);
    Store store = Snapshot();
    std::vector<std::string> names;
    for (const Key& k : store) {
        size_t sep = k.path.rfind('\\');
        std::string_view parent =
            sep == std::string::npos ? std::string_view() : std::string_view(k.path).substr(0, sep);
        if (EqualsNoCase(parent, path))
            names.push_back(sep == std::string::npos ? k.path : k.path.substr(sep + 1));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view key) {
    Store store = Snapshot();
    Key* k = FindKey(store, NormalizeKey(key));
    if (!k)
        return {};
    auto values = k->values;
    std::stable_partition(values.begin(), values.end(),
                          [](const auto& v) { return v.first.empty(); });
    return values;
}

} // namespace registry
