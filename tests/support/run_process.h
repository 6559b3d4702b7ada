#pragma once

// Runs a program to its end and gives its exit status and output.  For tests that
// drive our executables the way a shell script would.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

struct ProcessResult {
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
    long max_rss_kb = 0; // the most memory the child held at once
};

struct ProcessOptions {
    std::map<std::string, std::string> env; // set on top of the test's environment
    std::vector<std::string> unset_env;
    std::string input;      // standard input
    int timeout_ms = 30000; // then the child is killed
    bool drop_root = false; // run as nobody when the test runs as root
    std::string cwd;        // working folder, else the test's
};

// The program's own lines among what a run wrote to stderr (a library or Qt may add
// lines of its own): each that starts "tonewell: ".
inline std::vector<std::string> tonewell_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("tonewell: "))
            lines.push_back(line);
    return lines;
}

inline std::string bin_path(const std::string& name) {
    const char* dir = std::getenv("TONEWELL_BIN_DIR");
#ifdef TONEWELL_DEFAULT_BIN_DIR
    if (!dir || !*dir)
        dir = TONEWELL_DEFAULT_BIN_DIR;
#endif
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

// The argv (or envp) form of `strings`, ended by a null pointer; as long-lived as they.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {}) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC))
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto& [k, v] : options.env)
            ::setenv(k.c_str(), v.c_str(), 1);
        for (const auto& k : options.unset_env)
            ::unsetenv(k.c_str());
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(125);
        if (options.drop_root && ::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(126);
        }
        std::vector<char*> args = c_strings(argv);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!options.input.empty()) {
        ssize_t ignored = ::write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(in[1]);

    ProcessResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    int waited_ms = 0;
    while (open_fds > 0) {
        int n = ::poll(fds, 2, 100);
        if (n == 0 && (waited_ms += 100) >= options.timeout_ms) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

// A file's whole text, or its first line.  A file that is gone, or goes while it is
// read (a /proc file of a descriptor or thread that just ended), reads as empty or as
// far as it got: neither throws.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
inline std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A folder of its own for one test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tonewell-test.XXXXXX";
        if (::mkdtemp(tmpl.data()))
            path_ = tmpl;
        // Readable to an unprivileged child as well.
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            int ignored = std::system(cmd.c_str());
            (void)ignored;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace tonewell::test
