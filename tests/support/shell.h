#pragma once

// What the tests that run programs share: a word quoted for sh, a file's whole text, what a
// command prints, and whether the program still runs on a folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// `s` as one word of a sh command line.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The whole of a file, or "" when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a sh command prints on its standard output, without the last line break.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// True while a process of this program runs on a file of `folder`: a batch or one of its workers
// (which show the batch's arguments, or their own file).
inline bool AProgramRunsOn(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line(std::istreambuf_iterator<char>(in), {});
        if (line.find("MiniTolumi") != std::string::npos &&
            line.find(folder.string()) != std::string::npos)
            return true;
    }
    return false;
}
