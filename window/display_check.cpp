/*
 * Checks whether a display can be reached, and stands between Qt and its message output while Qt
 * starts. DisplayCheck does its whole look in the constructor: look_at tries one platform and
 * leaves a reason when it fails, and the reasons are joined into one line if no platform will do.
 * QuietStart installs hold, which queues messages in the process-wide Held until done() puts the
 * previous handler back and replays them in order. A fatal message goes through give_up instead,
 * which ends the process.
 */
#include "window/display_check.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

bool wayland_display_reachable(const std::string& display) {
    std::string path = display;
    // A relative name is a socket inside XDG_RUNTIME_DIR, an absolute one is used as it stands.
    // The name must not be empty, since front() needs a character; look_at falls back to wayland-0
    // first.
    if (path.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    // The comparison is >= because the memcpy below also copies the terminating zero.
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

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

} // namespace

DisplayCheck::DisplayCheck() {
    const std::string chosen = env("QT_QPA_PLATFORM");
    std::vector<std::string> reasons;
    if (chosen.empty()) {
        if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) {
            reason_ = "DISPLAY and WAYLAND_DISPLAY are not set";
            return;
        }
        // Wayland is tried only when X is unset or fails, and a failed X look leaves its reason in
        // the list.
        usable_ = (!env("DISPLAY").empty() && look_at("xcb", &reasons)) ||
                  (!env("WAYLAND_DISPLAY").empty() && look_at("wayland", &reasons));
    } else {
        // "wayland;xcb", "xcb:option=value": Qt tries each in turn.
        std::size_t from = 0;
        // For "wayland;xcb", 11 characters long, from runs 0, 8, 12 and so ends the loop. The
        // first usable entry ends it too.
        while (!usable_ && from <= chosen.size()) {
            std::size_t end = chosen.find(';', from);
            if (end == std::string::npos)
                end = chosen.size();
            const std::string entry = chosen.substr(from, end - from);
            const std::string name = entry.substr(0, entry.find(':'));
            if (!name.empty())
                usable_ = look_at(name, &reasons);
            from = end + 1;
        }
        // A value such as ";" has only empty entries, which are skipped without leaving a reason.
        if (reasons.empty() && !usable_)
            reasons.push_back("QT_QPA_PLATFORM names no platform");
    }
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
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for and the object still disconnected.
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
        if (wayland_display_reachable(display))
            return true;
        reasons->push_back(by + "cannot reach Wayland display '" + display + "'");
        return false;
    }
    return true;
}

namespace {

// What Qt said while it started; the handler runs on whichever thread Qt is on.
struct Held {
    // Guards both fields below, since messages can arrive while the handler is being swapped.
    std::mutex mutex;
    QtMessageHandler previous = nullptr;
    std::vector<std::tuple<QtMsgType, std::string, std::string>> messages; // type, category, text
};
Held& held() {
    static Held h;
    return h;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Qt's fatal errors end in general advice; the reason is usually the platform's own
// warning just before it.
[[noreturn]] void give_up(const std::string& fatal) {
    // Runs with the mutex already locked by hold, so it reads the messages without locking; a
    // second lock here would deadlock.
    std::string reason = first_line(fatal);
    if (reason.find("no Qt platform plugin could be initialized") != std::string::npos) {
        for (const auto& [type, category, text] : held().messages)
            if (category.starts_with("qt.qpa")) {
                reason = first_line(text);
                break;
            }
    }
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    std::fprintf(stderr, "tonewell: no display: %s\n", reason.c_str());
    // _exit runs no exit handlers or static destructors and flushes no streams, hence the explicit
    // flush.
    std::fflush(stderr);
    ::_exit(1);
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(held().mutex);
    const std::string text = message.toStdString();
    if (type == QtFatalMsg)
        give_up(text);
    held().messages.emplace_back(type, context.category ? context.category : "", text);
}

} // namespace

QuietStart::QuietStart() {
    // Held across the installation, so that a message from another thread waits until previous is
    // stored.
    std::lock_guard lock(held().mutex);
    held().messages.clear();
    held().previous = qInstallMessageHandler(hold);
}

QuietStart::~QuietStart() {
    done();
}

void QuietStart::done() {
    std::vector<std::tuple<QtMsgType, std::string, std::string>> messages;
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(held().mutex);
        // Makes a second call harmless, as when the destructor follows an explicit done().
        if (!held().previous && held().messages.empty())
            return;
        previous = std::exchange(held().previous, nullptr);
        messages = std::move(held().messages);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
        held().messages.clear();
    }
    // The old handler returns before the replay, so that anything said during it is not queued
    // again.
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
