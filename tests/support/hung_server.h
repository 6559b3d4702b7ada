#pragma once

// A sound server that hangs: a unix socket named as PipeWire's (`pipewire-0`) in a
// runtime folder of the test's own, served by a child process that takes every
// connection and never answers.  The `pipewire` ALSA control device's open then waits
// for good, as on a server stopped with SIGSTOP.  die() kills the child, which closes
// every connection as a server that died does: the opens waiting on it return.  The
// child is a process of its own, so that the test's own threads and descriptors are
// the client's alone; it dies with the test too (PR_SET_PDEATHSIG).  connections() says
// how many connections it has taken: a client that gave up on an open (its deadline
// passed) may still be setting up its threads and sockets, which PipeWire's client has
// all made once it connected, so a count of what stuck calls hold waits for their
// connections.
//
//   HungServer server(dir.file("run"));
//   ASSERT_TRUE(server.error().empty()) << server.error();
//   server.use_here(); // XDG_RUNTIME_DIR, before the first PipeWire client
//   (two opens that hang, then: wait until server.connections() == 2, and count)
//
// serve_socket() is its server for any socket, also one that closes each connection
// or answers only a Wayland client's first request (a compositor that broke).
//
// ProcessCounts::now() gives what /proc says this process has: threads, descriptors.

#include "tests/support/run_process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

// What a socket served by a child process does with each connection it takes: keeps it
// and never answers (Silent), closes it at once (Closes), or answers its first request
// as a Wayland compositor answers a wl_display.sync (the callback's done) and nothing
// after (AnswersOnce), or answers every sync of a connection that begins with one and
// closes one that begins with anything else (AnswersSyncsOnly: a Wayland client's look
// passes, and a toolkit's start, which asks for the registry first, finds the
// connection broken).
enum class Serving { Silent, Closes, AnswersOnce, AnswersSyncsOnly };

// Listens on `path` and serves it as `serving` says from a child process, which dies
// with the test (PR_SET_PDEATHSIG); the child's pid, or -1 and why in `error`.  The
// child writes one byte to `taken` (when not -1) for each connection it takes.
inline pid_t serve_socket(const std::string& path, Serving serving, std::string& error,
                          int taken = -1) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": too long for a socket";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here: the parent may have had other threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr); // kept open, never read
            const char one = 1;
            if (c >= 0 && taken >= 0)
                while (::write(taken, &one, 1) < 0 && errno == EINTR) {
                }
            if (c < 0 || serving == Serving::Silent)
                continue;
            if (serving == Serving::Closes) {
                ::close(c);
                continue;
            }
            uint32_t request[3]; // object, size << 16 | opcode, the new callback's id
            for (bool first = true;
                 ::recv(c, request, sizeof request, MSG_WAITALL) == sizeof request; first = false) {
                const bool sync = request[0] == 1 && (request[1] & 0xffff) == 0;
                if (serving == Serving::AnswersSyncsOnly && first && !sync) {
                    ::close(c);
                    break;
                }
                if (sync) {
                    const uint32_t done[] = {request[2], (12u << 16) | 0u, 1};
                    ::send(c, done, sizeof done, MSG_NOSIGNAL);
                }
                if (serving == Serving::AnswersOnce)
                    break;
            }
        }
    }
    ::close(listener);
    if (pid < 0)
        error = std::string("fork: ") + std::strerror(errno);
    return pid;
}

class HungServer {
  public:
    explicit HungServer(std::string runtime_dir) : dir_(std::move(runtime_dir)) {
        ::mkdir(dir_.c_str(), 0700);
        path_ = dir_ + "/pipewire-0";
        int taken[2] = {-1, -1}; // one byte a connection, child to parent
        if (::pipe2(taken, O_CLOEXEC | O_NONBLOCK) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        taken_ = taken[0];
        pid_ = serve_socket(path_, Serving::Silent, error_, taken[1]);
        ::close(taken[1]);
    }
    ~HungServer() {
        die();
        ::unlink(path_.c_str());
        if (taken_ >= 0)
            ::close(taken_);
    }
    HungServer(const HungServer&) = delete;
    HungServer& operator=(const HungServer&) = delete;

    // Empty when the server is listening.
    const std::string& error() const { return error_; }
    const std::string& runtime_dir() const { return dir_; }

    // The connections it has taken so far (none are ever let go before die()).
    int connections() {
        char got[64];
        ssize_t n = 0;
        while (taken_ >= 0 && (n = ::read(taken_, got, sizeof got)) > 0)
            connections_ += static_cast<int>(n);
        return connections_;
    }

    // This process's PipeWire clients find it (before the first of them connects).
    void use_here() const {
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
        ::unsetenv("PIPEWIRE_REMOTE");
    }

    // Kills the server: its connections close, and new ones are refused.
    void die() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    std::string dir_;
    std::string path_;
    std::string error_;
    pid_t pid_ = -1;
    int taken_ = -1; // the pipe's read end
    int connections_ = 0;
};

// What /proc says this process has: its threads and its open descriptors (the one
// that reads the folder among them, on every count alike).  Qt's thread pool, which
// grows and shrinks with the machine's load, is left out: its threads (named "Thread
// (pooled)") and the eventfd of each one's event dispatcher.
struct ProcessCounts {
    int threads = 0;
    int fds = 0;

    static ProcessCounts now() {
        int pooled = 0;
        for (const std::string& t : names("task"))
            pooled += first_line("/proc/self/task/" + t + "/comm") == "Thread (pooled)";
        return {entries("task") - pooled, entries("fd") - pooled};
    }
    // Neither more than `bound`'s.
    bool within(const ProcessCounts& bound) const {
        return threads <= bound.threads && fds <= bound.fds;
    }
    std::string text() const {
        return std::to_string(threads) + " threads, " + std::to_string(fds) + " descriptors";
    }
    // The threads by name (and what each waits in) and the descriptors by what they stand
    // for, as now: for a failure's message.
    static std::string listing() {
        std::string out = "threads:";
        for (const std::string& t : names("task"))
            out += " " + first_line("/proc/self/task/" + t + "/comm") + "(" +
                   first_line("/proc/self/task/" + t + "/wchan") + ")";
        out += "; descriptors:";
        for (const std::string& fd : names("fd")) {
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + fd;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            out +=
                " " + fd + "=" + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
        }
        return out;
    }

  private:
    static std::vector<std::string> names(const char* folder) {
        std::vector<std::string> out;
        if (DIR* d = ::opendir((std::string("/proc/self/") + folder).c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    out.emplace_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    static int entries(const char* folder) {
        DIR* d = ::opendir((std::string("/proc/self/") + folder).c_str());
        if (!d)
            return -1;
        int n = 0;
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
        return n;
    }
};

} // namespace tonewell::test
