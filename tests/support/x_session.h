#pragma once

// Background processes and private X displays, for the window tests, the load tests
// and the benchmarks.  Everything started here is stopped and reaped by its
// destructor, also when a test fails half way: a Child kills its whole process group,
// an Xvfb its server.

#include "tests/support/run_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tonewell::test {

using Clock = std::chrono::steady_clock;

struct ChildOptions {
    std::map<std::string, std::string> env; // on top of this process's environment
    std::vector<std::string> unset_env;
    std::string stdin_path = "/dev/null";
    std::string stdout_path = "/dev/null";
    std::string stderr_path = "/dev/null";
    int fd3 = -1; // when given, handed to the program as its fd 3 (Xvfb -displayfd 3)
};

// A program running in the background, found on PATH when its name has no '/'.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const ChildOptions& o = {}) { start(argv, o); }
    ~Child() { stop(); }
    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), status_(other.status_),
          err_path_(std::move(other.err_path_)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
            status_ = other.status_;
            err_path_ = std::move(other.err_path_);
        }
        return *this;
    }

    bool start(const std::vector<std::string>& argv, const ChildOptions& o = {}) {
        stop();
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            bool dropped = o.env.count(key) > 0;
            for (const auto& u : o.unset_env)
                dropped = dropped || u == key;
            if (!dropped)
                env_text.push_back(entry);
        }
        for (const auto& [k, v] : o.env)
            env_text.push_back(k + "=" + v);
        std::vector<char*> envp = c_strings(env_text);
        std::vector<char*> args = c_strings(argv);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, o.stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, o.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, o.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (o.fd3 >= 0)
            posix_spawn_file_actions_adddup2(&fa, o.fd3, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that stop() also ends whatever it started.
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        pid_ = rc == 0 ? pid : -1;
        status_ = -1;
        err_path_ = o.stderr_path;
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }

    bool running() {
        if (pid_ <= 0)
            return false;
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == 0)
            return true;
        if (r == pid_)
            status_ = decode(st);
        pid_ = -1;
        return false;
    }

    // Exit status (128 + signal when killed), or nullopt when still running at the
    // deadline.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        // A pidfd wakes us the moment the child ends, which the benchmarks time.
        const int fd = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
        while (running()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                if (fd >= 0)
                    ::close(fd);
                return std::nullopt;
            }
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (fd >= 0)
            ::close(fd);
        return status_;
    }

    // The status of a child that has ended, else -1.
    int status() const { return status_; }

    // What it wrote to its stderr file so far.
    std::string err() const { return read_text(err_path_); }

    // SIGTERM to the group, SIGKILL after a grace period; gives the status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
        if (pid_ <= 0)
            return status_;
        const pid_t pid = pid_;
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        if (!wait_for(grace)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            status_ = decode(st);
            pid_ = -1;
        }
        ::kill(-pid, SIGKILL); // leftovers of the group
        return status_;
    }

  private:
    static int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }
    pid_t pid_ = -1;
    int status_ = -1;
    std::string err_path_ = "/dev/null";
};

// Runs a program to its end (bounded); gives its status, or -1 on timeout.
inline int run_to_end(const std::vector<std::string>& argv, const ChildOptions& o = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    Child c(argv, o);
    if (auto st = c.wait_for(timeout))
        return *st;
    c.stop();
    return -1;
}

// Whether the server resets when its last client leaves.  Tests want Never (a reset
// could refuse the next client); OnLastClient is what a display manager's server may do.
enum class XReset { Never, OnLastClient };

// A private X server; -displayfd picks a free display number.  Its output goes to
// `logs` (by default nowhere); with XAudit::Clients it says there which process
// connected and when it left (see holds_x_connection below).
enum class XAudit { None, Clients };

class Xvfb {
  public:
    explicit Xvfb(const std::string& screen = "1280x1024x24", ChildOptions logs = {},
                  XReset reset = XReset::Never, XAudit audit = XAudit::None) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        logs.fd3 = fds[1];
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",         "-screen",
                                         "0",    screen,       "-nolisten", "tcp"};
        if (reset == XReset::Never)
            argv.push_back("-noreset");
        if (audit == XAudit::Clients)
            argv.insert(argv.end(), {"-audit", "2"});
        server_.start(argv, logs);
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return;
        display_ = ":" + number.substr(0, number.find('\n'));
        std::sscanf(screen.c_str(), "%dx%d", &width_, &height_);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // The server's process, for a test that stops it (SIGSTOP: a server that takes
    // connections and answers nothing).  The destructor ends it stopped or not.
    pid_t pid() const { return server_.pid(); }
    int screen_width() const { return width_; }
    int screen_height() const { return height_; }

  private:
    Child server_;
    std::string display_;
    int width_ = 0, height_ = 0;
};

// Whether process `pid` holds a connection to the server whose audit log (XAudit::
// Clients) is `audit`: one the log says it opened and does not say it closed.  For a
// test that must not be a client itself before the program is one.
inline bool holds_x_connection(const std::string& audit, pid_t pid) {
    std::map<int, long> open; // client number, its process
    std::istringstream lines(audit);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(": client ");
        int client = 0;
        if (at == std::string::npos || std::sscanf(line.c_str() + at, ": client %d", &client) != 1)
            continue;
        if (line.find(" disconnected") != std::string::npos)
            open.erase(client);
        else if (const auto p = line.find(" pid="); p != std::string::npos)
            open[client] = std::atol(line.c_str() + p + 5);
    }
    for (const auto& [client, owner] : open)
        if (owner == pid)
            return true;
    return false;
}

// Polls `done` every `interval` until it holds or `timeout` passes; gives whether it
// held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The session bus of a program on a test's display that the test gives none: an address
// in `dir` at which no bus listens, so that a connection fails at once.  With no address
// at all, libdbus starts a bus for the X display (dbus-launch --autolaunch) by forking
// the program while its other threads run; in a sanitizer build a child forked while
// another thread held the sanitizer allocator's lock waits on that lock for good, and
// so does the program, whose first look at the bus (Qt's accessibility, as the form is
// built) waits for the child's answer before the window shows.
inline std::string no_session_bus(const TempDir& dir) {
    return "unix:path=" + dir.file("no-session-bus");
}

// A private X server for one test with real input through XTEST (xdotool); the server's
// output goes to `dir`.
class XSession {
  public:
    explicit XSession(const TempDir& dir, const std::string& screen = "1280x1024x24")
        : server_(screen, logs(dir.file("xvfb"))), bus_(no_session_bus(dir)) {}

    bool ok() const { return server_.ok(); }
    const std::string& display() const { return server_.display(); }
    int screen_width() const { return server_.screen_width(); }
    int screen_height() const { return server_.screen_height(); }

    // Options for a program run on this display: DISPLAY set, other displays unset, and
    // no session bus unless `env` names one.
    ProcessOptions options(std::map<std::string, std::string> env = {}) const {
        ProcessOptions o;
        o.env = std::move(env);
        o.env["DISPLAY"] = display();
        o.env.try_emplace("DBUS_SESSION_BUS_ADDRESS", bus_);
        o.unset_env = display_unset();
        return o;
    }

    // The same for a program left running on it, its output in `log`.out and `log`.err.
    ChildOptions background(const std::string& log,
                            std::map<std::string, std::string> env = {}) const {
        ChildOptions o = logs(log);
        o.env = std::move(env);
        o.env["DISPLAY"] = display();
        o.env.try_emplace("DBUS_SESSION_BUS_ADDRESS", bus_);
        o.unset_env = display_unset();
        return o;
    }

    // xdotool with these arguments; its output.
    ProcessResult xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, options());
    }

    // The first visible window whose title is exactly `title`, polled until `timeout`.
    std::optional<std::string> wait_for_window(const std::string& title,
                                               std::chrono::milliseconds timeout) const {
        std::string id;
        eventually(
            [&] {
                ProcessResult r = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
                if (r.status != 0 || r.out.empty())
                    return false;
                id = r.out.substr(0, r.out.find('\n'));
                return true;
            },
            timeout);
        if (id.empty())
            return std::nullopt;
        return id;
    }

    std::optional<Geometry> geometry(const std::string& window) const {
        ProcessResult r = xdotool({"getwindowgeometry", "--shell", window});
        if (r.status != 0)
            return std::nullopt;
        Geometry g;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                g.x = value;
            else if (key == "Y")
                g.y = value;
            else if (key == "WIDTH")
                g.width = value;
            else if (key == "HEIGHT")
                g.height = value;
        }
        return g;
    }

  private:
    static ChildOptions logs(const std::string& log) {
        ChildOptions o;
        o.stdout_path = log + ".out";
        o.stderr_path = log + ".err";
        return o;
    }
    static std::vector<std::string> display_unset() {
        return {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    }

    Xvfb server_;
    std::string bus_;
};

} // namespace tonewell::test
