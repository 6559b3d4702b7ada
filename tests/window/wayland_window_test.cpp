// The program on a real Wayland compositor: a headless Weston of the test's own
// (tests/support/weston_session.h), with an X display beside it that records whether
// anything connects to it.  The panel comes up natively as app id "tonewell" (Weston's
// own record of the protocol says so), never asks the X display, says nothing on
// stderr, saves and loads a profile through its file dialogs, and exits 0 when closed.
// Weston's headless backend has no input devices, so the panel is worked as a screen
// reader's user works it, through AT-SPI (tests/support/atspi_session.h).

#include "base/app_id.h"
#include "tests/support/atspi_session.h"
#include "tests/support/lsan_options.h"
#include "tests/support/weston_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

// An X display that is a listening socket and nothing more, on a display number no
// server has: X clients on Linux reach ":N" first at the abstract socket
// "@/tmp/.X11-unix/XN", so one bound there takes any client's connection, and says
// whether one came.
class WatchedXDisplay {
  public:
    WatchedXDisplay() {
        for (int n = 5000; n < 5100 && fd_ < 0; ++n) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(address.sun_path + 1, name.c_str(), name.size());
            const auto size =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                ::listen(fd, 8) == 0) {
                fd_ = fd;
                display_ = ":" + std::to_string(n);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~WatchedXDisplay() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WatchedXDisplay(const WatchedXDisplay&) = delete;
    WatchedXDisplay& operator=(const WatchedXDisplay&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& display() const { return display_; }
    // Whether a client has connected since the display was made.
    bool asked() const {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        ::close(client);
        return true;
    }

  private:
    int fd_ = -1;
    std::string display_;
};

std::vector<int> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int> bytes(std::istreambuf_iterator<char>(in), {});
    for (int& b : bytes)
        b &= 0xFF;
    return bytes;
}

TEST(WaylandWindow, ComesUpAsTonewellSavesAndLoadsThroughItsDialogsAndExits0) {
    if (const std::string why = WestonSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    if (const std::string why = AtspiSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    WestonSession weston(dir);
    ASSERT_TRUE(weston.start()) << "Weston did not start:\n" << weston.log();
    WatchedXDisplay x;
    ASSERT_TRUE(x.ok());
    AtspiSession a11y(dir, "");
    ASSERT_TRUE(a11y.start()) << a11y.error();

    const std::map<std::string, std::string> sim = {{"TONEWELL_DRIVER", "sim"},
                                                    {"TONEWELL_SIM_CARD", dir.file("card")}};
    auto card = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin_path("tonewell-card")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = sim;
        return run_process(argv, o);
    };
    ASSERT_EQ(card({"set", "14", "0", "40"}).status, 0); // Master, before the panel opens

    ChildOptions o;
    o.env = a11y.env();
    o.env.insert(sim.begin(), sim.end());
    o.env["WAYLAND_DISPLAY"] = weston.socket();
    o.env["DISPLAY"] = x.display();
    o.env["HOME"] = dir.path();
    o.env["LANG"] = "C";
    // Their suppression is no news on stderr.
    o.env["LSAN_OPTIONS"] = lsan_options() + ":print_suppressions=0";
    // In a sanitizer build, whole stacks, so that a leak of Qt's Wayland platform is
    // known by it wherever it was allocated.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] =
        (asan && *asan ? std::string(asan) + ":" : std::string()) + "fast_unwind_on_malloc=0";
    // Qt's Wayland text input, taken where QT_IM_MODULE is unset, reaches for the seat's
    // keyboard as soon as a name field shows its cursor, and a headless Weston has no
    // seat; the plain compose input method needs none.
    o.env["QT_IM_MODULE"] = "compose";
    o.unset_env = {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE",   "LANGUAGE",     "LC_ALL",
                   "LC_MESSAGES",     "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "QT_ACCESSIBILITY"};
    o.stdout_path = dir.file("tonewell.out");
    o.stderr_path = dir.file("tonewell.err");
    Child panel({bin_path("tonewell")}, o);

    // Up: its window's app id with Weston (the one id, which names its menu entry), its
    // menus on the accessibility bus.
    const std::string app_id = std::string(".set_app_id(\"") + tonewell::base::kAppId + "\")";
    EXPECT_TRUE(eventually(
        [&] {
            return weston.log().find(app_id) != std::string::npos ||
                   !panel.running();
        },
        30s))
        << weston.log().substr(0, 4000);
    std::vector<std::string> menus;
    ASSERT_TRUE(eventually(
        [&] {
            menus = a11y.menus(panel.pid());
            return !menus.empty() || !panel.running();
        },
        30s));
    ASSERT_TRUE(panel.running()) << "exit " << panel.status() << ": " << panel.err();
    EXPECT_NE(weston.log().find(".set_title(\"Tonewell\")"), std::string::npos);
    EXPECT_FALSE(x.asked()) << "the X display beside Wayland was asked";

    // Save parametrs, through its dialog.
    const std::string saved = dir.file("saved");
    {
        Child press = a11y.press(panel.pid(), {"File", "Save parametrs"}, dir.file("press.log"));
        ASSERT_TRUE(a11y.answer_file_dialog(panel.pid(), "Save Tonewell Parametrs", saved, "Save"))
            << "no save dialog; stderr: " << panel.err();
        EXPECT_EQ(press.wait_for(30s), std::optional<int>(0));
    }
    std::vector<int> bytes;
    ASSERT_TRUE(eventually([&] {
        bytes = file_bytes(saved + ".twf");
        return bytes.size() == 33;
    })) << "no profile saved";
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + 4),
              (std::vector<int>{'T', 'W', 'F', 27}));
    EXPECT_EQ(bytes[19], 40); // Master, as the window followed the card

    // The card moves away; Load profile brings it back.
    ASSERT_EQ(card({"set", "14", "0", "5"}).status, 0);
    {
        Child press = a11y.press(panel.pid(), {"File", "Load profile"}, dir.file("press.log"));
        ASSERT_TRUE(
            a11y.answer_file_dialog(panel.pid(), "Open Tonewell Profile", saved + ".twf", "Open"))
            << "no open dialog; stderr: " << panel.err();
        EXPECT_EQ(press.wait_for(30s), std::optional<int>(0));
    }
    EXPECT_TRUE(eventually([&] { return card({"get", "14", "0"}).out == "40\n"; }));

    // Exit ends it normally; the choice's own answer may be lost with the program.
    Child exit_press = a11y.press(panel.pid(), {"File", "Exit"}, dir.file("press.log"));
    EXPECT_EQ(panel.wait_for(30s), std::optional<int>(0)) << panel.err();
    EXPECT_EQ(panel.err(), "");
    EXPECT_FALSE(x.asked()) << "the X display beside Wayland was asked";
}

} // namespace
} // namespace tonewell::test
