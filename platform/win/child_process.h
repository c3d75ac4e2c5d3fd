#pragma once

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Child processes of this program, each running one piece of the program's work (a file of a
// batch) and telling its parent how it goes: what CreateProcess and an anonymous pipe are to a
// Windows program, for the batch's workers.
//
// A child has kChildReportFd as the write end of a pipe to its parent, its standard error as
// another, and /dev/null as its standard input; nothing else of the parent's descriptors. It runs
// in a process group of its own (the terminal's Ctrl-C and Ctrl-Z reach the parent only, which
// passes them on once), and is sent SIGTERM when its parent dies.

inline constexpr int kChildReportFd = 3;

// How a child ended.
struct ChildExit {
    bool exited = false; // by exit(), with `code`; else by `signal`
    int code = 0;
    int signal = 0;

    bool EndedBy(int stopSignal) const;
    // "exit code 3", "ended by signal 9 (Killed)"
    std::string Text() const;
};

// The read end of a pipe a child writes lines into.
class LinePipe {
public:
    LinePipe() = default;
    explicit LinePipe(int fd) : fd_(fd) {}
    LinePipe(LinePipe&& other) noexcept;
    LinePipe& operator=(LinePipe&& other) noexcept;
    ~LinePipe();

    bool Open() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Reads what is there and hands each whole line to `onLine`, without its newline. Once the
    // writer has gone, what is left without a newline is handed on as a last line and the pipe
    // is closed.
    void Read(const std::function<void(std::string_view line)>& onLine);

private:
    void Close();

    int fd_ = -1;
    std::string pending_; // a line not yet ended
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;
    // Closes the pipes; the child is neither stopped nor waited for.
    ~ChildProcess() = default;

    // Forks a child that runs `body` and exits with its result: the child goes on as this
    // program, whose libraries are loaded and bound already. Only for a process with one thread
    // (a fork of a threaded process may run nothing but async-signal-safe calls). The stop
    // signals wait, blocked, until the child has their standard actions, so none that reaches it
    // early runs this process's handlers. False with errno set when it cannot start.
    bool Fork(const std::function<int()>& body);
    // Starts this program's own file again (/proc/self/exe) with `arguments` after its name and
    // `environment` as its whole environment ("NAME=value"): for a parent with threads (the
    // window's), whose child must begin afresh. Between the fork and the new program the child
    // runs only async-signal-safe calls. False with errno set when the program cannot start.
    bool Spawn(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);

    bool Started() const { return pid_ > 0; }
    pid_t Id() const { return pid_; }
    LinePipe& Report() { return report_; }
    LinePipe& Errors() { return errors_; }

    // Sends `signal` to the child, while it has not been waited for.
    void Signal(int signal) const;
    // Waits for the child to end (both pipes have closed, so it has, or is about to).
    ChildExit Wait();

private:
    // The parent's side once fork() answered `pid` (errno `error` when it failed): the child's
    // ends of the pipes closed, the parent's kept.
    bool Adopt(pid_t pid, int error, int report[2], int errors[2]);

    pid_t pid_ = -1;
    LinePipe report_;
    LinePipe errors_;
};

// Waits at most `milliseconds` until one of `fds` can be read (or has closed); `ready[i]` tells
// which. False when nothing came in time.
bool WaitForInput(std::span<const int> fds, int milliseconds, std::vector<bool>* ready);
