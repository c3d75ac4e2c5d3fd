#include "platform/com/registry.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_registry.h"

// Fault injection for the registry's own system calls: the test program's definitions come
// first in the symbol lookup, so the registry's calls of read and flock reach these. They pass
// every call on unless a test arms a fault.
namespace {
std::atomic<bool> gLockFails{false};
std::atomic<bool> gReadFails{false}; // reads of gFailingFile past its first kReadable bytes
char gFailingFile[4096];
constexpr off_t kReadable = 40;

template <class F> F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool IsFailingFile(int fd) {
    char link[64], target[sizeof gFailingFile];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 && std::string_view(target, static_cast<size_t>(n)) == gFailingFile;
}
} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    if (gReadFails && IsFailingFile(fd)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= kReadable) {
            errno = EIO;
            return -1;
        }
        count = std::min<size_t>(count, static_cast<size_t>(kReadable - at));
    }
    return real(fd, buffer, count);
}

extern "C" int flock(int fd, int operation) {
    static const auto real = Next<int (*)(int, int)>("flock");
    if (gLockFails) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

namespace {

using namespace registry;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Registry, MissingFileReadsAsEmpty) {
    TempRegistry reg;
    EXPECT_FALSE(GetValue("CLSID", "").has_value());
    EXPECT_FALSE(KeyExists("CLSID"));
    EXPECT_TRUE(EnumSubkeys("").empty());
    EXPECT_FALSE(std::filesystem::exists(reg.File()));
}

TEST(Registry, ValuesRoundTripAnyText) {
    TempRegistry reg;
    const std::string texts[] = {
        "plain",      "", "tab\there", "two\nlines\r\n", "back\\slash\\n", "ステレオ 44.1kHz",
        "=[\"K\tV\"]"};
    int i = 0;
    for (const std::string& t : texts)
        ASSERT_EQ(SetValue("Test\\Key", "v" + std::to_string(i++), t), S_OK);
    ASSERT_EQ(SetValue("Test\\Key", "", "default"), S_OK);
    i = 0;
    for (const std::string& t : texts)
        EXPECT_EQ(GetValue("Test\\Key", "v" + std::to_string(i++)), t);
    // Key and value names compare case-insensitively; the default value enumerates first.
    EXPECT_EQ(GetValue("test\\KEY", "V0"), "plain");
    auto values = EnumValues("Test\\Key");
    ASSERT_EQ(values.size(), std::size(texts) + 1);
    EXPECT_EQ(values[0], std::make_pair(std::string(), std::string("default")));
    // Overwriting keeps one value.
    ASSERT_EQ(SetValue("Test\\Key", "V0", "again"), S_OK);
    EXPECT_EQ(GetValue("Test\\Key", "v0"), "again");
    EXPECT_EQ(EnumValues("Test\\Key").size(), std::size(texts) + 1);
}

TEST(Registry, KeysSubkeysAndDeletion) {
    TempRegistry reg;
    ASSERT_EQ(SetValue("CLSID\\{B}\\InprocServer32", "", "/x.so"), S_OK);
    ASSERT_EQ(CreateKey("CLSID\\{A}"), S_OK);
    ASSERT_EQ(CreateKey("CLSID\\{A}"), S_OK);
    EXPECT_TRUE(KeyExists("CLSID\\{B}")); // parents are created
    EXPECT_EQ(EnumSubkeys("CLSID"), (std::vector<std::string>{"{B}", "{A}"}));
    EXPECT_EQ(EnumSubkeys(""), (std::vector<std::string>{"CLSID"}));

    EXPECT_EQ(DeleteValue("CLSID\\{B}\\InprocServer32", "nope"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeleteValue("CLSID\\{C}", ""), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeleteValue("CLSID\\{B}\\InprocServer32", ""), S_OK);
    EXPECT_FALSE(GetValue("CLSID\\{B}\\InprocServer32", "").has_value());

    // A sibling whose name starts like the deleted key stays.
    ASSERT_EQ(CreateKey("CLSID\\{B}x"), S_OK);
    EXPECT_EQ(DeleteTree("clsid\\{b}"), S_OK);
    EXPECT_FALSE(KeyExists("CLSID\\{B}\\InprocServer32"));
    EXPECT_FALSE(KeyExists("CLSID\\{B}"));
    EXPECT_TRUE(KeyExists("CLSID\\{B}x"));
    EXPECT_EQ(DeleteTree("CLSID\\{B}"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(Registry, WritesAtomicallyAndLeavesNoTemporaryFiles) {
    TempRegistry reg;
    ASSERT_EQ(SetValue("A", "x", "1"), S_OK);
    std::string before = ReadFile(reg.File());
    ASSERT_EQ(SetValue("A", "y", "2"), S_OK);
    EXPECT_NE(ReadFile(reg.File()), before);
    for (const auto& e : std::filesystem::directory_iterator(reg.Folder())) {
        std::string name = e.path().filename();
        EXPECT_TRUE(name == "registry" || name == "registry.lock") << name;
    }
    // A folder that cannot be written fails the change and keeps the old content.
    std::filesystem::permissions(reg.Folder(), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
    if (::access(reg.Folder().c_str(), W_OK) != 0) { // root ignores the permission
        EXPECT_TRUE(FAILED(SetValue("A", "z", "3")));
        EXPECT_EQ(GetValue("A", "y"), "2");
    }
    std::filesystem::permissions(reg.Folder(), std::filesystem::perms::owner_all);
}

TEST(Registry, CorruptLinesAreSkipped) {
    TempRegistry reg;
    {
        std::ofstream out(reg.File(), std::ios::binary);
        out << "MiniTolumiRegistry\t1\n"
               "K\tGood\n"
               "V\tname\tvalue\n"
               "V\tbroken\n" // wrong field count
               "garbage line\n"
               "V\tesc\tbad\\q\n" // unknown escape
               "K\tBad\\q\n"      // broken key: its values go with it
               "V\tlost\tx\n"
               "\n"
               "K\tAlso\\\\Good\n" // separators are escaped too
               "V\t\tdefault\n"
               "\xff\xfe\x00\x01 binary";
    }
    EXPECT_EQ(GetValue("Good", "name"), "value");
    EXPECT_FALSE(GetValue("Good", "broken").has_value());
    EXPECT_FALSE(GetValue("Good", "esc").has_value());
    EXPECT_FALSE(GetValue("Good", "lost").has_value());
    EXPECT_EQ(GetValue("Also\\Good", ""), "default");
    EXPECT_TRUE(KeyExists("Also"));
    // The next write keeps the good records.
    ASSERT_EQ(SetValue("Good", "more", "1"), S_OK);
    EXPECT_EQ(GetValue("Good", "name"), "value");
    EXPECT_EQ(GetValue("Also\\Good", ""), "default");
}

// "a\a\…" of `depth` components.
std::string DeepKey(size_t depth, const std::string& separator = "\\") {
    std::string key = "a";
    for (size_t i = 1; i < depth; ++i)
        key += separator + "a";
    return key;
}

// A key deeper or longer than the limits is refused, in a file as in a change, and costs no more
// than the line it stands on: 20,000 levels in one line once took a recursion per level (a stack
// overflow) and a copy of every parent's path (1.2 GB). The lines around it are kept.
TEST(Registry, KeysBeyondTheLimitsAreRefused) {
    TempRegistry reg;
    for (const std::string& file : {reg.File(), reg.MachineFile()}) {
        SCOPED_TRACE(file);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary)
            << "MiniTolumiRegistry\t1\n"
               "K\tBefore\nV\t\tkept\n"
               "K\t"
            << DeepKey(20000, "\\\\") << "\nV\tlost\tx\n"
            << "K\t" << DeepKey(kMaxKeyDepth + 1, "\\\\") << "\n"
            << "K\tb\\\\" << std::string(kMaxKeyBytes, 'x') << "\n"
            << "K\tAfter\nV\t\tkept too\n";
        EXPECT_EQ(GetValue("Before", ""), "kept");
        EXPECT_EQ(GetValue("After", ""), "kept too");
        EXPECT_FALSE(KeyExists("a"));
        EXPECT_FALSE(KeyExists("b"));
        std::filesystem::remove(file);
    }
    struct Row {
        std::string key;
        HRESULT hr;
    } rows[] = {
        {DeepKey(kMaxKeyDepth), S_OK},
        {DeepKey(kMaxKeyDepth + 1), E_INVALIDARG},
        {std::string(kMaxKeyBytes, 'k'), S_OK},
        {std::string(kMaxKeyBytes + 1, 'k'), E_INVALIDARG},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SetValue(row.key, "v", "1"), row.hr) << row.key.size();
        EXPECT_EQ(CreateKey(row.key), row.hr) << row.key.size();
        EXPECT_EQ(KeyExists(row.key), row.hr == S_OK) << row.key.size();
    }
    // Every level of the deepest key is a key of its own.
    EXPECT_EQ(EnumSubkeys(DeepKey(kMaxKeyDepth - 1)), std::vector<std::string>{"a"});
}

// 100,000 classes under CLSID, half of them in the machine's file too (named in another case):
// the merged enumeration names each once, the user's first, and the categories with filters are
// found in one walk, wherever their instances are. Once a quadratic walk that took minutes.
TEST(Registry, AHundredThousandClassesEnumerateOnce) {
    TempRegistry reg;
    constexpr int kUser = 100000, kMachineFrom = 50000, kMachineTo = 150000;
    auto guid = [](int i, bool lower) {
        char text[40];
        std::snprintf(text, sizeof text,
                      lower ? "{%08x-0000-4000-8000-00000000abcd}"
                            : "{%08X-0000-4000-8000-00000000ABCD}",
                      0x51000000 + i);
        return std::string(text);
    };
    {
        std::ofstream user(reg.File(), std::ios::binary);
        user << "MiniTolumiRegistry\t1\n";
        for (int i = 0; i < kUser; ++i)
            user << "K\tCLSID\\\\" << guid(i, false) << "\nV\t\tClass " << i << "\n";
        user << "K\tCLSID\\\\" << guid(7, false) << "\\\\Instance\\\\{own}\n"
             << "K\tCLSID\\\\" << guid(8, false) << "\\\\Instance\n"; // no instances
        std::filesystem::create_directories(std::filesystem::path(reg.MachineFile()).parent_path());
        std::ofstream machine(reg.MachineFile(), std::ios::binary);
        machine << "MiniTolumiRegistry\t1\n";
        for (int i = kMachineFrom; i < kMachineTo; ++i)
            machine << "K\tCLSID\\\\" << guid(i, true) << "\n";
        machine << "K\tCLSID\\\\" << guid(60000, true) << "\\\\Instance\\\\{machine's}\n"
                << "K\tCLSID\\\\" << guid(120000, true) << "\\\\Instance\\\\{machine's}\n";
    }
    const View view = Snapshot();
    const std::vector<std::string> names = view.EnumSubkeys("CLSID");
    ASSERT_EQ(names.size(), size_t(kMachineTo));
    EXPECT_EQ(names[0], guid(0, false));
    EXPECT_EQ(names[kMachineFrom], guid(kMachineFrom, false))
        << "the user's name, not the machine's";
    EXPECT_EQ(names[kUser], guid(kUser, true));
    EXPECT_EQ(names.back(), guid(kMachineTo - 1, true));
    EXPECT_EQ(view.EnumSubkeysHaving("CLSID", "instance"),
              (std::vector<std::string>{guid(7, false), guid(60000, false), guid(120000, true)}));
    EXPECT_TRUE(view.HasSubkeys("CLSID\\" + guid(60000, false) + "\\Instance"));
    EXPECT_FALSE(view.HasSubkeys("CLSID\\" + guid(8, false) + "\\Instance"));
    EXPECT_EQ(view.GetValue("clsid\\" + guid(99999, true), ""), "Class 99999");

    // A view keeps what it read; a new one sees the change.
    ASSERT_EQ(SetValue("CLSID\\" + guid(0, false), "", "changed"), S_OK);
    EXPECT_EQ(view.GetValue("CLSID\\" + guid(0, false), ""), "Class 0");
    EXPECT_EQ(GetValue("CLSID\\" + guid(0, false), ""), "changed");
}

// A read that fails part way is no shorter store: nothing of the file is taken, the failure is
// not kept for later looks, and no change is written over the file, which once lost every key
// past the failure. A lock that cannot be taken is no lock: the change fails and writes nothing.
TEST(Registry, AFailedReadOrLockWritesNothing) {
    TempRegistry reg;
    const std::string text = "MiniTolumiRegistry\t1\n"
                             "K\tFirst\nV\t\tone\n"
                             "K\tSecond\nV\t\ttwo, past the bytes that can be read\n"
                             "K\tThird\nV\t\tthree\n";
    ASSERT_GT(text.size(), size_t(2 * kReadable));
    std::ofstream(reg.File(), std::ios::binary) << text;
    std::snprintf(gFailingFile, sizeof gFailingFile, "%s",
                  std::filesystem::canonical(reg.File()).c_str());

    gReadFails = true;
    EXPECT_FALSE(GetValue("First", "").has_value()) << "a part read as the whole";
    EXPECT_EQ(SetValue("Fourth", "", "four"), REGDB_E_WRITEREGDB);
    EXPECT_EQ(CreateKey("Fourth"), REGDB_E_WRITEREGDB);
    EXPECT_EQ(DeleteTree("Third"), REGDB_E_WRITEREGDB);
    gReadFails = false;
    EXPECT_EQ(ReadFile(reg.File()), text);
    EXPECT_EQ(GetValue("Third", ""), "three");

    gLockFails = true;
    EXPECT_EQ(SetValue("Fourth", "", "four"), REGDB_E_WRITEREGDB);
    gLockFails = false;
    EXPECT_EQ(ReadFile(reg.File()), text);
    EXPECT_EQ(SetValue("Fourth", "", "four"), S_OK);
    EXPECT_EQ(GetValue("First", ""), "one");
    EXPECT_EQ(GetValue("Fourth", ""), "four");
}

// A registry file that cannot be used, or holds lines that are not records, is named with why,
// for the reason of the failure it causes; a sound file and a missing one (a first run) are not.
TEST(Registry, AViewSaysWhatWasWrongWithTheFiles) {
    TempRegistry reg;
    const std::string& f = reg.File();
    struct Row {
        const char* what;
        std::function<void()> make;
        std::string problem; // "": none
    } rows[] = {
        {"missing", [] {}, ""},
        {"sound", [&] { std::ofstream(f) << "MiniTolumiRegistry\t1\nK\tA\n"; }, ""},
        {"a folder", [&] { std::filesystem::create_directory(f); }, f + " is a folder, not a file"},
        {"a FIFO", [&] { ::mkfifo(f.c_str(), 0600); }, f + " is not a regular file"},
        {"a link to nothing", [&] { std::filesystem::create_symlink(f + ".gone", f); },
         f + " is a symbolic link to " + f + ".gone, which does not exist"},
        {"a loop of links",
         [&] {
             std::filesystem::create_symlink(f + ".2", f);
             std::filesystem::create_symlink(f, f + ".2");
         },
         f + ": Too many levels of symbolic links"},
        {"empty", [&] { std::ofstream{f}; }, f + " is empty"},
        {"not a registry file",
         [&] {
             std::ofstream(f) << "\x7f"
                                 "ELF\1\1\n";
         },
         f + " is not a registry file: its first line is not MiniTolumiRegistry"},
        {"a bad line", [&] { std::ofstream(f) << "MiniTolumiRegistry\t1\nK\tA\nV\tx\n\nK\tB\n"; },
         f + " has a line that is not a registry record (line 3)"},
        {"bad lines", [&] { std::ofstream(f) << "MiniTolumiRegistry\t1\nK\tA\nX\nV\tq\\q\t1\n"; },
         f + " has 2 lines that are not registry records (the first at line 3)"},
        {"a read that fails",
         [&] {
             std::ofstream(f) << "MiniTolumiRegistry\t1\n" << std::string(100, '#') << "\n";
             std::snprintf(gFailingFile, sizeof gFailingFile, "%s",
                           std::filesystem::canonical(f).c_str());
             gReadFails = true;
         },
         f + " cannot be read: Input/output error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(f);
        std::filesystem::remove(f + ".2");
        row.make();
        EXPECT_EQ(Snapshot().Problems(), row.problem);
        gReadFails = false;
    }
    // The machine's file is named after the user's.
    std::filesystem::remove_all(f);
    std::filesystem::create_directory(f);
    std::filesystem::create_directories(std::filesystem::path(reg.MachineFile()).parent_path());
    std::ofstream{reg.MachineFile()};
    EXPECT_EQ(Snapshot().Problems(),
              f + " is a folder, not a file; " + reg.MachineFile() + " is empty");
}

TEST(Registry, CrlfLineEndsReadAsLf) {
    TempRegistry reg;
    std::ofstream(reg.File(), std::ios::binary) << "MiniTolumiRegistry\t1\r\n"
                                                   "K\tCLSID\\\\{A}\r\n"
                                                   "V\t\tName\r\n"
                                                   "V\tdata\tends here\\r\r\n"
                                                   "K\tCLSID\\\\{B}\r\n";
    EXPECT_EQ(GetValue("CLSID\\{A}", ""), "Name");
    EXPECT_EQ(GetValue("CLSID\\{A}", "data"), "ends here\r"); // an escaped CR is data
    EXPECT_EQ(EnumSubkeys("CLSID"), (std::vector<std::string>{"{A}", "{B}"}));
}

// Another process's change is seen at once, even one that leaves the file's size as it was.
TEST(Registry, SeesAnotherProcessesChange) {
    TempRegistry reg;
    ASSERT_EQ(SetValue("A", "v", "1"), S_OK);
    ASSERT_EQ(GetValue("A", "v"), "1");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(SetValue("A", "v", "2") == S_OK ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetValue("A", "v"), "2");
}

// The user's keys over the machine's: a key the user's file holds answers with its own values,
// the machine's keys show through elsewhere, subkeys are the union; changes go to the user's
// file unless the machine's is chosen.
TEST(Registry, UserKeysOverTheMachines) {
    TempRegistry reg;
    SetWriteScope(Scope::Machine);
    ASSERT_EQ(SetValue("CLSID\\{A}\\InprocServer32", "", "/usr/lib/a.so"), S_OK);
    ASSERT_EQ(SetValue("CLSID\\{B}", "", "machine B"), S_OK);
    SetWriteScope(Scope::User);
    ASSERT_EQ(SetValue("CLSID\\{B}", "", "user B"), S_OK);
    ASSERT_EQ(SetValue("CLSID\\{C}", "only", "user"), S_OK);

    struct Row {
        const char* key;
        const char* name;
        std::optional<std::string> value;
    } rows[] = {
        {"CLSID\\{A}\\InprocServer32", "", "/usr/lib/a.so"}, // the machine's alone
        {"clsid\\{a}\\inprocserver32", "", "/usr/lib/a.so"},
        {"CLSID\\{B}", "", "user B"}, // the user's shadows it
        {"CLSID\\{C}", "only", "user"},
        {"CLSID\\{D}", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetValue(row.key, row.name), row.value) << row.key;
    EXPECT_EQ(EnumSubkeys("CLSID"), (std::vector<std::string>{"{B}", "{C}", "{A}"}));
    EXPECT_TRUE(KeyExists("CLSID\\{A}"));

    // Nothing of the user's went into the machine's file, which every user can read.
    struct stat st {};
    ASSERT_EQ(::stat(reg.MachineFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFile(reg.MachineFile()).find("user"), std::string::npos);

    // Removing the machine's registration in its own scope leaves no entry there.
    SetWriteScope(Scope::Machine);
    EXPECT_EQ(DeleteTree("CLSID\\{A}"), S_OK);
    SetWriteScope(Scope::User);
    EXPECT_FALSE(KeyExists("CLSID\\{A}"));
    EXPECT_EQ(ReadFile(reg.MachineFile()).find("{A}"), std::string::npos);

    // Without a machine-wide file the user's is all there is.
    ::setenv("MINITOLUMI_SYSTEM_REGISTRY", "", 1);
    EXPECT_EQ(GetValue("CLSID\\{B}", ""), "user B");
    EXPECT_EQ(EnumSubkeys("CLSID"), (std::vector<std::string>{"{B}", "{C}"}));
}

// A registry path that is not a regular file is never opened in a way that blocks: it reads as
// empty and is not replaced. Run in a child so that a hang fails the test at its deadline.
TEST(Registry, AFifoOrAFolderIsRefusedWithoutBlocking) {
    TempRegistry reg;
    const std::string fifo = reg.Folder() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = reg.Folder() + "/folder";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const std::string& path : {fifo, folder}) {
        SCOPED_TRACE(path);
        for (const char* which : {"MINITOLUMI_REGISTRY", "MINITOLUMI_SYSTEM_REGISTRY"}) {
            SCOPED_TRACE(which);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::setenv(which, path.c_str(), 1);
                if (std::string(which) == "MINITOLUMI_SYSTEM_REGISTRY")
                    SetWriteScope(Scope::Machine);
                bool ok = !GetValue("A", "").has_value() && EnumSubkeys("").empty() &&
                          FAILED(SetValue("A", "", "x"));
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    FAIL() << "blocked";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

constexpr int kWriters = 4;
constexpr int kWrites = 25;

void WriteMany(int writer) {
    for (int i = 0; i < kWrites; ++i)
        SetValue("Race\\W" + std::to_string(writer), "v" + std::to_string(i), std::to_string(i));
}

void ExpectAllWrites() {
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(GetValue("Race\\W" + std::to_string(w), "v" + std::to_string(i)),
                      std::to_string(i))
                << w << " " << i;
}

TEST(Registry, ConcurrentThreadsLoseNoUpdate) {
    TempRegistry reg;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back(WriteMany, w);
    for (auto& t : threads)
        t.join();
    ExpectAllWrites();
}

TEST(Registry, ConcurrentProcessesLoseNoUpdate) {
    TempRegistry reg;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            WriteMany(w);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectAllWrites();
}

} // namespace
