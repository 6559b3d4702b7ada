#pragma once

// Real tray hosts for the tray icon's tests, each a process of its own that ends with
// the test: `trayer` on the X display (the X11 tray protocol, XEmbed), and on a private
// session bus the StatusNotifierWatcher of haskell-status-notifier-item-utils with the
// host gtk-sni-tray-standalone of haskell-gtk-sni-tray-utils (the D-Bus protocol).
// The bus is asked with gdbus, as any client asks it; readiness is polled, never slept
// for.
//
//   TrayBus bus(dir, x.display());
//   ASSERT_TRUE(bus.start()) << bus.error();
//   ASSERT_TRUE(bus.start_watcher() && bus.start_host());

#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// What the tray tests need that is not installed, in a line for GTEST_SKIP; empty when
// everything is.
inline std::string tray_hosts_missing() {
    std::string lacking;
    for (const char* program : {"/usr/bin/trayer", "/usr/bin/status-notifier-watcher",
                                "/usr/bin/gtk-sni-tray-standalone", "/usr/bin/gdbus",
                                "/usr/bin/dbus-daemon"})
        if (::access(program, X_OK) != 0)
            lacking += std::string(lacking.empty() ? "" : ", ") + program;
    return lacking.empty() ? lacking
                           : "not installed: " + lacking + " (scripts/deps installs them)";
}

class TrayBus {
  public:
    TrayBus(const TempDir& dir, std::string display) : dir_(dir), display_(std::move(display)) {
        ::mkdir(dir_.file("bus").c_str(), 0700);
        address_ = "unix:path=" + dir_.file("bus/socket");
    }
    ~TrayBus() {
        host_.stop(std::chrono::milliseconds(2000));
        watcher_.stop(std::chrono::milliseconds(2000));
        bus_.stop(std::chrono::milliseconds(2000));
    }
    TrayBus(const TrayBus&) = delete;
    TrayBus& operator=(const TrayBus&) = delete;

    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

    bool start() {
        bus_.start({"dbus-daemon", "--session", "--address=" + address_, "--nofork",
                    "--nopidfile"},
                   options("dbus"));
        if (!eventually([&] { return ::access(dir_.file("bus/socket").c_str(), F_OK) == 0; },
                        std::chrono::seconds(15)))
            return fail("dbus-daemon did not start");
        return true;
    }
    // The watcher (again, after stop_watcher()), waited for until it owns its name.
    bool start_watcher() {
        watcher_.start({"/usr/bin/status-notifier-watcher"}, options("watcher"));
        if (!eventually([&] { return owned(kWatcherName); }, std::chrono::seconds(30)))
            return fail("status-notifier-watcher did not take its name");
        return true;
    }
    void stop_watcher() {
        watcher_.stop(std::chrono::milliseconds(2000));
        eventually([&] { return !owned(kWatcherName); }, std::chrono::seconds(15));
    }
    // The host, at the top of the screen, waited for until the watcher knows it.
    bool start_host() {
        host_.start({"/usr/bin/gtk-sni-tray-standalone", "--top", "--beginning", "--size", "30"},
                    options("host"));
        if (!eventually([&] { return property("IsStatusNotifierHostRegistered") == "true"; },
                        std::chrono::seconds(30)))
            return fail("gtk-sni-tray-standalone did not register as a host");
        return true;
    }

    // gdbus call on this bus; its output ("(...)\n"), or empty when it failed.
    std::string call(const std::string& dest, const std::string& path, const std::string& method,
                     const std::vector<std::string>& args = {}) const {
        std::vector<std::string> argv = {"/usr/bin/gdbus", "call", "--session", "-d", dest,
                                         "-o",             path,   "-m",        method, "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = env();
        o.timeout_ms = 10000;
        const ProcessResult r = run_process(argv, o);
        return r.status == 0 ? r.out : std::string();
    }
    // A property of the watcher, as gdbus prints its value ("true", "['a', 'b']").
    std::string property(const std::string& name) const {
        return unwrapped(call(kWatcherName, "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties.Get",
                              {kWatcherName, name}));
    }
    // The items the watcher holds, as it prints them.
    std::string items() const { return property("RegisteredStatusNotifierItems"); }
    bool owned(const std::string& name) const {
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", {name})
                   .find("true") != std::string::npos;
    }

    // What a program on this bus and display is given.
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                                                {"XDG_RUNTIME_DIR", dir_.file("bus")}};
        if (!display_.empty())
            e["DISPLAY"] = display_;
        return e;
    }

    // "(<'x'>,)\n" as 'x'.
    static std::string unwrapped(const std::string& out) {
        const auto open = out.find('<');
        const auto close = out.rfind('>');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return out;
        return out.substr(open + 1, close - open - 1);
    }

  private:
    ChildOptions options(const std::string& name) const {
        ChildOptions o;
        o.env = env();
        o.unset_env = {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"};
        o.stdout_path = dir_.file("bus-" + name + ".log");
        o.stderr_path = dir_.file("bus-" + name + ".log");
        return o;
    }
    bool fail(const std::string& what) {
        error_ = what + "\n" + read_text(dir_.file("bus-dbus.log")) +
                 read_text(dir_.file("bus-watcher.log")) + read_text(dir_.file("bus-host.log"));
        return false;
    }

    const TempDir& dir_;
    std::string display_;
    std::string address_;
    std::string error_;
    Child bus_, watcher_, host_;
};

// trayer docked at the top right of the display, waited for until it owns the tray.
class Trayer {
  public:
    explicit Trayer(const XSession& x) : x_(x) {}
    bool start(const TempDir& dir) {
        child_.start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                      "request", "--height", "24", "--SetDockType", "true"},
                     x_.background(dir.file("trayer")));
        return eventually(
            [&] { return x_.xdotool({"search", "--onlyvisible", "--class", "^trayer$"}).status == 0; },
            std::chrono::seconds(30));
    }
    void stop() { child_.stop(); }

  private:
    const XSession& x_;
    Child child_;
};

} // namespace tonewell::test
