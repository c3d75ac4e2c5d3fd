/*
 * Runs ReplaceFileContents in a new folder under /tmp for each test and judges it by what is left
 * on disk: the bytes, the mode bits and the number of entries. The fixture makes the folder before
 * a test and removes it with its contents afterwards, so entry counts start from zero. One test
 * covers replacing and creating a file, the other a missing parent folder and a target that is
 * itself a folder.
 */
#include "platform/com/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, and dir
        // is set after the call.
        char pattern[] = "/tmp/minitolumi_replace_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int EntriesInDir() const {
        int n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
            ++n;
        return n;
    }

    fs::path dir;
};

TEST_F(FileReplace, ReplacesWholeWithTheModeAskedAndLeavesNoTemporary) {
    const fs::path file = dir / "settings.ini";
    std::ofstream(file) << "old contents that are longer than the new ones\n";
    // The explicit length carries the text past its embedded NUL: 3 + 1 + 5 = 9 bytes.
    ASSERT_EQ(ReplaceFileContents(file.string(), std::string("new\0bytes", 9), 0640), 0);
    EXPECT_EQ(Read(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesInDir(), 1);

    // A file that did not exist is created; empty contents are contents too.
    ASSERT_EQ(ReplaceFileContents((dir / "fresh").string(), "", 0600), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "fresh"));
    EXPECT_EQ(fs::file_size(dir / "fresh"), 0u);
}

TEST_F(FileReplace, AFailedStepAnswersItsErrorAndKeepsTheOldFile) {
    EXPECT_EQ(ReplaceFileContents((dir / "missing" / "x").string(), "x", 0644), ENOENT);
    // The rename fails onto a folder: the old folder stays and the temporary file is gone.
    fs::create_directory(dir / "taken");
    std::ofstream(dir / "taken" / "inside") << "kept";
    EXPECT_NE(ReplaceFileContents((dir / "taken").string(), "x", 0644), 0);
    EXPECT_EQ(Read(dir / "taken" / "inside"), "kept");
    // Counts just "taken", since the iterator does not descend into it.
    EXPECT_EQ(EntriesInDir(), 1);
}

} // namespace
