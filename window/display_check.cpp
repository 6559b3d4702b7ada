#include "window/display_check.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tonewell::window {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool x_display_reachable(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

bool wayland_display_reachable(const std::string& display) {
    std::string path = display;
    if (path.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool display_available(std::string* reason) {
    if (!env("QT_QPA_PLATFORM").empty())
        return true;
    const std::string x = env("DISPLAY");
    const std::string wayland = env("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) {
        *reason = "DISPLAY and WAYLAND_DISPLAY are not set";
        return false;
    }
    if (!x.empty() && x_display_reachable(x))
        return true;
    if (!wayland.empty() && wayland_display_reachable(wayland))
        return true;
    *reason = !x.empty() ? "cannot open X display '" + x + "'"
                         : "cannot reach Wayland display '" + wayland + "'";
    return false;
}

} // namespace tonewell::window
