#include "window/display_check.h"

#include "base/files.h"
#include "base/text.h"
#include "window/lines.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <span>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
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

// A display answers a client's first requests at once; one that has not within this
// time is taken as none, since Qt would wait on it for good.
constexpr std::chrono::milliseconds kAnswer{5000};

// A display's name as the lines show it: escaped, and cut short past this many bytes.
constexpr std::size_t kLongestName = 120;

std::string shown(const std::string& name) {
    if (name.size() <= kLongestName)
        return base::printable(name);
    // Cut at a character's start, so that the cut leaves no half of one to escape.
    std::size_t cut = kLongestName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return base::printable(name.substr(0, cut)) + "...";
}

enum class Look { Answers, Unreachable, Silent, Closed };

// Reads what comes on `fd` into `got` until `enough` says it holds: Answers then;
// Closed when the other end closed or reset it first; Silent at `deadline`.
template <typename Enough>
Look read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& got,
                Enough enough) {
    while (!enough(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Look::Silent;
        char reply[4096];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Look::Closed;
        got.append(reply, static_cast<std::size_t>(n));
    }
    return Look::Answers;
}

// Whether the Wayland events in `got` include one for object `id`.  An event is its
// object, then its size (<< 16) and opcode, then its arguments, in whole words.
bool has_event_for(const std::string& got, uint32_t id) {
    for (std::size_t at = 0; at + 8 <= got.size();) {
        uint32_t head[2];
        std::memcpy(head, got.data() + at, sizeof head);
        const std::size_t size = head[1] >> 16;
        if (size < 8 || at + size > got.size())
            return false;
        if (head[0] == id)
            return true;
        at += size;
    }
    return false;
}

// Connects and asks what every client asks first: a wl_display.sync, answered by its
// callback's done event, then the registry and a second sync, as Qt's start does, whose
// done comes after the registry's globals.  A socket that takes the connection and
// answers nothing, or answers the first request and then nothing (a compositor that
// hangs, a name no compositor serves), would hold Qt's start forever.
// The socket a Wayland display's name stands for; empty when it cannot be told.
std::string wayland_path(const std::string& display) {
    if (display.empty() || display.front() == '/')
        return display;
    const std::string runtime = env("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : runtime + "/" + display;
}

Look look_at_wayland(const std::string& display) {
    const std::string path = wayland_path(display);
    if (path.empty())
        return Look::Unreachable;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return Look::Unreachable;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Look::Unreachable;
    const auto deadline = std::chrono::steady_clock::now() + kAnswer;
    // The display is object 1; a request is its object, its size (<< 16) and opcode, and
    // its arguments: sync (0) with the new callback's id, get_registry (1) with the new
    // registry's id.  Each callback's done is its first event.
    const uint32_t first[] = {1, (12u << 16) | 0u, 2};
    const uint32_t then[] = {1, (12u << 16) | 1u, 3, 1, (12u << 16) | 0u, 4};
    std::string got;
    for (const auto& [request, callback] : {std::pair{std::span<const uint32_t>(first), 2u},
                                            std::pair{std::span<const uint32_t>(then), 4u}}) {
        const ssize_t size = static_cast<ssize_t>(request.size_bytes());
        if (::send(fd.get(), request.data(), request.size_bytes(), MSG_NOSIGNAL) != size)
            return Look::Closed;
        const Look answer = read_until(fd.get(), deadline, got, [callback](const std::string& g) {
            return has_event_for(g, callback);
        });
        if (answer != Look::Answers)
            return answer;
    }
    return Look::Answers;
}

// Connects to the X display and asks one round trip, on a thread of its own and for at
// most kAnswer: xcb_connect reads the server's answer to the connection with no time
// limit, and a server that takes connections and answers nothing (one stopped with
// SIGSTOP) would hold it for good.  A connection not made in time is left to that thread,
// which closes it should it ever come; the process ends before.
struct XLook {
    Look look = Look::Unreachable;
    xcb_connection_t* connection = nullptr; // when it answers
};
XLook look_at_x(const std::string& display) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool left = false; // the look gave up on it
        xcb_connection_t* connection = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, display] {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) == 0)
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        std::lock_guard lock(shared->mutex);
        if (shared->left) {
            xcb_disconnect(connection);
            return;
        }
        shared->connection = connection;
        shared->done = true;
        shared->done_cv.notify_one();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done_cv.wait_for(lock, kAnswer, [&] { return shared->done; })) {
        shared->left = true;
        return {Look::Silent, nullptr};
    }
    if (xcb_connection_has_error(shared->connection) != 0) {
        xcb_disconnect(shared->connection);
        return {Look::Unreachable, nullptr};
    }
    return {Look::Answers, shared->connection};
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
        env("QT_QPA_PLATFORM").empty() ? "" : "QT_QPA_PLATFORM=" + shown(platform) + ": ";
    if (platform == "xcb") {
        const std::string display = env("DISPLAY");
        if (display.empty()) {
            reasons->push_back(by + "DISPLAY is not set");
            return false;
        }
        const XLook x = look_at_x(display);
        switch (x.look) {
        case Look::Answers:
            release();
            x_ = x.connection;
            return true;
        case Look::Silent:
            reasons->push_back(by + "X display '" + shown(display) + "' does not answer");
            return false;
        case Look::Unreachable:
        case Look::Closed:
            reasons->push_back(by + "cannot open X display '" + shown(display) + "'");
            return false;
        }
    }
    // It takes Vulkan windows alone: a window of widgets would be there and never seen.
    if (platform == "vkkhrdisplay") {
        reasons->push_back(by + "it shows Vulkan windows alone");
        return false;
    }
    if (platform.starts_with("wayland")) {
        std::string display = env("WAYLAND_DISPLAY");
        if (display.empty())
            display = "wayland-0";
        switch (look_at_wayland(display)) {
        case Look::Answers:
            return true;
        case Look::Unreachable:
            reasons->push_back(by + "cannot reach Wayland display '" + shown(display) + "'");
            return false;
        case Look::Silent:
            reasons->push_back(by + "Wayland display '" + shown(display) + "' does not answer");
            return false;
        case Look::Closed:
            reasons->push_back(by + "Wayland display '" + shown(display) +
                               "' closed the connection");
            return false;
        }
    }
    return true;
}

namespace {

// What Qt said while it started; the handler runs on whichever thread Qt is on.
struct QtStartMessages {
    std::mutex mutex;
    std::string platforms; // what Qt tries, in its order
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

[[noreturn]] void say_no_display(const std::string& reason) {
    stderr_lines().put(("no display: " + reason).c_str());
    std::fflush(stderr);
    ::_exit(1);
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
    say_no_display(reason);
}

// The arguments the program was started with, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\0', from);
        arguments.push_back(text.substr(from, end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return arguments;
}

// Qt's Wayland platform says this as the connection breaks, and ends the process.
[[noreturn]] void wayland_broke(const std::string& warning) {
    const std::string& platforms = qt_start().platforms;
    const std::size_t next = platforms.find(';');
    if (platforms.starts_with("wayland") && next != std::string::npos) {
        // The same program again, on what comes after Wayland, Qt's warning said once.
        std::fprintf(stderr, "%s\n", first_line(warning).c_str());
        std::fflush(stderr);
        ::setenv("QT_QPA_PLATFORM", platforms.substr(next + 1).c_str(), 1);
        std::vector<std::string> arguments = own_arguments();
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!arguments.empty())
            ::execv("/proc/self/exe", argv.data());
    }
    say_no_display("the Wayland connection broke as the window started");
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(qt_start().mutex);
    const std::string text = message.toStdString();
    if (type == QtFatalMsg)
        give_up(text);
    if (text.starts_with("The Wayland connection broke") ||
        text.starts_with("The Wayland connection experienced a fatal error"))
        wayland_broke(text);
    qt_start().messages.emplace_back(type, context.category ? context.category : "", text);
}

} // namespace

QuietStart::QuietStart(const std::string& platforms) {
    std::lock_guard lock(qt_start().mutex);
    qt_start().platforms = platforms;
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

void QuietStart::fail(const std::string& reason) {
    std::lock_guard lock(qt_start().mutex);
    say_no_display(reason);
}

void need_a_whole_wayland() {
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    const std::string path = wayland_path(env("WAYLAND_DISPLAY"));
    if (path.empty())
        return;
    // Qt's connection is the process's socket whose peer is the display's; its peer gone
    // is a connection that broke.
    bool broke = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        sockaddr_un peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            peer.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path) ||
            path != std::string(peer.sun_path, ::strnlen(peer.sun_path, sizeof peer.sun_path)))
            continue;
        pollfd look{fd, POLLRDHUP, 0};
        if (::poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            broke = true;
    }
    if (!broke)
        return;
    // Qt's event thread is about to say so, and the program starts again (hold()); the
    // window waits for that rather than be made on a compositor Qt never found.
    std::this_thread::sleep_for(kAnswer);
    std::lock_guard lock(qt_start().mutex);
    wayland_broke("The Wayland connection broke");
}

void need_a_screen(QuietStart& quiet) {
    if (QGuiApplication::primaryScreen() == nullptr)
        quiet.fail("the platform '" + shown(QGuiApplication::platformName().toStdString()) +
                   "' has no screen");
}

// The first expose of the window, and the wait for it on a thread of its own.
struct ShownInTime::Watch final : public QObject {
    Watch(QWindow* window, QuietStart& quiet) : quiet_(quiet) {
        window->installEventFilter(this);
        const std::string platform = QGuiApplication::platformName().toStdString();
        waiter_ = std::thread([this, platform] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, kAnswer, [this] { return shown_ || ended_; }))
                quiet_.fail("the platform '" + shown(platform) + "' showed no window in " +
                            std::to_string(kAnswer.count() / 1000) + " s");
        });
    }
    ~Watch() override {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        cv_.notify_one();
        waiter_.join();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            {
                std::lock_guard lock(mutex_);
                shown_ = true;
            }
            cv_.notify_one();
            watched->removeEventFilter(this);
            quiet_.done();
        }
        return QObject::eventFilter(watched, event);
    }

    QuietStart& quiet_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool shown_ = false;
    bool ended_ = false;
    std::thread waiter_;
};

ShownInTime::ShownInTime(QWindow* window, QuietStart& quiet) {
    const QString platform = QGuiApplication::platformName();
    if (!window || platform == "xcb" || platform.startsWith("wayland"))
        return;
    // A platform that made no window of its own for it (vkkhrdisplay makes Vulkan ones
    // alone) shows nothing.
    if (!window->handle())
        quiet.fail("the platform '" + shown(platform.toStdString()) + "' cannot show the window");
    watch_ = std::make_unique<Watch>(window, quiet);
}

ShownInTime::~ShownInTime() = default;

} // namespace tonewell::window
