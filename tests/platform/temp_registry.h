#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

// Points MINITOLUMI_REGISTRY at a file in a fresh temporary folder for the object's life, and
// MINITOLUMI_SYSTEM_REGISTRY at a machine-wide file beside it (not created until written).
class TempRegistry {
public:
    TempRegistry() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "minitolumi-reg-XXXXXX");
        folder_ = ::mkdtemp(tmpl.data());
        file_ = folder_ + "/registry";
        machineFile_ = folder_ + "/machine/registry";
        if (const char* old = ::getenv("MINITOLUMI_SYSTEM_REGISTRY"))
            oldMachine_ = old;
        ::setenv("MINITOLUMI_REGISTRY", file_.c_str(), 1);
        ::setenv("MINITOLUMI_SYSTEM_REGISTRY", machineFile_.c_str(), 1);
    }
    ~TempRegistry() {
        ::unsetenv("MINITOLUMI_REGISTRY");
        if (oldMachine_)
            ::setenv("MINITOLUMI_SYSTEM_REGISTRY", oldMachine_->c_str(), 1);
        else
            ::unsetenv("MINITOLUMI_SYSTEM_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& File() const { return file_; }
    const std::string& MachineFile() const { return machineFile_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string file_;
    std::string machineFile_;
    std::optional<std::string> oldMachine_;
};
