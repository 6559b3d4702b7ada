#pragma once

// A private Wayland compositor for one test: Weston on its headless backend (no screen,
// no input devices, no XWayland), its socket in a runtime folder of its own (0700, as
// Wayland wants).  Weston logs the protocol it serves (WAYLAND_DEBUG=server), so a test
// reads there what a client asked of it, such as the app id a window set.  start()
// waits until the socket takes a connection, never for a fixed time; the destructor
// ends Weston and what it started (its shell and keyboard clients), by its process
// group.
//
//   WestonSession weston(dir);
//   if (!WestonSession::missing().empty()) GTEST_SKIP() << WestonSession::missing();
//   ASSERT_TRUE(weston.start()) << weston.log();
//   // a client: WAYLAND_DISPLAY=weston.socket()

#include "tests/support/x_session.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

class WestonSession {
  public:
    explicit WestonSession(const TempDir& dir) : dir_(dir) {
        ::mkdir(dir_.file("weston-run").c_str(), 0700);
    }
    ~WestonSession() { weston_.stop(std::chrono::milliseconds(3000)); }
    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;

    // Empty when Weston and Qt's Wayland platform are installed, else a line saying
    // what is not (for GTEST_SKIP).
    static std::string missing() {
        std::vector<std::string> lacking;
        if (run_process({"/bin/sh", "-c", "command -v weston"}).status != 0)
            lacking.push_back("weston");
        bool qt_wayland = false;
        for (const char* folder :
             {"/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms",
              "/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms", "/usr/lib/qt6/plugins/platforms"})
            qt_wayland =
                qt_wayland ||
                ::access((std::string(folder) + "/libqwayland-generic.so").c_str(), R_OK) == 0;
        if (!qt_wayland)
            lacking.push_back("Qt's Wayland platform (qt6-wayland)");
        if (lacking.empty())
            return {};
        std::string line = "no Wayland compositor here: ";
        for (std::size_t i = 0; i < lacking.size(); ++i)
            line += (i ? ", " : "") + lacking[i];
        return line + " not installed; scripts/deps installs them";
    }

    bool start() {
        ChildOptions o;
        o.env = {{"XDG_RUNTIME_DIR", dir_.file("weston-run")}, {"WAYLAND_DEBUG", "server"}};
        o.unset_env = {"WAYLAND_DISPLAY", "DISPLAY", "WAYLAND_SOCKET"};
        o.stdout_path = o.stderr_path = dir_.file("weston.log");
        weston_.start({"weston", "--backend=headless-backend.so", "--socket=" + kSocket,
                       "--idle-time=0", "--no-config"},
                      o);
        return eventually([&] { return weston_.running() && connectable(); },
                          std::chrono::seconds(30));
    }

    // For a client's WAYLAND_DISPLAY: the socket's whole path, so that the client's own
    // XDG_RUNTIME_DIR may be another.
    std::string socket() const { return dir_.file("weston-run") + "/" + kSocket; }

    // Weston's log, the protocol it served included.
    std::string log() const { return read_text(dir_.file("weston.log")); }

  private:
    inline static const std::string kSocket = "wayland-tonewell";

    bool connectable() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket();
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    const TempDir& dir_;
    Child weston_;
};

} // namespace tonewell::test
