#include "window/display_check.h"

#include "window/lines.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace tonewell::window {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A compositor answers a client's first request at once; one that has not within this
// time is taken as none, since Qt would wait on it for good.
constexpr std::chrono::milliseconds kWaylandAnswer{5000};

enum class WaylandLook { Answers, Unreachable, Silent };

// Connects and asks what every client asks first (wl_display.sync, answered by its
// callback's done event): a socket that takes the connection and answers nothing (a
// compositor that hangs, a name no compositor serves) would hold Qt's start forever.
WaylandLook look_at_wayland(const std::string& display) {
    std::string path = display;
    if (path.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return WaylandLook::Unreachable;
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return WaylandLook::Unreachable;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return WaylandLook::Unreachable;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return WaylandLook::Unreachable;
    }
    // The display is object 1, sync its request 0, in a message of 12 bytes whose last
    // word is the new callback's id.
    const uint32_t sync[] = {1, (12u << 16) | 0u, 2};
    bool answered = false;
    if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync)) {
        const auto deadline = std::chrono::steady_clock::now() + kWaylandAnswer;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready < 0 && errno == EINTR)
                continue;
            char reply[64];
            answered = ready > 0 && ::recv(fd, reply, sizeof reply, 0) > 0;
            break;
        }
    }
    ::close(fd);
    return answered ? WaylandLook::Answers : WaylandLook::Silent;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

// Qt's own order when QT_QPA_PLATFORM is not set: Wayland where WAYLAND_DISPLAY is set
// or the session is a Wayland one, then X where DISPLAY is set.
std::vector<std::string> qt_order() {
    std::vector<std::string> order;
    if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland")
        order.push_back("wayland");
    if (!env("DISPLAY").empty())
        order.push_back("xcb");
    return order;
}

// "wayland;xcb", "xcb:option=value": Qt tries each in turn.
std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t end = list.find(';', from);
        if (end == std::string::npos)
            end = list.size();
        if (end > from)
            entries.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    return entries;
}

} // namespace

DisplayCheck::DisplayCheck() {
    const std::string chosen = env("QT_QPA_PLATFORM");
    const std::vector<std::string> entries = chosen.empty() ? qt_order() : split_list(chosen);
    if (chosen.empty() && entries.empty()) {
        reason_ = "DISPLAY and WAYLAND_DISPLAY are not set";
        return;
    }
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < entries.size() && !usable_; ++i) {
        const std::string name = entries[i].substr(0, entries[i].find(':'));
        if (name.empty() || !look_at(name, &reasons))
            continue;
        usable_ = true;
        for (std::size_t rest = i; rest < entries.size(); ++rest)
            platform_ += (rest == i ? "" : ";") + entries[rest];
    }
    if (reasons.empty() && !usable_)
        reasons.push_back("QT_QPA_PLATFORM names no platform");
    if (!usable_)
        reason_ = join(reasons);
}

DisplayCheck::~DisplayCheck() {
    release();
}

void DisplayCheck::release() {
    if (x_)
        xcb_disconnect(std::exchange(x_, nullptr));
}

bool DisplayCheck::look_at(const std::string& platform, std::vector<std::string>* reasons) {
    const std::string by =
        env("QT_QPA_PLATFORM").empty() ? "" : "QT_QPA_PLATFORM=" + platform + ": ";
    if (platform == "xcb") {
        const std::string display = env("DISPLAY");
        if (display.empty()) {
            reasons->push_back(by + "DISPLAY is not set");
            return false;
        }
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            xcb_disconnect(connection);
            reasons->push_back(by + "cannot open X display '" + display + "'");
            return false;
        }
        release();
        x_ = connection;
        return true;
    }
    if (platform.starts_with("wayland")) {
        std::string display = env("WAYLAND_DISPLAY");
        if (display.empty())
            display = "wayland-0";
        switch (look_at_wayland(display)) {
        case WaylandLook::Answers:
            return true;
        case WaylandLook::Unreachable:
            reasons->push_back(by + "cannot reach Wayland display '" + display + "'");
            return false;
        case WaylandLook::Silent:
            reasons->push_back(by + "Wayland display '" + display + "' does not answer");
            return false;
        }
    }
    return true;
}

namespace {

// What Qt said while it started; the handler runs on whichever thread Qt is on.
struct QtStartMessages {
    std::mutex mutex;
    QtMessageHandler previous = nullptr;
    std::vector<std::tuple<QtMsgType, std::string, std::string>> messages; // type, category, text
};
QtStartMessages& qt_start() {
    static QtStartMessages said;
    return said;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Qt's fatal errors end in general advice; the reason is usually the platform's own
// warning just before it.
[[noreturn]] void give_up(const std::string& fatal) {
    std::string reason = first_line(fatal);
    if (reason.find("no Qt platform plugin could be initialized") != std::string::npos) {
        for (const auto& [type, category, text] : qt_start().messages)
            if (category.starts_with("qt.qpa")) {
                reason = first_line(text);
                break;
            }
    }
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    stderr_lines().put(("no display: " + reason).c_str());
    std::fflush(stderr);
    ::_exit(1);
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(qt_start().mutex);
    const std::string text = message.toStdString();
    if (type == QtFatalMsg)
        give_up(text);
    qt_start().messages.emplace_back(type, context.category ? context.category : "", text);
}

} // namespace

QuietStart::QuietStart() {
    std::lock_guard lock(qt_start().mutex);
    qt_start().messages.clear();
    qt_start().previous = qInstallMessageHandler(hold);
}

QuietStart::~QuietStart() {
    done();
}

void QuietStart::done() {
    std::vector<std::tuple<QtMsgType, std::string, std::string>> messages;
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(qt_start().mutex);
        if (!qt_start().previous && qt_start().messages.empty())
            return;
        previous = std::exchange(qt_start().previous, nullptr);
        messages = std::move(qt_start().messages);
        qt_start().messages.clear();
    }
    qInstallMessageHandler(previous);
    for (const auto& [type, category, text] : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, category.c_str());
        if (previous)
            previous(type, context, QString::fromStdString(text));
        else
            qt_message_output(type, context, QString::fromStdString(text));
    }
}

} // namespace tonewell::window
