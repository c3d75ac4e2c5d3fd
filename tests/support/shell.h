#pragma once

// Runs a command line through /bin/sh and gives what it wrote to standard output.

#include <sys/wait.h>

#include <cstdio>
#include <string>

// `exitCode`, when given: the command's exit code, -1 when it did not start or ended by a signal.
inline std::string Shell(const std::string& command, int* exitCode = nullptr) {
    std::string out;
    int status = -1;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        status = ::pclose(p);
    }
    if (exitCode)
        *exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}
