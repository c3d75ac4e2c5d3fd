#include "platform/com/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_registry.h"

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
