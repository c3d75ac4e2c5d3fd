#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "minitolumi-pipe-XXXXXX");
        path_ = ::mkdtemp(tmpl.data());
        path_ += '/';
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With a trailing '/'.
    const std::string& Path() const { return path_; }
    // Creates the file (and its folders) under the folder; returns its full path.
    std::string Touch(const std::string& relative, const std::string& content = "x") const {
        std::filesystem::path p = path_ + relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
        return p.string();
    }

private:
    std::string path_;
};
