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

// A key's children are a chain in creation order: its first and last child, each child's next
// sibling (SIZE_MAX: none).
struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
    size_t parent = SIZE_MAX; // SIZE_MAX: at the top
    size_t firstChild = SIZE_MAX, lastChild = SIZE_MAX, nextSibling = SIZE_MAX;
};

// The keys by their path, compared without regard to the case of A-Z: open addressing over a
// power-of-two table that doubles at half full, each slot holding a key's number and its hash,
// so that a probe reads the table and, on a hash that matches, the one key it names. A key's
// path is that key's own: the index holds no copy.
class KeyIndex {
public:
    static uint32_t Hash(std::string_view path) {
        uint32_t h = 2166136261u; // FNV-1a over the folded bytes
        for (char c : path)
            h = (h ^ static_cast<uint8_t>(AsciiLower(c))) * 16777619u;
        return h;
    }
    // The number of the key whose path `pathOf` gives, or SIZE_MAX.
    template <class PathOf>
    size_t Find(std::string_view path, uint32_t hash, const PathOf& pathOf) const {
        if (slots_.empty())
            return SIZE_MAX;
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const Slot& slot = slots_[i];
            if (slot.key == 0)
                return SIZE_MAX;
            if (slot.hash == hash && EqualsNoCase(pathOf(slot.key - 1), path))
                return slot.key - 1;
        }
    }
    // Adds a key that is not in the index yet.
    void Insert(size_t key, uint32_t hash) {
        if ((used_ + 1) * 2 > slots_.size())
            Grow(std::max<size_t>(16, slots_.size() * 2));
        Place(Slot{hash, static_cast<uint32_t>(key + 1)});
        ++used_;
    }
    void Reserve(size_t keys) {
        size_t size = 16;
        while (size < keys * 2)
            size *= 2;
        if (size > slots_.size())
            Grow(size);
    }
    void Clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t key = 0; // the key's number + 1; 0: empty
    };
    size_t Mask() const { return slots_.size() - 1; }
    void Place(Slot slot) {
        size_t i = slot.hash & Mask();
        while (slots_[i].key != 0)
            i = (i + 1) & Mask();
        slots_[i] = slot;
    }
    void Grow(size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.key != 0)
                Place(slot);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The keys in creation order, indexed by their path, so that a lookup costs the same however
// many keys the file holds. A key's parent is a key too, created before it.
struct Store {
    std::vector<Key> keys;
    KeyIndex index;
    Key top; // the keys without a parent are its children; its path is ""
    // What the parse met: the format's first line, and the lines it skipped (blank ones aside).
    bool empty = true;
    bool header = false;
    size_t badLines = 0, firstBadLine = 0;

    // The number of the key with the (normalised) path, or SIZE_MAX.
    size_t Find(std::string_view path) const {
        return index.Find(path, KeyIndex::Hash(path),
                          [this](size_t key) -> std::string_view { return keys[key].path; });
    }
};

namespace {

constinit DebugCategory kLog("registry");

constexpr char kHeader[] = "MiniTolumiRegistry";

std::string_view ParentOf(std::string_view path) {
    size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
}

// No leading or trailing separator and no empty component.
bool IsNormalKey(std::string_view key) {
    return key.empty() || (key.front() != '\\' && key.back() != '\\' &&
                           key.find("\\\\") == std::string_view::npos);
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
    const size_t key = store.Find(path);
    return key == SIZE_MAX ? nullptr : &store.keys[key];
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

void LinkChild(Store& store, size_t parent, size_t child) {
    Key& p = parent == SIZE_MAX ? store.top : store.keys[parent];
    (p.lastChild == SIZE_MAX ? p.firstChild : store.keys[p.lastChild].nextSibling) = child;
    p.lastChild = child;
}

// Appends a key under `parent` (SIZE_MAX: at the top) and returns its number.
size_t AppendKey(Store& store, std::string_view path, size_t parent) {
    const size_t key = store.keys.size();
    store.keys.push_back(Key{std::string(path), {}, parent});
    LinkChild(store, parent, key);
    store.index.Insert(key, KeyIndex::Hash(path));
    return key;
}

// The key's number, created with its missing parents. `path` is normalised and within the
// limits. A new key's missing ancestors are found by walking up to the nearest one that exists,
// and made downwards from there. `near` (a key, or SIZE_MAX) is where the parent is looked for
// first, among its ancestors: a file lists a key's parent, and its siblings, just before it.
size_t EnsureKey(Store& store, std::string_view path, size_t near = SIZE_MAX) {
    if (size_t key = store.Find(path); key != SIZE_MAX)
        return key;
    const size_t parentLength = ParentOf(path).size();
    for (size_t k = near; k != SIZE_MAX && parentLength > 0; k = store.keys[k].parent) {
        const std::string& candidate = store.keys[k].path;
        if (candidate.size() < parentLength)
            break;
        if (candidate.size() == parentLength &&
            EqualsNoCase(candidate, path.substr(0, parentLength)))
            return AppendKey(store, path, k);
    }
    size_t parent = SIZE_MAX;
    size_t have = parentLength; // the length of the longest existing ancestor's path
    for (; have > 0; have = ParentOf(path.substr(0, have)).size())
        if ((parent = store.Find(path.substr(0, have))) != SIZE_MAX)
            break;
    for (size_t end = have; end < parentLength;) {
        end = path.find('\\', end == 0 ? 0 : end + 1);
        parent = AppendKey(store, path.substr(0, end), parent);
    }
    return AppendKey(store, path, parent);
}

// After keys were removed (a whole subtree at a time, so every parent stays and comes first).
void Reindex(Store& store) {
    store.index.Clear();
    store.index.Reserve(store.keys.size());
    store.top = Key{};
    for (Key& key : store.keys)
        key.firstChild = key.lastChild = key.nextSibling = SIZE_MAX;
    for (size_t i = 0; i < store.keys.size(); ++i) {
        Key& key = store.keys[i];
        const std::string_view parent = ParentOf(key.path);
        key.parent = parent.empty() ? SIZE_MAX : store.Find(parent);
        LinkChild(store, key.parent, i);
        store.index.Insert(i, KeyIndex::Hash(key.path));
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
    // About one key a key line: sized once, the index is not rebuilt as it grows.
    size_t keyLines = 0;
    for (size_t at = text.find("\nK\t"); at != std::string_view::npos;
         at = text.find("\nK\t", at + 3))
        ++keyLines;
    store.keys.reserve(keyLines);
    store.index.Reserve(keyLines);
    store.empty = text.empty();
    size_t current = SIZE_MAX, last = SIZE_MAX; // the key of the values that follow; the last key
    std::string path, name, data;
    auto bad = [&store](size_t line) {
        if (store.badLines++ == 0)
            store.firstBadLine = line;
    };
    for (size_t number = 1; !text.empty(); ++number) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (number == 1 && line.substr(0, sizeof kHeader - 1) == kHeader) {
            store.header = true;
            continue;
        }
        if (line.empty())
            continue;
        std::string_view fields[3];
        size_t count = 0;
        bool fits = SplitTabs(line, fields, 3, &count);
        if (fields[0] == "K") {
            // Values after a broken key line belong to no key and are skipped with it.
            current = SIZE_MAX;
            if (fits && count == 2 && UnescapeField(fields[1], &path)) {
                if (!IsNormalKey(path))
                    path = NormalizeKey(path);
                if (!path.empty() && WithinLimits(path))
                    current = last = EnsureKey(store, path, last);
            }
            if (current == SIZE_MAX)
                bad(number);
        } else if (fields[0] == "V" && fits && count == 3 && current != SIZE_MAX &&
                   UnescapeField(fields[1], &name) && UnescapeField(fields[2], &data)) {
            PutValue(store.keys[current], name, data);
        } else {
            bad(number);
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
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) { // not held: no write may go ahead
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; } // why it is not held

private:
    int fd_ = -1;
    int error_ = 0;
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
// Never destroyed: freeing a registry of many thousand keys would only slow the process's exit.
std::unordered_map<std::string, Parsed>& Cache() {
    static auto* cache = new std::unordered_map<std::string, Parsed>;
    return *cache;
}

// Unreadable: the path could not be looked at, opened or read to its end (a loop of links, no
// permission, an I/O error). Such a file is never written over: what it holds is not known.
enum class Found { Missing, Regular, Other, Unreadable };

// What was wrong with a file that parsed, in words for a failure's reason; "" when nothing was.
std::string ParseProblem(const std::string& file, const Store& store) {
    if (store.empty)
        return file + " is empty";
    if (!store.header)
        return file + " is not a registry file: its first line is not " + kHeader;
    if (store.badLines == 1)
        return file + " has a line that is not a registry record (line " +
               std::to_string(store.firstBadLine) + ")";
    if (store.badLines > 1)
        return file + " has " + std::to_string(store.badLines) +
               " lines that are not registry records (the first at line " +
               std::to_string(store.firstBadLine) + ")";
    return "";
}

// What a path that is not there is: nothing, or a symbolic link to nothing.
std::string MissingProblem(const std::string& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return "";
    char target[4096];
    const ssize_t n = ::readlink(file.c_str(), target, sizeof target - 1);
    return file + " is a symbolic link to " +
           (n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("a path")) +
           ", which does not exist";
}

std::string OtherProblem(const std::string& file, const struct stat& st) {
    return file + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a regular file");
}

// A missing file reads as empty; so does one that cannot be read or is not a regular file (a
// FIFO or a device is never opened for reading in a way that could block). A file that fails
// part way is not parsed at all: a part of it would read as the whole. `problem` receives what
// was wrong with the file, "" when nothing was (a missing file is sound: a first run has none).
StorePtr Load(const std::string& file, Found* found = nullptr, std::string* problem = nullptr) {
    Found dummyFound;
    std::string dummyProblem;
    found = found ? found : &dummyFound;
    problem = problem ? problem : &dummyProblem;
    *found = Found::Missing;
    problem->clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            *problem = MissingProblem(file);
        } else {
            *found = Found::Unreadable;
            *problem = file + ": " + ErrnoText(error);
        }
        return EmptyStore();
    }
    if (!S_ISREG(st.st_mode)) {
        *found = Found::Other;
        *problem = OtherProblem(file, st);
        return EmptyStore();
    }
    *found = Found::Regular;
    {
        std::lock_guard lock(cacheMutex);
        auto it = Cache().find(file);
        if (it != Cache().end() && it->second.id == IdOf(st)) {
            *problem = ParseProblem(file, *it->second.store);
            return it->second.store;
        }
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        *found = error == ENOENT ? Found::Missing : Found::Unreadable;
        *problem = error == ENOENT ? MissingProblem(file) : file + ": " + ErrnoText(error);
        return EmptyStore();
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced since the first look
        ::close(fd);
        *found = Found::Other;
        *problem = OtherProblem(file, st);
        return EmptyStore();
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            *problem = file + " cannot be read: " + ErrnoText(error);
            ::close(fd);
            *found = Found::Unreadable;
            return EmptyStore();
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto store = std::make_shared<const Store>(Parse(text));
    *problem = ParseProblem(file, *store);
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
    if (error != 0)
        return FailWith(kLog, REGDB_E_WRITEREGDB, "write %s: %s", file.c_str(),
                        ErrnoText(error).c_str());
    return S_OK;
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
        return REGDB_E_WRITEREGDB;
    FileLock lock(file, scope);
    if (!lock.Held())
        return FailWith(kLog, REGDB_E_WRITEREGDB, "lock %s.lock: %s", file.c_str(),
                        ErrnoText(lock.Error()).c_str());
    Found found;
    std::string problem;
    StorePtr current = Load(file, &found, &problem);
    if (found == Found::Other || found == Found::Unreadable) // never replaced: not known
        return FailWith(kLog, REGDB_E_WRITEREGDB, "%s", problem.c_str());
    Store store = *current;
    HRESULT hr = change(store);
    if (hr != S_OK)
        return hr;
    return Save(file, store, scope);
}

// The first child of the key with the (normalised) path, "" for the top, or SIZE_MAX.
size_t FirstChildOf(const Store& store, std::string_view path) {
    if (path.empty())
        return store.top.firstChild;
    const size_t key = store.Find(path);
    return key == SIZE_MAX ? SIZE_MAX : store.keys[key].firstChild;
}

std::string_view NameOf(const Key& key) {
    size_t sep = key.path.rfind('\\');
    return sep == std::string::npos ? std::string_view(key.path)
                                    : std::string_view(key.path).substr(sep + 1);
}

const HRESULT kNotFound = HResultFromWin32(ERROR_FILE_NOT_FOUND);

} // namespace

// The merged view: the user's keys over the machine's, as the system merges its class keys.
// A key the user's file holds answers with its own values; subkeys are the union of both.
View Snapshot() {
    std::string machine = MachineRegistryFilePath();
    View view;
    Found found;
    std::string userProblem, machineProblem;
    view.user_ = Load(RegistryFilePath(), &found, &userProblem);
    view.machine_ = machine.empty() ? EmptyStore() : Load(machine, &found, &machineProblem);
    view.problems_ = userProblem;
    if (!machineProblem.empty())
        view.problems_ += (view.problems_.empty() ? "" : "; ") + machineProblem;
    return view;
}

const std::string& View::Problems() const {
    return problems_;
}

const Key* View::Find(std::string_view key) const {
    std::string path = NormalizeKey(key);
    if (const Key* k = FindKey(*user_, path))
        return k;
    return FindKey(*machine_, path);
}

namespace {

std::optional<std::string> ValueOf(const Key* key, std::string_view valueName) {
    if (!key)
        return std::nullopt;
    for (auto& [name, data] : key->values)
        if (EqualsNoCase(name, valueName))
            return data;
    return std::nullopt;
}

} // namespace

std::optional<std::string> View::GetValue(std::string_view key, std::string_view valueName) const {
    return ValueOf(Find(key), valueName);
}

std::optional<std::string> View::GetValue(Scope file, std::string_view key,
                                          std::string_view valueName) const {
    const Store& store = file == Scope::Machine ? *machine_ : *user_;
    return ValueOf(FindKey(store, NormalizeKey(key)), valueName);
}

bool View::KeyExists(std::string_view key) const {
    return Find(key) != nullptr;
}

// A file's own children are distinct; of the machine's, those whose path is a key of the
// user's file too are named once, among the user's.
std::vector<std::string> View::EnumSubkeys(std::string_view key) const {
    const std::string path = NormalizeKey(key);
    const size_t user = FirstChildOf(*user_, path);
    std::vector<std::string> names;
    for (size_t i = user; i != SIZE_MAX; i = user_->keys[i].nextSibling)
        names.emplace_back(NameOf(user_->keys[i]));
    for (size_t i = FirstChildOf(*machine_, path); i != SIZE_MAX; i = machine_->keys[i].nextSibling)
        if (user == SIZE_MAX || user_->Find(machine_->keys[i].path) == SIZE_MAX)
            names.emplace_back(NameOf(machine_->keys[i]));
    return names;
}

namespace {

// Whether the store's key at `path` (if any) has a child named `child` that has children.
bool HasChildWithChildren(const Store& store, size_t key, std::string_view child) {
    if (key == SIZE_MAX)
        return false;
    for (size_t i = store.keys[key].firstChild; i != SIZE_MAX; i = store.keys[i].nextSibling)
        if (EqualsNoCase(NameOf(store.keys[i]), child))
            return store.keys[i].firstChild != SIZE_MAX;
    return false;
}

} // namespace

std::vector<std::string> View::EnumSubkeysHaving(std::string_view key,
                                                 std::string_view child) const {
    const std::string path = NormalizeKey(key);
    const size_t user = FirstChildOf(*user_, path);
    const bool machineHasKeys = !machine_->keys.empty();
    std::vector<std::string> names;
    for (size_t i = user; i != SIZE_MAX; i = user_->keys[i].nextSibling) {
        const Key& k = user_->keys[i];
        if (HasChildWithChildren(*user_, i, child) ||
            (machineHasKeys && HasChildWithChildren(*machine_, machine_->Find(k.path), child)))
            names.emplace_back(NameOf(k));
    }
    for (size_t i = FirstChildOf(*machine_, path); i != SIZE_MAX; i = machine_->keys[i].nextSibling)
        if ((user == SIZE_MAX || user_->Find(machine_->keys[i].path) == SIZE_MAX) &&
            HasChildWithChildren(*machine_, i, child))
            names.emplace_back(NameOf(machine_->keys[i]));
    return names;
}

bool View::HasSubkeys(std::string_view key) const {
    const std::string path = NormalizeKey(key);
    return FirstChildOf(*user_, path) != SIZE_MAX || FirstChildOf(*machine_, path) != SIZE_MAX;
}

std::vector<std::pair<std::string, std::string>> View::EnumValues(std::string_view key) const {
    const Key* k = Find(key);
    if (!k)
        return {};
    auto values = k->values;
    std::stable_partition(values.begin(), values.end(),
                          [](const auto& v) { return v.first.empty(); });
    return values;
}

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
    return Snapshot().GetValue(key, valueName);
}

bool KeyExists(std::string_view key) {
    return Snapshot().KeyExists(key);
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
    return Snapshot().EnumSubkeys(key);
}

std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view key) {
    return Snapshot().EnumValues(key);
}

} // namespace registry
