#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Points MINITOLUMI_REGISTRY at a file in a fresh temporary folder for the object's life.
class TempRegistry {
public:
    TempRegistry() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "minitolumi-reg-XXXXXX");
        folder_ = ::mkdtemp(tmpl.data());
        file_ = folder_ + "/registry";
        ::setenv("MINITOLUMI_REGISTRY", file_.c_str(), 1);
    }
    ~TempRegistry() {
        ::unsetenv("MINITOLUMI_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& File() const { return file_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string file_;
};
