#pragma once

// An X server of a test's own (Xvfb on a display it picks itself with -displayfd, so parallel
// runs never collide), optionally with a window manager on it, for what only a real display
// shows. Ended with the object.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/spawn.h"
#include "tests/support/wait_for.h"

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { Stop(); }

    // Ends the window manager and the server, and waits for them (a display that goes away).
    void Stop() {
        for (pid_t* pid : {&manager_, &server_}) {
            if (*pid > 0) {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
            }
            *pid = 0;
        }
    }

    // True when `program` is on PATH.
    static bool Installed(const std::string& program) {
        const char* path = std::getenv("PATH");
        const std::string dirs = path ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= dirs.size();) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }

    // Starts the server with a screen of `geometry` ("640x480x24"); false when it does not
    // answer with its display within the deadline.
    bool Start(const std::string& geometry) {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        server_ =
            SpawnWith({"Xvfb", "-displayfd", fd, "-screen", "0", geometry, "-nolisten", "tcp"},
                      ThisEnvironment(), "", "/dev/null");
        ::close(fds[1]);
        if (server_ <= 0) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               number.find('\n') == std::string::npos) {
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char c[16];
            const ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return false;
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    // Starts openbox on the display and waits until it manages it.
    bool StartWindowManager() {
        std::vector<std::string> environment = {"DISPLAY=" + display_};
        for (const std::string& e : ThisEnvironment())
            if (e.rfind("DISPLAY=", 0) != 0)
                environment.push_back(e);
        manager_ = SpawnWith({"openbox"}, environment, "", "/dev/null");
        const std::string probe = "DISPLAY=" + display_ +
                                  " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "
                                  "'window id'";
        bool ended = false; // a manager that could not open the display ends at once
        const bool managed = manager_ > 0 && WaitFor([&] {
                                 ended = ::waitpid(manager_, nullptr, WNOHANG) == manager_;
                                 return ended || std::system(probe.c_str()) == 0;
                             });
        if (ended)
            manager_ = 0;
        return managed && !ended;
    }

    // Start, then StartWindowManager, on a new server each time up to three times: on a busy
    // machine a display number just given up by another test's server can be lost again to that
    // server's last cleanup, and the window manager then finds no display.
    bool StartManaged(const std::string& geometry) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Start(geometry) && StartWindowManager())
                return true;
            Stop();
        }
        return false;
    }

    const std::string& Display() const { return display_; }

private:
    pid_t server_ = 0;
    pid_t manager_ = 0;
    std::string display_;
};
