#pragma once

// A screen reader's view of the programs on one X display: a private session bus, and
// at-spi2-core's bus launcher on it, which starts the accessibility bus.  A Qt program
// run with env() puts its widgets on that bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON: as when
// a screen reader runs), and read() reads them through pyatspi as a screen reader does
// (tests/window/atspi_read.py), or hear() hears what it announces; menus(), press() and
// answer_file_dialog() read and work its menus and file dialogs the same way.  Readiness is polled,
// never slept for.  The destructor ends each process it started by its id, with its process group
// (the launcher's own bus daemon and the registry it starts); each is also started under `setpriv
// --pdeathsig KILL`, so that a test that dies takes them with it.
//
//   AtspiSession a11y(dir, x.display());
//   if (!AtspiSession::missing().empty()) GTEST_SKIP() << AtspiSession::missing();
//   ASSERT_TRUE(a11y.start()) << a11y.error();

#include "tests/support/x_session.h"

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TONEWELL_SOURCE_DIR
#define TONEWELL_SOURCE_DIR "."
#endif

namespace tonewell::test {

class AtspiSession {
  public:
    AtspiSession(const TempDir& dir, const std::string& display) : dir_(dir), display_(display) {
        ::mkdir(dir_.file("a11y").c_str(), 0700);
        env_ = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.file("a11y/bus")},
                {"XDG_RUNTIME_DIR", dir_.file("a11y")},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
        if (!display_.empty()) // none for a Wayland compositor's programs
            env_["DISPLAY"] = display_;
    }
    ~AtspiSession() {
        launcher_.stop(std::chrono::milliseconds(2000));
        bus_.stop(std::chrono::milliseconds(2000));
    }
    AtspiSession(const AtspiSession&) = delete;
    AtspiSession& operator=(const AtspiSession&) = delete;

    static std::string launcher() {
        for (const char* path :
             {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
            if (::access(path, X_OK) == 0)
                return path;
        return {};
    }
    static std::string python() { return "/usr/bin/python3"; }
    static std::string reader() { return TONEWELL_SOURCE_DIR "/tests/window/atspi_read.py"; }

    // Empty when everything is installed, else a line that says what is not (for
    // GTEST_SKIP).
    static std::string missing() {
        std::vector<std::string> lacking;
        if (!on_path("dbus-daemon") || !on_path("dbus-send"))
            lacking.push_back("dbus-daemon, dbus-send (dbus)");
        if (launcher().empty())
            lacking.push_back("at-spi-bus-launcher (at-spi2-core)");
        if (::access(python().c_str(), X_OK) != 0 ||
            run_process({python(), "-c", "import pyatspi"}).status != 0)
            lacking.push_back("pyatspi for /usr/bin/python3 (python3-pyatspi)");
        if (lacking.empty())
            return {};
        std::string line = "no screen reader's view here: ";
        for (std::size_t i = 0; i < lacking.size(); ++i)
            line += (i ? ", " : "") + lacking[i];
        return line + " not installed; scripts/deps installs them";
    }

    // What a program needs to be read here (on top of its own environment).
    const std::map<std::string, std::string>& env() const { return env_; }
    // What it must not take from the test's environment.
    static std::vector<std::string> unset_env() {
        return {"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "QT_ACCESSIBILITY", "WAYLAND_DISPLAY",
                "QT_QPA_PLATFORM"};
    }
    const std::string& error() const { return error_; }

    bool start() {
        bus_.start(
            tied({"dbus-daemon", "--session", "--address=" + env_.at("DBUS_SESSION_BUS_ADDRESS"),
                  "--nofork", "--nopidfile"}),
            options("dbus"));
        if (!eventually([&] { return exists(dir_.file("a11y/bus")); }, std::chrono::seconds(15)))
            return fail("dbus-daemon did not start");
        // Started by hand, and waited for, so that no program's call starts a second one.
        launcher_.start(tied({launcher(), "--launch-immediately"}), options("at-spi-bus-launcher"));
        if (!eventually([&] { return owned("org.a11y.Bus"); }, std::chrono::seconds(15)))
            return fail("at-spi-bus-launcher did not take its name");
        return true;
    }

    // The widgets of the program with process id `pid` as a screen reader reads them,
    // one line each (see atspi_read.py); empty while the program is not on the bus.
    std::vector<std::string> read(pid_t pid) const {
        ProcessOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.timeout_ms = 20000;
        const ProcessResult r = run_process({python(), reader(), std::to_string(pid)}, o);
        std::vector<std::string> lines;
        if (r.status != 0)
            return lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // What a screen reader hears from the program while `command` runs, until it hears
    // the control `name` take a description other than `was`: the lines of
    // atspi_read.py --hear.
    std::vector<std::string> hear(pid_t pid, const std::string& name, const std::string& was,
                                  const std::vector<std::string>& command) const {
        ProcessOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.timeout_ms = 90000;
        std::vector<std::string> argv = {python(), reader(), std::to_string(pid),
                                         "--hear", name,     was};
        argv.insert(argv.end(), command.begin(), command.end());
        const ProcessResult r = run_process(argv, o);
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The program's menu entries as paths from the bar ("File", "File/Load profile"), as
    // a screen reader reads them; empty while the program is not on the bus.
    std::vector<std::string> menus(pid_t pid) const {
        const ProcessResult r = reader_run({std::to_string(pid), "--menus"}, 20000);
        std::vector<std::string> lines;
        std::istringstream in(r.status == 0 ? r.out : "");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Chooses the menu entry at `path` ({"File", "Save parametrs"}) in the background: the
    // choice returns only once the entry's command has, after the dialogs it opens.
    Child press(pid_t pid, const std::vector<std::string>& path, const std::string& log) const {
        std::vector<std::string> argv = {python(), reader(), std::to_string(pid), "--press"};
        argv.insert(argv.end(), path.begin(), path.end());
        ChildOptions o = options("press");
        o.stdout_path = o.stderr_path = log;
        return Child(argv, o);
    }

    // Answers the file dialog titled `title`, once it is up: `name` into its name field,
    // then its button `button` pressed.  False when no such dialog came within `timeout`.
    bool answer_file_dialog(pid_t pid, const std::string& title, const std::string& name,
                            const std::string& button,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return eventually(
            [&] {
                return reader_run({std::to_string(pid), "--file-dialog", title, name, button},
                                  20000)
                           .status == 0;
            },
            timeout);
    }

    std::string logs() const {
        std::string out;
        for (const char* name : {"dbus", "at-spi-bus-launcher"}) {
            out += "--- " + std::string(name) + ":\n" +
                   read_text(dir_.file(std::string("a11y-") + name + ".log"));
        }
        return out;
    }

  private:
    ProcessResult reader_run(const std::vector<std::string>& args, int timeout_ms) const {
        ProcessOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.timeout_ms = timeout_ms;
        std::vector<std::string> argv = {python(), reader()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, o);
    }
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    static std::string which(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path && *path ? path : "/usr/bin:/bin");
        for (std::string d; std::getline(dirs, d, ':');)
            if (::access((d + "/" + program).c_str(), X_OK) == 0)
                return d + "/" + program;
        return {};
    }
    static bool on_path(const std::string& program) { return !which(program).empty(); }
    static std::vector<std::string> tied(std::vector<std::string> argv) {
        if (on_path("setpriv"))
            argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
        return argv;
    }

    bool owned(const std::string& name) const {
        ProcessOptions o;
        o.env = env_;
        o.timeout_ms = 5000;
        const ProcessResult r = run_process({which("dbus-send"), "--session", "--print-reply",
                                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                            o);
        return r.status == 0 && r.out.find("boolean true") != std::string::npos;
    }

    ChildOptions options(const std::string& name) const {
        ChildOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.stdout_path = dir_.file("a11y-" + name + ".log");
        o.stderr_path = dir_.file("a11y-" + name + ".log");
        return o;
    }

    bool fail(const std::string& what) {
        error_ = what + "\n" + logs();
        return false;
    }

    const TempDir& dir_;
    std::string display_;
    std::map<std::string, std::string> env_;
    std::string error_;
    Child bus_, launcher_;
};

} // namespace tonewell::test
