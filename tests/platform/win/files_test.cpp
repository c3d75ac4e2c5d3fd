/*
 * Checks the file layer against real temporary folders and against a mount table passed in as
 * text. The tests that need files build their own folder, compare the calls' results and
 * last-error codes with what std::filesystem and streams put there, and delete the folder at the
 * end. The placement tests hand most of their inputs in as arguments, so the outcome does not hang
 * on the user's own settings.
 */
#include "platform/win/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win/thread.h"

namespace {

namespace fs = std::filesystem;

// Returns an empty folder that the caller removes. The process id keeps parallel runs apart, and
// the first removal clears what an earlier run with the same id may have left.
fs::path TempDir(const char* name) {
    fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(IsOnCdRom, JudgesTheMountThatHoldsThePath) {
    // Laid out like Linux's mountinfo: the fifth field is the mount point, and the file system
    // type and device follow the lone dash. A blank inside a path is written as \040, so it must
    // be decoded before paths are compared.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:25 / /proc rw shared:12 - proc proc rw\n"
        "41 22 11:0 / /media/user/DVD\\040VIDEO ro,nosuid shared:30 - udf /dev/sr0 ro\n"
        "42 22 11:1 / /media/cd ro - iso9660 /dev/sr1 ro\n"
        "43 22 11:2 / /mnt/disc ro - vfat /dev/cdrom ro\n"
        "44 22 8:17 / /media/cdstick rw - vfat /dev/sdb1 rw\n"
        "45 22 0:50 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "46 41 8:33 / /media/user/DVD\\040VIDEO/inner rw - ext4 /dev/sdc1 rw\n";
    // Some rows rule out simpler tests. The disc at /mnt/disc is vfat, so its device name has to
    // decide. The cdda and smb-share paths lie on the same gvfs mount, so the folder below it has
    // to decide. The name cdstick contains cd but belongs to an ordinary disk.
    struct Case {
        const char* path;
        bool cd;
    } cases[] = {
        {"/home/user/a.mpg", false},
        {"/media/user/DVD VIDEO/VIDEO_TS/VTS_01_1.VOB", true}, // udf, escaped blank
        {"/media/user/DVD VIDEOX/a.vob", false},               // a prefix is not a parent
        {"/media/user/DVD VIDEO/inner/a.vob", false},          // the deeper mount decides
        {"/media/cd/track.mpg", true},                         // iso9660
        {"/mnt/disc/a.mpa", true},                             // /dev/cdrom
        {"/media/cdstick/a.mp3", false},
        {"/run/user/1000/gvfs/cdda:host=sr0/Track 1.wav", true},
        {"/run/user/1000/gvfs/smb-share:server=x/a.wav", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOnCdRom(c.path, mountinfo), c.cd) << c.path;
    // An empty table, or lines with too few fields, mean no disc and not a failure.
    EXPECT_FALSE(IsOnCdRom("/x", ""));
    EXPECT_FALSE(IsOnCdRom("/x", "garbage\n1 2\n"));
    // the live table: this test's own folder is not on a disc
    EXPECT_FALSE(IsOnCdRom(fs::temp_directory_path().string()));
}

// One rule places the settings file and the output folder: the program's own folder when it holds
// them, else the user's config and data folders.
TEST(ProgramPlaces, OwnFolderElseTheUsersConfigAndDataFolders) {
    const fs::path dir = TempDir("program-places");
    // Nothing is created under these paths here, so the folder checks in the loop prove that the
    // call itself makes them.
    const fs::path home = dir / "home", config = dir / "config", data = dir / "data";
    // Results end in exactly one slash; the row with two trailing slashes expects this same
    // string.
    const std::string own = dir.string() + "/";
    const std::string userConfig = (home / ".config/MiniTolumi").string() + "/";
    const std::string userData = (home / ".local/share/MiniTolumi").string() + "/";
    // A null pointer stands for a variable that is not set. Null, empty and relative values all
    // lead to the folders under home, and none of them matters when the program's own folder is
    // used.
    struct Row {
        std::string programDir;
        bool ownFolder;
        const char* xdgConfig;
        const char* xdgData;
        std::string settings, output;
    } rows[] = {
        {dir.string(), true, nullptr, nullptr, own, own},
        {dir.string() + "//", true, config.c_str(), data.c_str(), own, own},
        {"/usr/bin", false, config.c_str(), data.c_str(), (config / "MiniTolumi").string() + "/",
         (data / "MiniTolumi").string() + "/"},
        {"/usr/bin", false, "", nullptr, userConfig, userData},
        {"/usr/bin", false, "relative/is/ignored", "relative", userConfig, userData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.programDir + (row.xdgConfig ? std::string(" ") + row.xdgConfig : ""));
        // Home is an argument too, so the user's real home folder is left alone.
        ProgramPlaces places = ProgramPlacesFor(row.programDir, row.ownFolder, row.xdgConfig,
                                                row.xdgData, home.c_str());
        EXPECT_EQ(places.settingsFolder, row.settings);
        EXPECT_EQ(places.dataFolder, row.output);
        EXPECT_TRUE(fs::is_directory(places.settingsFolder));
        EXPECT_TRUE(fs::is_directory(places.dataFolder));
    }
    // The build tree is the program's own, so the test binary's folder holds both, and the
    // answer stays the same for the process.
    std::string exe = GetModuleFileName(0);
    // Cutting after the last slash keeps the slash, to match the form of the stored folder.
    EXPECT_EQ(GetProgramPlaces().settingsFolder, exe.substr(0, exe.rfind('/') + 1));
    // Equal addresses show that both calls return one stored object, not two equal answers.
    EXPECT_EQ(&GetProgramPlaces(), &GetProgramPlaces());
    EXPECT_EQ(ProgramFolder(), GetProgramPlaces().dataFolder);
    fs::remove_all(dir);
}

// A folder holds the program's files when they can be created there and it is not an install;
// finding out writes nothing into it.
TEST(ProgramPlaces, TheOwnFolderIsAskedOfTheSystemWithoutWriting) {
    const fs::path dir = TempDir("own-folder");
    const fs::path writable = dir / "portable", prefix = dir / "usr", locked = dir / "locked";
    fs::create_directories(writable);
    fs::create_directories(prefix / "bin");
    // This folder beside bin is what makes the layout an install; bin itself stays writable and
    // empty.
    fs::create_directories(prefix / "lib/minitolumi");
    std::ofstream(prefix / "lib/minitolumi/tolumi1.ax") << "x";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // A file created and removed again would leave the folder's modification time at now.
    const fs::file_time_type past = fs::last_write_time(writable) - std::chrono::hours(1);
    // Done after all the folders are built, since adding an entry to a folder would renew its
    // time.
    for (const fs::path& folder : {writable, prefix / "bin", locked})
        fs::last_write_time(folder, past);
    // The locked folder is not in the table because its answer depends on who runs the test.
    struct Row {
        fs::path folder;
        bool own;
    } rows[] = {
        {writable, true},
        {prefix / "bin", false}, // the installed layout, even where it can be written
        {dir / "missing", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsProgramsOwnFolder(row.folder.string()), row.own) << row.folder;
    if (::geteuid() != 0) { // root may write anywhere
        EXPECT_FALSE(IsProgramsOwnFolder(locked.string()));
    }
    for (const fs::path& folder : {writable, prefix / "bin", locked}) {
        // Emptiness shows a file left behind, and the time below shows one that was created and
        // deleted again.
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
        EXPECT_EQ(fs::last_write_time(folder), past) << folder;
    }
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST(Files, AWatchHandleSeesTheFileGrowAndFailsOnceClosed) {
    fs::path dir = TempDir("file-watch");
    std::string path = (dir / "out.wav").string();
    // OPEN_EXISTING never creates the file, so this fails until the stream below has made it.
    EXPECT_EQ(CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::ofstream writer(path, std::ios::binary);
    HANDLE watch = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, 0);
    ASSERT_NE(watch, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(watch, nullptr), 0u);
    // Without the flush the bytes could still sit in the stream's buffer, and the watch handle
    // would see a shorter file.
    writer << std::string(5000, 'x') << std::flush;
    int64_t size = 0;
    EXPECT_TRUE(GetFileSizeEx(watch, &size));
    EXPECT_EQ(size, 5000);
    // Set to a nonzero value so that the check proves the call writes the high half, which is 0
    // for 5000 bytes.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(watch, &high), 5000u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(CloseHandle(watch));
    // A closed handle is reported as an error by the size query and by a second close alike.
    EXPECT_EQ(GetFileSize(watch, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CloseHandle(watch));

    HANDLE fresh = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
    EXPECT_EQ(fresh, INVALID_HANDLE_VALUE) << "CREATE_NEW never overwrites";
    fs::remove_all(dir);
}

TEST(Files, AttributesAndDirectories) {
    fs::path dir = TempDir("file-attributes");
    std::string sub = (dir / "output").string();
    EXPECT_TRUE(CreateDirectory(sub, nullptr));
    // An existing folder counts as a failure, and the error code is how a caller tells this
    // harmless case from others.
    EXPECT_FALSE(CreateDirectory(sub, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(GetFileAttributes(sub) & FILE_ATTRIBUTE_DIRECTORY);
    std::ofstream((dir / "a.mpg").string()) << "x";
    DWORD file = GetFileAttributes((dir / "a.mpg").string());
    EXPECT_FALSE(file & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(file & FILE_ATTRIBUTE_ARCHIVE);
    // The failure value has every bit set, so a missing path is recognised by comparing the whole
    // value and not by testing one flag.
    EXPECT_EQ(GetFileAttributes((dir / "missing").string()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GetFileAttributes("/dev/null") & FILE_ATTRIBUTE_DEVICE);
    fs::remove_all(dir);
}

} // namespace
