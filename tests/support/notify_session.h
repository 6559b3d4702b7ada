#pragma once

// The desktop's notifications for the on-screen level's tests: a private session bus of
// the test's own (a configuration with no service folders, so that nothing is started
// on demand behind the test's back) and, on it and an X display, a real notification
// server: dunst with a configuration of the test's own, or xfce4-notifyd.  The bus is
// asked with dbus-send and dunst with dunstctl, as any client asks them; readiness is
// polled, never slept for.  Each process is ended by its id with its process group.
//
//   NotifySession n(dir, x.display());
//   ASSERT_TRUE(n.start()) << n.error();
//   ASSERT_TRUE(n.start_dunst()) << n.error();
//   run_process({..."tonewell", "--master", "up"}, n.process_options());

#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

inline constexpr const char* kNotifications = "org.freedesktop.Notifications";
inline constexpr const char* kXfceNotifyd = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd";

class NotifySession {
  public:
    NotifySession(const TempDir& dir, std::string display)
        : dir_(dir), display_(std::move(display)) {
        ::mkdir(dir_.file("notify").c_str(), 0700);
        ::mkdir(dir_.file("notify/run").c_str(), 0700);
        address_ = "unix:path=" + dir_.file("notify/bus");
        env_ = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                {"XDG_RUNTIME_DIR", dir_.file("notify/run")},
                {"XDG_CONFIG_HOME", dir_.file("notify/config")},
                {"DISPLAY", display_}};
    }
    ~NotifySession() {
        resume_server();
        server_.stop(std::chrono::milliseconds(2000));
        bus_.stop(std::chrono::milliseconds(2000));
    }
    NotifySession(const NotifySession&) = delete;
    NotifySession& operator=(const NotifySession&) = delete;

    // Empty when `program` and the bus's tools are installed, else a line for GTEST_SKIP.
    static std::string missing(const std::string& program) {
        std::string lacking;
        for (const std::string& p : {std::string("/usr/bin/dbus-daemon"),
                                     std::string("/usr/bin/dbus-send"), program})
            if (::access(p.c_str(), X_OK) != 0)
                lacking += (lacking.empty() ? "" : ", ") + p;
        return lacking.empty() ? lacking
                               : "not installed: " + lacking + " (scripts/deps installs them)";
    }

    const std::map<std::string, std::string>& env() const { return env_; }
    const std::string& error() const { return error_; }
    // Where the program keeps its last notification's id.
    std::string id_file() const { return dir_.file("notify/run/tonewell/notification"); }

    // A run of a program on this bus and display (on top of `o`).
    ProcessOptions process_options(ProcessOptions o = {}) const {
        for (const auto& [k, v] : env_)
            o.env[k] = v;
        o.unset_env.push_back("WAYLAND_DISPLAY");
        return o;
    }

    bool start() {
        const std::string config = dir_.file("notify/bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                 "busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                                 "<listen>"
                              << address_
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        bus_.start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                    "--print-address"},
                   options("dbus"));
        if (!eventually([&] { return ::access(dir_.file("notify/bus").c_str(), F_OK) == 0; },
                        std::chrono::seconds(15)))
            return fail("dbus-daemon did not start");
        return true;
    }

    // dunst with a configuration of the test's own: every notification shown, none
    // stacked by dunst's own guess, none timed out by idleness.
    bool start_dunst() {
        const std::string config = dir_.file("notify/dunstrc");
        std::ofstream(config) << "[global]\n"
                                 "    monitor = 0\n"
                                 "    follow = none\n"
                                 "    stack_duplicates = false\n"
                                 "    idle_threshold = 0\n"
                                 "    sticky_history = true\n"
                                 "    history_length = 50\n"
                                 "    show_indicators = no\n"
                                 "[urgency_low]\n"
                                 "    timeout = 60\n";
        server_.start({"/usr/bin/dunst", "-config", config}, options("dunst"));
        return wait_for_server("dunst");
    }

    bool start_xfce4_notifyd() {
        server_.start({kXfceNotifyd}, options("xfce4-notifyd"));
        return wait_for_server("xfce4-notifyd");
    }

    // The server stopped (SIGSTOP): it keeps its name and its connection and answers
    // nothing, as a hung one does; resumed by resume_server() or at the end.
    void stop_server() {
        if (server_.pid() > 0 && !stopped_) {
            ::kill(server_.pid(), SIGSTOP);
            stopped_ = true;
        }
    }
    void resume_server() {
        if (server_.pid() > 0 && stopped_)
            ::kill(server_.pid(), SIGCONT);
        stopped_ = false;
    }

    // dunstctl's answer to `args`, or empty when it failed.
    std::string dunstctl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/dunstctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = run_process(argv, process_options(quick()));
        return r.status == 0 ? r.out : std::string();
    }

    bool owned(const std::string& name) const {
        const ProcessResult r = run_process(
            {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
            process_options(quick()));
        return r.status == 0 && r.out.find("boolean true") != std::string::npos;
    }

    std::string logs() const {
        return read_text(dir_.file("notify/dbus.log")) + read_text(dir_.file("notify/server.log"));
    }

  private:
    static ProcessOptions quick() {
        ProcessOptions o;
        o.timeout_ms = 5000;
        return o;
    }
    bool wait_for_server(const std::string& what) {
        if (!eventually([&] { return owned(kNotifications); }, std::chrono::seconds(30)))
            return fail(what + " did not take " + kNotifications);
        return true;
    }
    ChildOptions options(const std::string& name) const {
        ChildOptions o;
        o.env = env_;
        o.unset_env = {"WAYLAND_DISPLAY"};
        o.stdout_path = dir_.file(name == "dbus" ? "notify/dbus.log" : "notify/server.log");
        o.stderr_path = o.stdout_path;
        return o;
    }
    bool fail(const std::string& what) {
        error_ = what + "\n" + logs();
        return false;
    }

    const TempDir& dir_;
    std::string display_;
    std::string address_;
    std::map<std::string, std::string> env_;
    Child bus_;
    Child server_;
    bool stopped_ = false;
    std::string error_;
};

} // namespace tonewell::test
