#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/com/ascii.h"
#include "platform/com/error_reason.h"
#include "platform/com/file_replace.h"
#include "platform/com/line_escape.h"

// The file, one record a line, fields separated by a tab:
//
//   MiniTolumiRegistry<TAB>1          first line, the format's version
//   K<TAB>path                        a key, with its full path ("CLSID\{...}\InprocServer32")
//   V<TAB>name<TAB>data               a value of the key last named; name "" is the default value
//
// Inside a field a backslash escapes: "\\" backslash, "\t" tab, "\n" newline, "\r" carriage
// return. Keys appear in creation order. A line that does not parse (unknown record, wrong field
// count, bad escape, a value before any key, a key beyond the limits of registry.h) is skipped
// when reading, with the values that follow a skipped key; the next write drops it.

namespace registry {
namespace {

constinit DebugCategory kLog("registry");

struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
};

// The keys in creation order, indexed by their folded path and by their folded parent's path,
// so that a lookup costs the same however many keys the file holds.
struct Store {
    std::vector<Key> keys;
    std::unordered_map<std::string, size_t> index;
    std::unordered_map<std::string, std::vector<size_t>> children;
};

constexpr char kHeader[] = "MiniTolumiRegistry";

std::string_view ParentOf(std::string_view path) {
    size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
}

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

// Up to `max` tab-separated fields; false when the line has more.
bool SplitTabs(std::string_view line, std::string_view* fields, size_t max, size_t* count) {
    *count = 0;
    size_t i = 0;
    for (;;) {
        if (*count == max)
            return false;
        size_t j = line.find('\t', i);
        if (j == std::string_view::npos) {
            fields[(*count)++] = line.substr(i);
            return true;
        }
        fields[(*count)++] = line.substr(i, j - i);
        i = j + 1;
    }
}

const Key* FindKey(const Store& store, std::string_view path) {
    auto it = store.index.find(AsciiLower(path));
    return it == store.index.end() ? nullptr : &store.keys[it->second];
}

Key* FindKey(Store& store, std::string_view path) {
    return const_cast<Key*>(FindKey(const_cast<const Store&>(store), path));
}

// Whether a normalised key path is within the limits: at most kMaxKeyDepth components and
// kMaxKeyBytes bytes. Every key brings its parents, so a path's cost is its depth times its
// length; the limits bound what one line of a file or one call can cost.
bool WithinLimits(std::string_view path) {
    return path.size() <= kMaxKeyBytes &&
           std::count(path.begin(), path.end(), '\\') < static_cast<ptrdiff_t>(kMaxKeyDepth);
}

// The key's index, created with its missing parents. `path` is normalised and within the limits.
// Walks up to the nearest key that exists, then creates the missing ones downwards.
size_t EnsureKey(Store& store, const std::string& path) {
    const std::string folded = AsciiLower(path);
    std::vector<size_t> missing; // lengths of the missing keys' paths, deepest first
    for (size_t length = path.size(); length > 0;) {
        auto it = store.index.find(folded.substr(0, length));
        if (it != store.index.end()) {
            if (missing.empty())
                return it->second;
            break;
        }
        missing.push_back(length);
        size_t sep = path.rfind('\\', length - 1);
        length = sep == std::string::npos ? 0 : sep;
    }
    size_t at = 0;
    for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
        const std::string_view key = std::string_view(path).substr(0, *length);
        at = store.keys.size();
        store.keys.push_back(Key{std::string(key), {}});
        store.children[folded.substr(0, ParentOf(key).size())].push_back(at);
        store.index.emplace(folded.substr(0, *length), at);
    }
    return at;
}

void Reindex(Store& store) {
    store.index.clear();
    store.children.clear();
    for (size_t i = 0; i < store.keys.size(); ++i) {
        store.index.emplace(AsciiLower(store.keys[i].path), i);
        store.children[AsciiLower(ParentOf(store.keys[i].path))].push_back(i);
    }
}

void PutValue(Key& key, std::string_view name, std::string data) {
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const auto& v) { return EqualsNoCase(v.first, name); });
    if (it != key.values.end())
        it->second = std::move(data);
    else if (name.empty())
        key.values.emplace(key.values.begin(), std::string(), std::move(data));
    else
        key.values.emplace_back(std::string(name), std::move(data));
}

// One pass over the text; a line may end in CRLF as well as LF.
Store Parse(std::string_view text) {
    Store store;
    bool first = true;
    size_t current = SIZE_MAX;
    std::string path, name, data;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            first = false;
            if (line.substr(0, sizeof kHeader - 1) == kHeader)
                continue;
        }
        std::string_view fields[3];
        size_t count = 0;
        bool fits = SplitTabs(line, fields, 3, &count);
        if (fields[0] == "K") {
            // Values after a broken key line belong to no key and are skipped with it.
            current = SIZE_MAX;
            if (!fits || count != 2 || !UnescapeField(fields[1], &path))
                continue;
            path = NormalizeKey(path);
            if (!path.empty() && WithinLimits(path))
                current = EnsureKey(store, path);
        } else if (fields[0] == "V" && fits && count == 3 && current != SIZE_MAX) {
            if (!UnescapeField(fields[1], &name) || !UnescapeField(fields[2], &data))
                continue;
            PutValue(store.keys[current], name, data);
        }
    }
    return store;
}

std::string Serialize(const Store& store) {
    std::string out = std::string(kHeader) + "\t1\n";
    for (const Key& k : store.keys) {
        out += "K\t" + EscapeField(k.path) + "\n";
        for (const auto& [name, data] : k.values)
            out += "V\t" + EscapeField(name) + "\t" + EscapeField(data) + "\n";
    }
    return out;
}

std::string Folder(const std::string& path) {
    size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        return ".";
    return sep == 0 ? "/" : path.substr(0, sep);
}

std::atomic<Scope> writeScope{Scope::User};

// The machine's file is read by every user; the user's is the user's alone.
mode_t FileMode(Scope scope) {
    return scope == Scope::Machine ? 0644 : 0600;
}

void MakeFolders(const std::string& folder, mode_t mode) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/')
            ::mkdir(folder.substr(0, i).c_str(), mode);
    }
}

// An advisory lock on "<file>.lock" held for the object's life, taken by writers only: a reader
// opens either the old file or its replacement whole. flock works between the threads of one
// process too, as each lock opens its own file description.
class FileLock {
public:
    FileLock(const std::string& file, Scope scope) {
        MakeFolders(Folder(file), scope == Scope::Machine ? 0755 : 0700);
        fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                     FileMode(scope));
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What tells one version of the file from the next: every write renames a new file into place.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

using StorePtr = std::shared_ptr<const Store>;

const StorePtr& EmptyStore() {
    static const StorePtr empty = std::make_shared<Store>();
    return empty;
}

// The last parse of each file, reused while the file is the same version.
// A parse is reused only for a file that was already settled when it was read: the kernel stamps
// files with a coarse clock, and a freed inode number may come back at once, so two versions
// written within one tick can look alike. A file younger than this is read again.
constexpr int64_t kSettledNs = 100'000'000;

int64_t Ns(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Parsed {
    FileId id;
    StorePtr store;
};
std::mutex cacheMutex;
std::unordered_map<std::string, Parsed>& Cache() {
    static std::unordered_map<std::string, Parsed> cache;
    return cache;
}

enum class Found { Missing, Regular, Other };

// A missing file reads as empty; so does one that cannot be read or is not a regular file (a
// FIFO or a device is never opened for reading in a way that could block).
StorePtr Load(const std::string& file, Found* found = nullptr) {
    if (found)
        *found = Found::Missing;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return EmptyStore();
    if (!S_ISREG(st.st_mode)) {
        if (found)
            *found = Found::Other;
        return EmptyStore();
    }
    if (found)
        *found = Found::Regular;
    {
        std::lock_guard lock(cacheMutex);
        auto it = Cache().find(file);
        if (it != Cache().end() && it->second.id == IdOf(st))
            return it->second.store;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return EmptyStore();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced since the first look
        ::close(fd);
        if (found)
            *found = Found::Other;
        return EmptyStore();
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto store = std::make_shared<const Store>(Parse(text));
    const bool settled = std::max(Ns(st.st_mtim), Ns(st.st_ctim)) + kSettledNs <= Ns(now);
    std::lock_guard lock(cacheMutex);
    if (settled)
        Cache()[file] = Parsed{IdOf(st), store};
    else
        Cache().erase(file);
    return store;
}

// The file is replaced whole (see file_replace.h).
HRESULT Save(const std::string& file, const Store& store, Scope scope) {
    const int error = ReplaceFileContents(file, Serialize(store), FileMode(scope));
    if (error == 0)
        return S_OK;
    return FailWith(kLog, REGDB_E_WRITEREGDB, "write the registry %s: %s", file.c_str(),
                    ErrnoText(error).c_str());
}

std::string WriteFilePath(Scope scope) {
    return scope == Scope::Machine ? MachineRegistryFilePath() : RegistryFilePath();
}

// Read-modify-write of the file of the write scope, under the exclusive lock. `change` answers
// S_OK to write, anything else to leave the file alone and return that result.
template <class F> HRESULT Modify(F change) {
    const Scope scope = writeScope.load();
    std::string file = WriteFilePath(scope);
    if (file.empty())
        return FailWith(kLog, REGDB_E_WRITEREGDB, "no registry file to write");
    FileLock lock(file, scope);
    if (!lock.Held())
        return FailWith(kLog, REGDB_E_WRITEREGDB, "lock the registry %s: %s", file.c_str(),
                        ErrnoText(errno).c_str());
    Found found;
    StorePtr current = Load(file, &found);
    if (found == Found::Other) // never replace a FIFO, a device or a folder
        return FailWith(kLog, REGDB_E_WRITEREGDB, "the registry %s is not a regular file",
                        file.c_str());
    Store store = *current;
    HRESULT hr = change(store);
    if (hr != S_OK)
        return hr;
    return Save(file, store, scope);
}

// The merged view: the user's keys over the machine's, as the system merges its class keys.
// A key the user's file holds answers with its own values; subkeys are the union of both.
struct View {
    StorePtr user;
    StorePtr machine;
    const Key* Find(std::string_view path) const {
        std::string p = NormalizeKey(path);
        if (const Key* k = FindKey(*user, p))
            return k;
        return FindKey(*machine, p);
    }
};

View Snapshot() {
    std::string machine = MachineRegistryFilePath();
    return View{Load(RegistryFilePath()), machine.empty() ? EmptyStore() : Load(machine)};
}

void AppendChildren(const Store& store, const std::string& folded,
                    std::vector<std::string>& names) {
    auto it = store.children.find(folded);
    if (it == store.children.end())
        return;
    for (size_t i : it->second) {
        const std::string& path = store.keys[i].path;
        size_t sep = path.rfind('\\');
        std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
        bool seen = std::any_of(names.begin(), names.end(),
                                [&](const std::string& n) { return EqualsNoCase(n, name); });
        if (!seen)
            names.push_back(std::move(name));
    }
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

std::string MachineRegistryFilePath() {
    if (const char* env = std::getenv("MINITOLUMI_SYSTEM_REGISTRY"))
        return env;
    return MINITOLUMI_MACHINE_REGISTRY;
}

void SetWriteScope(Scope scope) {
    writeScope.store(scope);
}

HRESULT SetValue(std::string_view key, std::string_view valueName, std::string_view data) {
    std::string path = NormalizeKey(key);
    if (path.empty() || !WithinLimits(path))
        return E_INVALIDARG;
    return Modify([&](Store& store) {
        PutValue(store.keys[EnsureKey(store, path)], valueName, std::string(data));
        return S_OK;
    });
}

std::optional<std::string> GetValue(std::string_view key, std::string_view valueName) {
    View view = Snapshot();
    const Key* k = view.Find(key);
    if (!k)
        return std::nullopt;
    for (auto& [name, data] : k->values)
        if (EqualsNoCase(name, valueName))
            return data;
    return std::nullopt;
}

bool KeyExists(std::string_view key) {
    return Snapshot().Find(key) != nullptr;
}

HRESULT CreateKey(std::string_view key) {
    std::string path = NormalizeKey(key);
    if (path.empty() || !WithinLimits(path))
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
        size_t before = store.keys.size();
        std::erase_if(store.keys, inTree);
        if (store.keys.size() == before)
            return kNotFound;
        Reindex(store);
        return S_OK;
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
    std::string folded = AsciiLower(NormalizeKey(key));
    View view = Snapshot();
    std::vector<std::string> names;
    AppendChildren(*view.user, folded, names);
    AppendChildren(*view.machine, folded, names);
    return names;
}

std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view key) {
    View view = Snapshot();
    const Key* k = view.Find(key);
    if (!k)
        return {};
    auto values = k->values;
    std::stable_partition(values.begin(), values.end(),
                          [](const auto& v) { return v.first.empty(); });
    return values;
}

} // namespace registry
