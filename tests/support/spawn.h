#pragma once

// Starts a program for a test, with the environment and the standard streams the test chooses.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

// Starts `argv` (argv[0] looked up on PATH when it has no slash) with exactly `environment`.
// Standard input reads /dev/null; standard output and error go to the files named (created or
// emptied; "/dev/null" to drop them), or stay this process's when the name is empty. The child's
// pid, or -1 when it could not start.
inline pid_t SpawnWith(std::vector<std::string> argv, std::vector<std::string> environment,
                       const std::string& out, const std::string& err) {
    std::vector<char*> args, envs;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment)
        envs.push_back(e.data());
    envs.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// This process's environment, as SpawnWith takes it.
inline std::vector<std::string> ThisEnvironment() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    return environment;
}
