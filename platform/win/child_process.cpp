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

// In the child, before it runs anything of the program: its place and its descriptors.
void BecomeChild(pid_t parent, int reportFd, int errorFd, const sigset_t& before) {
    for (int s : kStopSignals)
        StandardAction(s);
    StandardAction(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) // the parent died before the line above
        ::_exit(127);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::dup2(errorFd, STDERR_FILENO);
    if (reportFd == kChildReportFd)
        ::fcntl(kChildReportFd, F_SETFD, 0);
    else
        ::dup2(reportFd, kChildReportFd);
    // The other children's pipes and this one's other ends, as a new program would not have them.
    ::close_range(kChildReportFd + 1, ~0U, 0);
}

} // namespace

bool ChildExit::EndedBy(int stopSignal) const {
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

void LinePipe::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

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
            onLine(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
        }
        return;
    }
    Close();
    if (!pending_.empty())
        onLine(pending_);
    pending_.clear();
}

bool ChildProcess::Fork(const std::function<int()>& body) {
    int report[2], errors[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = error;
        return false;
    }
    const pid_t parent = ::getpid();
    std::fflush(nullptr); // nothing buffered here is written twice
    const sigset_t stops = ChildSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        BecomeChild(parent, report[1], errors[1], before);
        std::exit(body());
    }
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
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
    pid_ = -1;
    exit.exited = WIFEXITED(status);
    exit.code = exit.exited ? WEXITSTATUS(status) : 0;
    exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return exit;
}

bool WaitForInput(std::span<const int> fds, int milliseconds, std::vector<bool>* ready) {
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    ready->assign(fds.size(), false);
    if (::poll(polled.data(), polled.size(), milliseconds) <= 0)
        return false;
    for (size_t i = 0; i < polled.size(); ++i)
        (*ready)[i] = polled[i].revents != 0;
    return true;
}
