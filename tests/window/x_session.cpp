/*
 * Starts programs in the background for a test, one of them an X server on a display it picks
 * itself, and drives windows there through xdotool. An XSession starts its server as a Background
 * and learns the display number through a pipe; options then points programs at that display, and
 * the window queries run xdotool with them. Until a number has arrived the display stays empty, so
 * ok() must hold before anything else is used. Waiting is done by polling against a steady-clock
 * deadline, so changes to the wall clock do not matter.
 */
#include "tests/window/x_session.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Failures in the child show up only as exit statuses: 125 when a log or /dev/null cannot be
// opened, 127 when exec fails. If fork fails, pid_ stays -1, and wait_exit and the destructor
// return at once.
Background::Background(const std::vector<std::string>& argv, const ProcessOptions& options,
                       const std::string& log_dir, const std::string& log_name, int fd3)
    : err_path_(log_dir + "/" + log_name + ".err") {
    const std::string out_path = log_dir + "/" + log_name + ".out";
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            ::_exit(125);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (fd3 >= 0)
            ::dup2(fd3, 3);
        // Its own process group, so that a stop reaches whatever it starts.
        ::setpgid(0, 0);
        // Set first, unset second: a name in both lists ends up unset. execvp then searches the
        // PATH that results.
        for (const auto& [k, v] : options.env)
            ::setenv(k.c_str(), v.c_str(), 1);
        for (const auto& k : options.unset_env)
            ::unsetenv(k.c_str());
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

Background::~Background() {
    // A status means the child is already reaped and its pid may belong to another process, so
    // nothing is signalled. Otherwise both group and pid are signalled, since the child may not
    // have reached setpgid yet.
    if (pid_ <= 0 || status_)
        return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait_exit(5s)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
}

bool Background::running() {
    return !wait_exit(0ms);
}

// A child can be reaped only once, so the status is kept and later calls return it. Waitpid comes
// before the deadline check, so a zero timeout still looks once, as running() needs.
std::optional<int> Background::wait_exit(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit with 3 gives 3; a death by SIGTERM (15) gives 128 + 15 = 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::string Background::err() const {
    return read_file(err_path_);
}

XSession::XSession(const TempDir& dir, const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // -noreset: a server reset when its last client leaves could refuse the next one.
    const std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                           screen, "-nolisten",  "tcp", "-noreset"};
    server_ = std::make_unique<Background>(argv, ProcessOptions{}, dir.path(), "xvfb", fds[1]);
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // With the parent's write end closed, a server that dies early makes read return 0 and ends
    // the loop without the full 30 s. The 100 ms poll lets the deadline be checked while nothing
    // arrives.
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + 30s;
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
    // "7\n" becomes ":7".
    display_ = ":" + number.substr(0, number.find('\n'));
    std::sscanf(screen.c_str(), "%dx%d", &width_, &height_);
}

ProcessOptions XSession::options(std::map<std::string, std::string> env) const {
    ProcessOptions o;
    o.env = std::move(env);
    // Replaces any DISPLAY the caller passed in env.
    o.env["DISPLAY"] = display_;
    o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    return o;
}

ProcessResult XSession::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options());
}

std::optional<std::string> XSession::wait_for_window(const std::string& title,
                                                     std::chrono::milliseconds timeout) const {
    std::string id;
    eventually(
        [&] {
            // xdotool takes the name as a regular expression; the anchors keep longer titles from
            // matching.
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

std::optional<XSession::Geometry> XSession::geometry(const std::string& window) const {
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
        // For "WIDTH=492" eq is 5, so atoi reads from "492". Keys not named below are skipped.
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

// Calls done at least once, and repeatedly until it holds, so it must bear repetition. The
// deadline is checked only between calls, so a slow done can overrun it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace tonewell::test
