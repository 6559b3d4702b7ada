// Which mode loads what, and the window mode without a display.

#include "tests/support/alsa_support.h"
#include "tests/support/hung_server.h"
#include "tests/support/panel_passes.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tonewell::test {
namespace {

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                             "XDG_SESSION_TYPE"};

std::string write_profile(const TempDir& dir) {
    const std::string path = dir.file("loud.twf");
    std::string bytes = "TWF\x1b";
    bytes.resize(33, '\0');
    bytes[19] = 40; // Master level
    bytes[20] = 1;  // Master on
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

ProcessOptions on_sim_card(const TempDir& dir) {
    ::mkdir(dir.file("run").c_str(), 0700);
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"},
             {"TONEWELL_SIM_CARD", dir.file("card")},
             {"XDG_RUNTIME_DIR", dir.file("run")},
             {"DBUS_SESSION_BUS_ADDRESS", no_session_bus(dir)}};
    o.unset_env = kNoDisplay;
    return o;
}

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// A display number with no server behind it.
std::string unused_display() {
    for (int n = 4000; n < 4100; ++n) {
        struct stat st {};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::stat(socket.c_str(), &st) != 0 && ::stat(lock.c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
    return ":4099";
}

TEST(WindowMode, WithoutAnyDisplaySaysSoInOneLineAndExits1) {
    TempDir dir;
    const ProcessResult r = run_process({bin_path("tonewell")}, on_sim_card(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: no display: DISPLAY and WAYLAND_DISPLAY are not set\n");
    EXPECT_EQ(r.out, "");
}

TEST(WindowMode, WithAnUnreachableDisplaySaysSoInOneLineAndExits1) {
    TempDir dir;
    ProcessOptions o = on_sim_card(dir);
    const std::string display = unused_display();
    o.env["DISPLAY"] = display;
    o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const ProcessResult r = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: no display: cannot open X display '" + display + "'\n");

    o.env["WAYLAND_DISPLAY"] = "wayland-tonewell-none";
    const ProcessResult both = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(both.status, 1);
    EXPECT_TRUE(both.err.starts_with("tonewell: no display: ")) << both.err;
    EXPECT_EQ(count_lines(both.err), 1) << both.err;
}

// Whether the panel's window showed on the X display of `look` (or the panel ended)
// within 20 s.
bool shown_or_ended(Child& panel, const ProcessOptions& look) {
    return eventually(
        [&] {
            return !panel.running() || !run_process({"/usr/bin/xdotool", "search", "--onlyvisible",
                                                     "--name", "^Tonewell$"},
                                                    look)
                                            .out.empty();
        },
        std::chrono::seconds(20));
}

// A listening socket where a Wayland compositor would be, with nothing behind it that
// Qt can use.
class FakeWaylandSocket {
  public:
    explicit FakeWaylandSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FakeWaylandSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A Wayland socket that answers as a compositor that broke would
// (tests/support/hung_server.h): each connection closed at once, or only its first
// request answered.
class BrokenWayland {
  public:
    BrokenWayland(const std::string& path, Serving serving)
        : pid_(serve_socket(path, serving, error_)) {}
    ~BrokenWayland() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BrokenWayland(const BrokenWayland&) = delete;
    BrokenWayland& operator=(const BrokenWayland&) = delete;
    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
    pid_t pid_;
};

struct NoDisplay {
    const char* name;
    std::map<std::string, std::string> env; // "@X" is an X display with no server
    const char* line;                       // the whole line, or nullptr for any reason
};

// Every way of having no usable display ends the same: one line, status 1.  Qt's own
// failures (a platform that does not exist, the X platform asked for with no X display,
// a Wayland socket Qt cannot use) are caught as well as those looked for beforehand.
TEST(WindowMode, EveryWayOfHavingNoDisplayEndsInOneLineAndStatus1) {
    const std::vector<NoDisplay> cases = {
        {"nothing set", {}, "DISPLAY and WAYLAND_DISPLAY are not set"},
        {"X asked for, no DISPLAY",
         {{"QT_QPA_PLATFORM", "xcb"}},
         "QT_QPA_PLATFORM=xcb: DISPLAY is not set"},
        {"X asked for, no server",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "@X"}},
         "QT_QPA_PLATFORM=xcb: cannot open X display '@X'"},
        {"X with options, no DISPLAY",
         {{"QT_QPA_PLATFORM", "xcb:nomitshm"}},
         "QT_QPA_PLATFORM=xcb: DISPLAY is not set"},
        {"a list, none there",
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "wl-none"}},
         "QT_QPA_PLATFORM=wayland: cannot reach Wayland display 'wl-none'; "
         "QT_QPA_PLATFORM=xcb: DISPLAY is not set"},
        {"no such platform", {{"QT_QPA_PLATFORM", "nosuchplatform"}}, nullptr},
        {"a Wayland socket Qt cannot use",
         {{"WAYLAND_DISPLAY", "wl-fake"}},
         "Wayland display 'wl-fake' does not answer"},
        {"a Wayland socket that closes each connection",
         {{"WAYLAND_DISPLAY", "wl-closes"}},
         "Wayland display 'wl-closes' closed the connection"},
        {"a Wayland socket that answers the first request only",
         {{"WAYLAND_DISPLAY", "wl-once"}},
         "Wayland display 'wl-once' does not answer"},
        {"a compositor whose connection breaks as Qt starts, no X",
         {{"WAYLAND_DISPLAY", "wl-breaks"}},
         "the Wayland connection broke as the window started"},
        {"an X server that takes connections and answers nothing",
         {{"DISPLAY", "@stopped"}},
         "X display '@stopped' does not answer"},
        {"a platform with no screen",
         {{"QT_QPA_PLATFORM", "linuxfb:fb=/nonexistent/fb0"}},
         "the platform 'linuxfb' has no screen"},
        {"a platform that shows Vulkan windows alone",
         {{"QT_QPA_PLATFORM", "vkkhrdisplay"}},
         "QT_QPA_PLATFORM=vkkhrdisplay: it shows Vulkan windows alone"},
        {"a Wayland name with a newline",
         {{"WAYLAND_DISPLAY", "wl\nnone"}},
         "cannot reach Wayland display 'wl\\x0anone'"},
        {"an X name with an escape",
         {{"DISPLAY", ":4099\x1b[31m"}},
         "cannot open X display ':4099\\x1b[31m'"},
        {"a Wayland name of 5,000 characters",
         {{"WAYLAND_DISPLAY", std::string(5000, 'w')}},
         "cannot reach Wayland display '@long'"},
    };
    TempDir dir;
    ProcessOptions base = on_sim_card(dir);
    FakeWaylandSocket fake(dir.file("run") + "/wl-fake");
    ASSERT_TRUE(fake.ok());
    BrokenWayland closes(dir.file("run") + "/wl-closes", Serving::Closes);
    ASSERT_TRUE(closes.ok()) << closes.error();
    BrokenWayland once(dir.file("run") + "/wl-once", Serving::AnswersOnce);
    ASSERT_TRUE(once.ok()) << once.error();
    BrokenWayland breaks(dir.file("run") + "/wl-breaks", Serving::AnswersSyncsOnly);
    ASSERT_TRUE(breaks.ok()) << breaks.error();
    Xvfb stopped("640x480x24");
    ASSERT_TRUE(stopped.ok()) << "Xvfb did not start";
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
    const std::string display = unused_display();
    const std::string long_name = std::string(120, 'w') + "...";
    for (const NoDisplay& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions o = base;
        for (auto [key, value] : c.env) {
            o.env[key] = value == "@X" ? display : value == "@stopped" ? stopped.display() : value;
            std::erase(o.unset_env, key);
        }
        o.timeout_ms = 20000;
        const ProcessResult r = run_process({bin_path("tonewell")}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("tonewell: no display: ")) << r.err;
        if (c.line) {
            std::string line = c.line;
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@X", display},
                                              {"@stopped", stopped.display()},
                                              {"@long", long_name}})
                if (const auto at = line.find(mark); at != std::string::npos)
                    line.replace(at, mark.size(), value);
            EXPECT_EQ(r.err, "tonewell: no display: " + line + "\n");
        }
    }
    ::kill(stopped.pid(), SIGCONT);
}

// Beside an X display that works, a Wayland display that is not there (a compositor
// gone, a name left in the environment, a Wayland session's default socket, a socket
// that never answers or answers the first request only, one that closes each
// connection) is never tried: the panel opens on X, and neither Qt nor the panel says
// anything about it.  One that answers the look and breaks as Qt starts on it is left
// for X too, Qt's warning about it said once.
TEST(WindowMode, AWaylandDisplayThatIsGoneBesideAWorkingXDisplayOpensOnXSayingNothing) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* said = ""; // on stderr
    };
    const Case cases[] = {
        {"WAYLAND_DISPLAY names no socket", {{"WAYLAND_DISPLAY", "wayland-tonewell-gone"}}},
        {"a path to no socket", {{"WAYLAND_DISPLAY", "/nonexistent/wayland-tonewell"}}},
        {"a Wayland session without WAYLAND_DISPLAY", {{"XDG_SESSION_TYPE", "wayland"}}},
        {"both asked for, Wayland first",
         {{"WAYLAND_DISPLAY", "wayland-tonewell-gone"}, {"QT_QPA_PLATFORM", "wayland;xcb"}}},
        {"a socket that answers nothing", {{"WAYLAND_DISPLAY", "wl-fake"}}},
        {"a socket that closes each connection", {{"WAYLAND_DISPLAY", "wl-closes"}}},
        {"a socket that answers the first request only", {{"WAYLAND_DISPLAY", "wl-once"}}},
        // Looked at, and Qt's connection breaks as it starts: Qt's line once, then X.
        {"a compositor whose connection breaks as Qt starts",
         {{"WAYLAND_DISPLAY", "wl-breaks"}},
         "The Wayland connection broke. Did the Wayland compositor die?\n"},
    };
    TempDir dir;
    FakeWaylandSocket fake(on_sim_card(dir).env.at("XDG_RUNTIME_DIR") + "/wl-fake");
    ASSERT_TRUE(fake.ok());
    BrokenWayland closes(on_sim_card(dir).env.at("XDG_RUNTIME_DIR") + "/wl-closes",
                         Serving::Closes);
    ASSERT_TRUE(closes.ok()) << closes.error();
    BrokenWayland once(on_sim_card(dir).env.at("XDG_RUNTIME_DIR") + "/wl-once",
                       Serving::AnswersOnce);
    ASSERT_TRUE(once.ok()) << once.error();
    BrokenWayland breaks(on_sim_card(dir).env.at("XDG_RUNTIME_DIR") + "/wl-breaks",
                         Serving::AnswersSyncsOnly);
    ASSERT_TRUE(breaks.ok()) << breaks.error();
    Xvfb x("1024x768x24");
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ProcessOptions look;
    look.env["DISPLAY"] = x.display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOptions o;
        o.env = on_sim_card(dir).env;
        o.env["DISPLAY"] = x.display();
        o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
        for (const auto& [key, value] : c.env) {
            o.env[key] = value;
            std::erase(o.unset_env, key);
        }
        o.stderr_path = dir.file(std::string("stderr-") + std::to_string(&c - cases));
        Child panel({bin_path("tonewell")}, o);
        ASSERT_TRUE(shown_or_ended(panel, look));
        ASSERT_TRUE(panel.running()) << "exit " << panel.status() << ": " << panel.err();
        panel.stop();
        EXPECT_EQ(panel.err(), c.said);
    }
}

// Each start is the server's only client, so every start meets a server that has just
// reset.  The panel must come up every time, with nothing on stderr.
TEST(WindowMode, StartsEveryTimeOnAServerThatResetsWhenItsLastClientLeaves) {
    using namespace std::chrono_literals;
    TempDir dir;
    ProcessOptions o = on_sim_card(dir);
    ChildOptions c;
    c.env = o.env;
    c.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    c.stderr_path = dir.file("stderr");
    ProcessOptions look;
    look.unset_env = c.unset_env;
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE(start);
        // Without -noreset, as a display manager's server may run: a client that connects
        // just as the server resets is dropped, so a start that lets go of the display
        // before Qt holds it can lose it.  A server of its own each time, as one just
        // reset: the program is its first client.
        ChildOptions logs;
        logs.stderr_path = dir.file("xvfb" + std::to_string(start));
        Xvfb x("1024x768x24", logs, XReset::OnLastClient, XAudit::Clients);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        c.env["DISPLAY"] = x.display();
        look.env["DISPLAY"] = x.display();
        ::truncate(c.stderr_path.c_str(), 0);
        Child panel({bin_path("tonewell")}, c);
        // Looking only once the panel holds its connection: an earlier look of ours
        // would itself be a client whose leaving resets the server.
        ASSERT_TRUE(eventually(
            [&] {
                return !panel.running() ||
                       holds_x_connection(read_text(logs.stderr_path), panel.pid());
            },
            60s));
        ASSERT_TRUE(shown_or_ended(panel, look));
        ASSERT_TRUE(panel.running()) << "exit " << panel.status() << ": " << panel.err();
        panel.stop();
        EXPECT_EQ(panel.err(), "");
    }
}

// The driver prints nothing itself; the window says what the driver has to say, once
// and in one line each: an unknown driver, a device that does not open (libasound's own
// words folded into its line, never printed by libasound, and the panel's waiting for it
// with the way to the simulated card), an overrides file that is a FIFO (which the
// window does not wait on), and each bad line of an overrides file.
TEST(WindowMode, SaysTheDriversMessagesOnce) {
    using namespace std::chrono_literals;
    struct Case {
        std::map<std::string, std::string> env;
        std::string line; // after the folder of the test, for the overrides file
        bool fifo_overrides = false;
        const char* overrides = nullptr; // the overrides file's text; @ in line: the folder
    };
    const Case cases[] = {
        {{{"TONEWELL_DRIVER", "bogus"}},
         "tonewell: unknown TONEWELL_DRIVER 'bogus' (use 'alsa' or 'sim'); no card\n"},
        {{{"TONEWELL_DRIVER", "alsa"}, {"TONEWELL_ALSA_DEVICE", "tonewell_nonexistent"}},
         "tonewell: ALSA device 'tonewell_nonexistent': no such device (Invalid CTL "
         "tonewell_nonexistent)"
         "; the panel waits for it; TONEWELL_DRIVER=sim or the Card menu opens the simulated "
         "card\n"},
        {{{"TONEWELL_DRIVER", "alsa"}, {"TONEWELL_ALSA_DEVICE", "tonewell\x1b[31m"}},
         "tonewell: ALSA device 'tonewell\\x1b[31m': no such device (Invalid CTL "
         "tonewell\\x1b[31m)"
         "; the panel waits for it; TONEWELL_DRIVER=sim or the Card menu opens the simulated "
         "card\n"},
        {{{"TONEWELL_DRIVER", "alsa"},
          {"TONEWELL_ALSA_DEVICE", "pulse"},
          {"PULSE_SERVER", "unix:/nonexistent/tonewell-test-pulse"}},
         "tonewell: ALSA device 'pulse': cannot open: connection refused (PulseAudio: Unable to "
         "connect: Connection refused)"
         "; the panel waits for it; TONEWELL_DRIVER=sim or the Card menu opens the simulated "
         "card\n"},
        {{},
         "/.config/tonewell/controls: is a FIFO, not a regular file; overrides ignored\n",
         true},
        {{},
         "tonewell: @/.config/tonewell/controls:1: no '=' (write: CONTROL = ELEMENT NAME[, "
         "index N] or CONTROL = none); line ignored\n"
         "tonewell: @/.config/tonewell/controls:2: bad index 'x'; line ignored\n",
         false,
         "nonsense\nfront = Front Playback Volume, index x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        ChildOptions o;
        o.env = on_sim_card(dir).env;
        for (const auto& [k, v] : c.env)
            o.env[k] = v;
        o.env["QT_QPA_PLATFORM"] = "offscreen";
        o.env["HOME"] = dir.path();
        o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "ALSA_CONFIG_PATH"};
        o.stderr_path = dir.file("stderr");
        std::string line = c.line;
        if (c.fifo_overrides) {
            ::mkdir(dir.file(".config").c_str(), 0700);
            ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
            ASSERT_EQ(::mkfifo(dir.file(".config/tonewell/controls").c_str(), 0600), 0);
            line = "tonewell: " + dir.path() + c.line;
        }
        if (c.overrides) {
            ::mkdir(dir.file(".config").c_str(), 0700);
            ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
            std::ofstream(dir.file(".config/tonewell/controls")) << c.overrides;
            for (std::size_t at; (at = line.find('@')) != std::string::npos;)
                line.replace(at, 1, dir.path());
        }
        Child panel({bin_path("tonewell")}, o);
        const auto said = [&] { return read_text(o.stderr_path); };
        ASSERT_TRUE(eventually([&] { return said().find(line) != std::string::npos; }, 20s))
            << said();
        // A few passes, which say nothing more (or, with no card to follow, the panel
        // idle once it is up).
        EXPECT_TRUE(PanelPasses(panel.pid()).settle(4));
        EXPECT_TRUE(panel.running());
        panel.stop();
        EXPECT_EQ(said(), line) << "said again, or more than its line";
    }
}

// The loader's own trace names every library mapped, the window module's included.
// The window mode's start (stopped early by the missing display) shows the trace does
// see Qt when it is loaded.
TEST(WindowMode, ApplyingAProfileMapsNoQtLibraryWhileTheWindowModeDoes) {
    TempDir dir;
    const std::string profile = write_profile(dir);
    ProcessOptions o = on_sim_card(dir);
    o.env["LD_DEBUG"] = "libs";

    const ProcessResult apply = run_process({bin_path("tonewell"), profile}, o);
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.err.find("calling init"), std::string::npos) << "no loader trace";
    EXPECT_EQ(apply.err.find("libQt6"), std::string::npos);
    EXPECT_EQ(apply.err.find("tonewell-window"), std::string::npos);

    const ProcessResult window = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(window.status, 1);
    EXPECT_NE(window.err.find("tonewell-window.so"), std::string::npos);
    EXPECT_NE(window.err.find("libQt6Widgets"), std::string::npos);

    const ProcessResult card =
        run_process({bin_path("tonewell-card"), "get", "14", "0"}, on_sim_card(dir));
    EXPECT_EQ(card.out, "40\n");
}

} // namespace
} // namespace tonewell::test
