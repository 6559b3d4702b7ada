/*
 * Runs programs through posix_spawn, polls them with waitpid until they are reaped, and speaks XCB
 * to a display to find their windows and close them. The usual order is an Xvfb first, whose
 * display string goes to an XWatch and into the DISPLAY entry of a ChildOptions, and the Child
 * last. The XWatch must be connected before the program starts, because it hears of windows mapped
 * after it subscribed and does not look for older ones. Nothing here takes a lock, so a Child or
 * an XWatch belongs to one thread at a time.
 */
#pragma once

// Background processes and private X displays for the load tests and the benchmarks.
// Everything started here is stopped and reaped by its destructor, also when a test
// fails half way: a Child kills its whole process group, an Xvfb its server.

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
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
    // A name listed both here and in env is still set, since env is added after the inherited
    // entries were filtered.
    std::vector<std::string> unset_env;
    std::string stdin_path = "/dev/null";
    std::string stdout_path = "/dev/null";
    std::string stderr_path = "/dev/null";
};

// Owns one process. A positive pid_ means it has not been reaped yet; status_ stays -1 until a
// wait has collected the result.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const ChildOptions& o = {}) { start(argv, o); }
    ~Child() { stop(); }
    // The source gives up its pid, or its destructor would kill the process that now belongs to
    // the new object.
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
            status_ = other.status_;
        }
        return *this;
    }

    bool start(const std::vector<std::string>& argv, const ChildOptions& o = {}) {
        // A Child holds one process at a time, so a restart first ends the previous one and may
        // block for its grace period.
        stop();
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            // Inherited entries that env replaces are left out, as two entries of one name would
            // leave it to the program which it reads. With DISPLAY=:0 outside and :5 in env, the
            // child gets just DISPLAY=:5.
            bool dropped = o.env.count(key) > 0;
            for (const auto& u : o.unset_env)
                dropped = dropped || u == key;
            if (!dropped)
                env_text.push_back(entry);
        }
        for (const auto& [k, v] : o.env)
            env_text.push_back(k + "=" + v);
        // These arrays point into env_text and argv, so env_text must be complete by now: another
        // push_back could move its strings.
        std::vector<char*> envp, args;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, o.stdin_path.c_str(), O_RDONLY, 0);
        // Opened for appending, so runs that share a path add up in one file; the soak test reads
        // the errors of all its applies that way.
        posix_spawn_file_actions_addopen(&fa, 1, o.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, o.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that stop() also ends whatever it started.
        posix_spawnattr_setpgroup(&attr, 0);
        // A blocked signal stays blocked across exec; with an empty mask the SIGTERM from stop()
        // is not held back by what the caller had blocked.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        // No PATH search is made, so argv[0] must be a path, and argv must not be empty. The error
        // comes back as the return value, not in errno.
        const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        pid_ = rc == 0 ? pid : -1;
        status_ = -1;
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }

    // Not a plain query: when the child has ended, this call reaps it, stores its status and
    // forgets the pid.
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
        // The child is checked before the clock, so one that has ended is reported even when the
        // deadline has passed; a timeout of 0 is a single check.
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
                // Without a pidfd, for instance on a kernel that lacks the call, short sleeps take
                // its place and the end is seen up to about 2 ms late.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (fd >= 0)
            ::close(fd);
        // A child that never started gives -1 here at once, which callers can tell from the
        // nullopt of a timeout.
        return status_;
    }

    // The status of a child that has ended, else -1.
    int status() const { return status_; }

    // SIGTERM to the group, SIGKILL after a grace period; gives the status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
        if (pid_ <= 0)
            return status_;
        // Kept aside because wait_for() sets pid_ to -1 once it has reaped the child, while the
        // signals below still need the number. A negative pid addresses the group.
        const pid_t pid = pid_;
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        if (!wait_for(grace)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int st = 0;
            // SIGKILL cannot be caught, so this wait may block; it is repeated when a signal
            // interrupts it.
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            status_ = decode(st);
            pid_ = -1;
        }
        ::kill(-pid, SIGKILL); // leftovers of the group
        return status_;
    }

  private:
    // Exit code 3 gives 3, SIGTERM (15) gives 143 and SIGKILL (9) gives 137.
    static int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end (bounded); gives its status, or -1 on timeout.
inline int run_to_end(const std::vector<std::string>& argv, const ChildOptions& o = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    Child c(argv, o);
    if (auto st = c.wait_for(timeout))
        return *st;
    // The status after a forced stop is dropped, so a timeout reads as -1 and not as 143 or 137. A
    // failed start gives -1 too.
    c.stop();
    return -1;
}

// A private X server; -displayfd picks a free display number.
class Xvfb {
  public:
    // Blocks until the server has reported its display number, at most about 20 s; callers must
    // then ask ok().
    explicit Xvfb(const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::setpgid(0, 0);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        pid_ = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = Clock::now() + std::chrono::seconds(20);
        // Waits in slices of 200 ms so that the deadline is looked at even when the server stays
        // silent.
        while (Clock::now() < end && ::poll(&p, 1, 200) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            char c;
            const ssize_t n = ::read(fds[0], &c, 1);
            // The bytes "9", "9", newline become ":99". If Xvfb cannot be run, the child exits,
            // the pipe's last write end closes and read() gives 0, so display_ stays empty.
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            // Gives the server up to 200 times 10 ms, about 2 s, to end on SIGTERM.
            for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Watches a display's top-level windows: which gets mapped, where it is, and asks it
// to close the way a window manager would.
class XWatch {
  public:
    explicit XWatch(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        // xcb_connect() returns an object even on failure, so the error must be asked for, and the
        // destructor disconnects in that case too.
        if (xcb_connection_has_error(conn_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        // Selected on the root window, this mask reports the mapping of its direct children, which
        // are the top-level windows.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        ok_ = true;
    }
    ~XWatch() {
        if (conn_)
            xcb_disconnect(conn_);
    }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool ok() const { return ok_; }

    // The next top-level window mapped (override-redirect ones aside) and when that was
    // seen, or 0 at the deadline.
    xcb_window_t wait_mapped(std::chrono::milliseconds timeout, Clock::time_point* when = nullptr) {
        const auto end = Clock::now() + timeout;
        while (ok_) {
            // Other events are read and freed on the way. Later ones stay queued when a window is
            // returned, so repeated calls give the windows one after another, as
            // PanelWorld::open() needs to skip those of other processes.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const auto now = Clock::now();
                xcb_window_t mapped = 0;
                // The top bit marks events sent by another client with SendEvent; it is masked off
                // to compare the bare type.
                if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (!m->override_redirect && m->event == root_)
                        mapped = m->window;
                }
                std::free(ev);
                if (mapped) {
                    if (when)
                        *when = now;
                    return mapped;
                }
            }
            if (xcb_connection_has_error(conn_))
                return 0;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return 0;
            // Sleeps on the socket only after the queue was found empty, since waiting for a reply
            // in another method may already have moved events from the socket into it.
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
        return 0;
    }

    Geometry geometry(xcb_window_t w) {
        Geometry g;
        auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        // The position in the geometry reply is relative to the parent, which may be a window
        // manager's frame, so the window's corner is translated to root coordinates. If the window
        // is gone, the replies are null and zeros remain.
        auto* tr = xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
        if (geo) {
            g.width = geo->width;
            g.height = geo->height;
        }
        if (tr) {
            g.x = tr->dst_x;
            g.y = tr->dst_y;
        }
        std::free(geo);
        std::free(tr);
        return g;
    }

    // Gives the raw bytes, at most 1024 units of 4, or 4096; empty when the property is missing. A
    // 32-bit value such as _NET_WM_PID arrives as four bytes to be copied out.
    std::string property(xcb_window_t w, const char* name) {
        const xcb_atom_t atom = intern(name);
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        std::string out;
        if (r) {
            out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
            std::free(r);
        }
        return out;
    }

    // WM_CLASS "instance\0class\0" as "instance class".
    std::string wm_class(xcb_window_t w) {
        std::string c = property(w, "WM_CLASS");
        // Trailing NULs go first, or the loop below would turn the last one into a space at the
        // end.
        while (!c.empty() && c.back() == '\0')
            c.pop_back();
        for (char& ch : c)
            if (ch == '\0')
                ch = ' ';
        return c;
    }

    // WM_DELETE_WINDOW, as the close button of a window manager sends it.
    void request_close(xcb_window_t w) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = intern("WM_PROTOCOLS");
        ev.data.data32[0] = intern("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the message to the client that created the
        // window.
        xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // Requests are buffered, so without the flush the message could stay here while the caller
        // waits for the program to end.
        xcb_flush(conn_);
    }

  private:
    // Creates the atom if the server does not know it yet; gives 0 when no reply comes.
    xcb_atom_t intern(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

} // namespace tonewell::test
