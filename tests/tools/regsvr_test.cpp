/*
 * Runs the built regsvr program through the shell and checks its exit code, what it prints and
 * what it leaves in the registry. Each test creates a TempRegistry before anything else, then
 * calls Regsvr, which hands back the exit code and both output streams. The registry lookups run
 * in the test process after the child has ended, so they see only what the child wrote to the
 * registry files.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/com/guid.h"
#include "platform/com/registry.h"
#include "tests/platform/temp_registry.h"
#include "tests/support/shell.h"

namespace {

struct Result {
    int exitCode;
    std::string out, err;
};

// Runs regsvr with `args` (and `env` before it), capturing stdout and stderr.
Result Regsvr(const std::string& args, const std::string& env = "") {
    const std::string bin = std::getenv("MINITOLUMI_BIN") ? std::getenv("MINITOLUMI_BIN") : "bin";
    // The pid keeps test processes running side by side from sharing this file; within one process
    // the calls follow each other and each removes its own.
    const std::string errFile =
        (std::filesystem::temp_directory_path() / ("regsvr-err-" + std::to_string(::getpid())))
            .string();
    // `args` and `env` are pasted in as shell text, so callers quote their own paths; `env` comes
    // first so that the shell takes NAME='value' as a setting for this command alone.
    const std::string command = env + " '" + bin + "/regsvr' " + args + " 2>'" + errFile + "'";
    Result r{-1, {}, {}};
    // Shell returns only after pclose has waited for the command, so the error file is complete
    // when it is read below.
    r.out = Shell(command, &r.exitCode);
    std::ifstream err(errFile);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errFile);
    return r;
}

// Returned without quotes because one test compares it with the path stored in the registry;
// callers add quotes for the shell.
std::string Module() {
    return std::string(std::getenv("MINITOLUMI_BIN") ? std::getenv("MINITOLUMI_BIN") : "bin") +
           "/tolumi1.ax";
}

const std::string kClassKey = "CLSID\\{E12F5960-6693-11D5-89B7-CFC0F19DD61C}";

TEST(Regsvr, RegistersAndUnregistersAndPrintsTheResult) {
    TempRegistry reg;
    Result r = Regsvr("'" + Module() + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "DllRegisterServer: 0x00000000\n");
    EXPECT_TRUE(registry::KeyExists(kClassKey + "\\InprocServer32"));

    r = Regsvr("-u '" + Module() + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "DllUnregisterServer: 0x00000000\n");
    EXPECT_FALSE(registry::KeyExists(kClassKey));
}

TEST(Regsvr, FailsWithANonZeroExit) {
    TempRegistry reg;
    // Serves two rows: as a file that dlopen refuses, and as a regular file standing where a
    // folder is needed.
    const std::string notAModule = reg.Folder() + "/text.ax";
    std::ofstream(notAModule) << "not a module";
    const std::string bin = std::getenv("MINITOLUMI_BIN") ? std::getenv("MINITOLUMI_BIN") : "bin";
    struct Row {
        const char* what;
        std::string args;
        std::string env;
        // A prefix of stdout; an empty one matches anything, so those rows leave stdout unchecked.
        std::string out;
        std::string err; // what stderr holds
    } rows[] = {
        {"no module named", "", "", "", "usage: regsvr"},
        {"a missing file", "'" + reg.Folder() + "/missing.ax'", "", "", "cannot load"},
        {"not a module", "'" + notAModule + "'", "", "", "cannot load"},
        {"a library without the export", "'" + bin + "/libtolumi_com.so'", "", "",
         "has no DllRegisterServer"},
        // The registry file's folder is a regular file: the write fails and says why.
        {"the module's registration fails", "'" + Module() + "'",
         "MINITOLUMI_REGISTRY='" + notAModule + "/registry'", "DllRegisterServer: 0x",
         "regsvr: lock " + notAModule + "/registry.lock: Not a directory"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        Result r = Regsvr(row.args, row.env);
        // Bad usage exits with 2 and the other failures with 1, so only non-zero is asked for.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.out.substr(0, row.out.size()), row.out);
        // The prefix "DllRegisterServer: 0x" would also match the success line, so that line is
        // ruled out separately.
        if (!row.out.empty()) {
            EXPECT_NE(r.out, "DllRegisterServer: 0x00000000\n");
        }
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

// --system registers in the machine's registry, which every user's lookups then see; the user's
// file is not touched. Unregistering there leaves no entry behind.
TEST(Regsvr, SystemRegistersForEveryUser) {
    TempRegistry reg;
    const std::string env = "MINITOLUMI_SYSTEM_REGISTRY='" + reg.MachineFile() + "'";
    Result r = Regsvr("--system '" + Module() + "'", env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "DllRegisterServer: 0x00000000\n");
    EXPECT_FALSE(std::filesystem::exists(reg.File()));
    EXPECT_EQ(registry::GetValue(kClassKey + "\\InprocServer32", ""), Module());
    EXPECT_FALSE(
        registry::EnumSubkeys("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance").empty());

    r = Regsvr("--system -u '" + Module() + "'", env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(registry::KeyExists(kClassKey));
    // Searching the raw text also catches a leftover outside kClassKey that names the class.
    std::ifstream in(reg.MachineFile());
    const std::string left((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(left.find("E12F5960"), std::string::npos) << left;
}

} // namespace
