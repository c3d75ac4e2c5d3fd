/*
 * Starts child processes, either as a fork that runs a function or as a fresh run of this same
 * executable, and follows them to their end. Both ways make a report pipe and an error pipe, block
 * the stop signals around the fork, set the child up in BecomeChild and end in Adopt, which gives
 * the parent's pipe ends to two LinePipes. The parent can then poll with WaitForInput, take whole
 * lines with LinePipe::Read, and collect the exit with Wait. Failures to start return false with
 * errno set.
 */
#include "platform/win/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win/stop_signals.h"

namespace {

// The signals a child must not take with its parent's handlers: the stop signals and Ctrl-Z.
sigset_t ChildSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals)
        sigaddset(&set, s);
    sigaddset(&set, SIGTSTP);
    return set;
}

void StandardAction(int signal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
}

// In the child, before it runs anything of the program: its place and its descriptors. Only
// async-signal-safe calls, so that it serves a fork of a threaded parent too.
void BecomeChild(pid_t parent, int reportFd, int errorFd, const sigset_t& before,
                 bool keepDescriptors) {
    // The standard actions come back before the mask is lifted below. In the other order a signal
    // already waiting would run the parent's handler inside the child.
    for (int s : kStopSignals)
        StandardAction(s);
    StandardAction(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) // the parent died before the line above
        ::_exit(127);
    // Standard input reads as empty, so the child cannot take input meant for the parent.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::dup2(errorFd, STDERR_FILENO);
    // dup2 onto the same number does nothing and would leave the close-on-exec flag from pipe2
    // set, so here the flag is cleared by hand.
    if (reportFd == kChildReportFd)
        ::fcntl(kChildReportFd, F_SETFD, 0);
    else
        ::dup2(reportFd, kChildReportFd);
    // The other children's pipes and this one's other ends, as a new program would not have them;
    // a child that starts a new program keeps them until then (its exec error pipe among them).
    ::close_range(kChildReportFd + 1, ~0U, keepDescriptors ? CLOSE_RANGE_CLOEXEC : 0);
}

// The two pipes of a child: its report pipe and its standard error. False with errno set.
bool MakePipes(int report[2], int errors[2]) {
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errors, O_CLOEXEC) == 0)
        return true;
    // close may overwrite errno, so the reason pipe2 failed is kept across it.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = error;
    return false;
}

void ClosePipes(int report[2], int errors[2]) {
    for (int fd : {report[0], report[1], errors[0], errors[1]})
        ::close(fd);
}

} // namespace

bool ChildExit::EndedBy(int stopSignal) const {
    // A child may die of the signal or catch it and exit with the shell's code for it: for SIGTERM
    // (15) that is 128 + 15 = 143. A stopSignal of 0 means none was sent and matches nothing.
    return stopSignal != 0 &&
           ((!exited && signal == stopSignal) || (exited && code == 128 + stopSignal));
}

std::string ChildExit::Text() const {
    if (exited)
        return "exit code " + std::to_string(code);
    const char* name = ::strsignal(signal);
    return "ended by signal " + std::to_string(signal) +
           (name ? std::string(" (") + name + ")" : "");
}

LinePipe::LinePipe(LinePipe&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

LinePipe& LinePipe::operator=(LinePipe&& other) noexcept {
    // Without this test a self-move would close the pipe's own descriptor.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

LinePipe::~LinePipe() {
    Close();
}

// Leaves pending_ alone, as Read still hands out the unfinished last line after closing. Calling
// it twice does no harm.
void LinePipe::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Does one read per call, so after a poll that found input it does not block waiting for more.
// Text after the last newline is kept: "ab\ncd" delivers "ab", and "cd" waits for the rest of its
// line.
void LinePipe::Read(const std::function<void(std::string_view line)>& onLine) {
    if (fd_ < 0)
        return;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n > 0) {
        pending_.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            // The view points into pending_, which is erased next, so onLine must copy what it
            // wants to keep.
            onLine(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
        }
        return;
    }
    // End of file, or an error other than the two above: a last line without a newline is still
    // delivered.
    Close();
    if (!pending_.empty())
        onLine(pending_);
    pending_.clear();
}

bool ChildProcess::Fork(const std::function<int()>& body) {
    int report[2], errors[2];
    if (!MakePipes(report, errors))
        return false;
    const pid_t parent = ::getpid();
    std::fflush(nullptr); // nothing buffered here is written twice
    // Blocked across the fork so that no stop signal reaches the child while it still has the
    // parent's handlers. BecomeChild and the parent each restore the mask saved in `before`.
    const sigset_t stops = ChildSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        BecomeChild(parent, report[1], errors[1], before, /*keepDescriptors=*/false);
        std::exit(body());
    }
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return Adopt(pid, error, report, errors);
}

bool ChildProcess::Spawn(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<char*> argv, envp;
    std::string name = "MiniTolumi";
    // The pointers lead into `name` and the caller's strings, which stay alive until the exec. The
    // environment given replaces the parent's entirely.
    argv.push_back(name.data());
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int report[2], errors[2], started[2];
    if (!MakePipes(report, errors))
        return false;
    if (::pipe2(started, O_CLOEXEC) != 0) {
        const int error = errno;
        ClosePipes(report, errors);
        errno = error;
        return false;
    }
    const pid_t parent = ::getpid();
    const sigset_t stops = ChildSignals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        BecomeChild(parent, report[1], errors[1], before, /*keepDescriptors=*/true);
        ::execve("/proc/self/exe", argv.data(), envp.data());
        // The pipe closes on a successful exec; otherwise it carries the reason.
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(started[1], &error, sizeof error);
        ::_exit(127);
    }
    int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(started[1]);
    if (pid > 0) {
        int execError = 0;
        ssize_t n;
        // Waits for the exec: success closes the child's end and reads 0 bytes, failure delivers
        // the errno. The parent's own write end had to be closed first, or the read would never
        // see the end.
        while ((n = ::read(started[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
        }
        if (n == sizeof execError) {
            int status = 0;
            // The child that failed to exec is reaped here, so it does not stay behind as a
            // zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(started[0]);
            ClosePipes(report, errors);
            errno = execError;
            return false;
        }
    }
    ::close(started[0]);
    return Adopt(pid, error, report, errors);
}

// Takes over all four pipe ends. The parent's copies of the write ends are closed first, since
// reads would not reach end of file while they are open. `error` is the errno of the fork, saved
// before other calls could change it.
bool ChildProcess::Adopt(pid_t pid, int error, int report[2], int errors[2]) {
    ::close(report[1]);
    ::close(errors[1]);
    if (pid < 0) {
        ::close(report[0]);
        ::close(errors[0]);
        errno = error;
        return false;
    }
    pid_ = pid;
    report_ = LinePipe(report[0]);
    errors_ = LinePipe(errors[0]);
    return true;
}

void ChildProcess::Signal(int signal) const {
    // kill with 0 or -1 would reach a whole group or every process it may signal, so nothing is
    // sent without a child.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

ChildExit ChildProcess::Wait() {
    ChildExit exit;
    if (pid_ <= 0)
        return exit;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the id can be given to another process. Forgetting it keeps Signal from hitting
    // that one and makes a second Wait return an empty result.
    pid_ = -1;
    exit.exited = WIFEXITED(status);
    exit.code = exit.exited ? WEXITSTATUS(status) : 0;
    exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return exit;
}

// `ready` gets one entry per descriptor, in the same order. A timeout or a failed poll, an
// interrupted one included, returns false with all entries false.
bool WaitForInput(std::span<const int> fds, int milliseconds, std::vector<bool>* ready) {
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    ready->assign(fds.size(), false);
    if (::poll(polled.data(), polled.size(), milliseconds) <= 0)
        return false;
    // Any event counts, not just POLLIN: a hang-up must be read too, so that LinePipe sees the end
    // and closes.
    for (size_t i = 0; i < polled.size(); ++i)
        (*ready)[i] = polled[i].revents != 0;
    return true;
}
