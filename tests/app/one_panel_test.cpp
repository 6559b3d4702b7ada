// The panel as a desktop runs it, under Xvfb with openbox and a private session bus: a
// volume key bound in openbox's configuration to `tonewell --master up`, pressed with
// xdotool, with dunst showing the level; and one panel per user and display, a second
// start bringing the first up (minimised before) and ending with 0, commands never
// blocked by the running panel, and a panel that crashed blocking no later start.

#include "tests/support/lsan_options.h"
#include "tests/support/notify_session.h"
#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::test {
namespace {

class DesktopSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string m = NotifySession::missing("/usr/bin/openbox"); !m.empty())
            GTEST_SKIP() << m;
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ASSERT_TRUE(bus.start()) << bus.error();
        ASSERT_EQ(card({"reset"}).status, 0);
        ASSERT_EQ(card({"set", "14", "0", "30"}).status, 0);
    }

    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e = bus.env();
        e["TONEWELL_DRIVER"] = "sim";
        e["TONEWELL_SIM_CARD"] = dir.file("card");
        e["HOME"] = dir.path();
        e["LSAN_OPTIONS"] = lsan_options();
        return e;
    }
    ProcessOptions options() const {
        ProcessOptions o;
        o.env = env();
        o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        return o;
    }
    ProcessResult card(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        return run_process(args, options());
    }
    ProcessResult tonewell(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell"));
        return run_process(args, options());
    }
    ProcessResult xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, options());
    }

    // openbox with a configuration of the test's own, waited for until it manages.
    void start_openbox(const std::string& keyboard = "") {
        const std::string config = dir.file("rc.xml");
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                 "<keyboard>"
                              << keyboard << "</keyboard></openbox_config>\n";
        const std::string ready = dir.file("openbox-ready");
        ChildOptions o;
        o.env = env();
        o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        o.stderr_path = o.stdout_path = dir.file("openbox.log");
        wm.start({"openbox", "--sm-disable", "--config-file", config, "--startup",
                  "touch " + ready},
                 o);
        ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }))
            << read_text(dir.file("openbox.log"));
    }

    // A panel in the background; its output in panel-N.log.
    Child& start_panel() {
        ChildOptions o;
        o.env = env();
        o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        o.stderr_path = o.stdout_path = dir.file("panel-" + std::to_string(panels.size()) + ".log");
        panels.emplace_back(std::vector<std::string>{bin_path("tonewell")}, o);
        return panels.back();
    }
    // The visible windows of process `pid`.
    std::vector<std::string> visible_windows(pid_t pid) const {
        const ProcessResult r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
        std::vector<std::string> ids;
        std::istringstream in(r.out);
        for (std::string id; std::getline(in, id);)
            if (!id.empty())
                ids.push_back(id);
        return ids;
    }
    std::string map_state(const std::string& window) const {
        const ProcessResult r = run_process({"/usr/bin/xwininfo", "-id", window}, options());
        const auto at = r.out.find("Map State: ");
        return at == std::string::npos ? "" : r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
    }

    TempDir dir;
    XSession x{dir};
    NotifySession bus{dir, x.display()};
    Child wm;
    std::deque<Child> panels;
};

// XF86AudioRaiseVolume bound in openbox runs `tonewell --master up`: Master is read back
// a notch up after each press, and dunst shows one notification however many.
TEST_F(DesktopSession, AVolumeKeyBoundInOpenboxMovesMasterAndShowsTheLevel) {
    const bool dunst = NotifySession::missing("/usr/bin/dunst").empty();
    if (dunst) {
        ASSERT_TRUE(bus.start_dunst()) << bus.error();
    }
    start_openbox("<keybind key=\"XF86AudioRaiseVolume\"><action name=\"Execute\"><command>" +
                  bin_path("tonewell") + " --master up</command></action></keybind>");
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        ASSERT_EQ(xdotool({"key", "XF86AudioRaiseVolume"}).status, 0);
        const std::string want = std::to_string(30 + 3 * press) + "\n";
        EXPECT_TRUE(eventually([&] { return card({"get", "14", "0"}).out == want; }))
            << card({"get", "14", "0"}).out << read_text(dir.file("openbox.log"));
        if (dunst) {
            EXPECT_TRUE(eventually([&] {
                return ::access(bus.id_file().c_str(), F_OK) == 0 &&
                       bus.dunstctl({"count", "displayed"}) == "1\n";
            })) << bus.dunstctl({"count", "displayed"});
        }
    }
}

// A second start brings the running panel up out of its minimised state and ends with
// 0; no second window shows.  --master and an apply go on beside it.  The panel killed,
// its name is gone with it, and the next start is a panel of its own.
TEST_F(DesktopSession, ASecondStartBringsTheRunningPanelUpAndEnds) {
    start_openbox();
    Child& first = start_panel();
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = visible_windows(first.pid())).size() == 1; }))
        << read_text(dir.file("panel-0.log"));
    const std::string window = windows.front();
    ASSERT_EQ(xdotool({"windowminimize", window}).status, 0);
    ASSERT_TRUE(eventually([&] { return map_state(window) == "IsUnMapped"; }));

    const ProcessResult second = tonewell({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(tonewell_lines(second.err).empty()) << second.err;
    EXPECT_TRUE(eventually([&] { return map_state(window) == "IsViewable"; }))
        << map_state(window);
    EXPECT_TRUE(first.running());
    const ProcessResult all = xdotool({"search", "--onlyvisible", "--class", "TWL"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1) << all.out;

    // Commands are never blocked by the running panel.
    ProcessResult r = tonewell({"--master", "up"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card({"get", "14", "0"}).out, "33\n");
    std::string profile = "TWF\x1b";
    profile.append(29, '\0');
    std::ofstream(dir.file("p.twf"), std::ios::binary) << profile;
    r = tonewell({dir.file("p.twf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(card({"get", "14", "0"}).out, "0\n");

    // Crashed: nothing left blocks the next start.
    ::kill(first.pid(), SIGKILL);
    first.wait_for(std::chrono::seconds(10));
    Child& next = start_panel();
    EXPECT_TRUE(eventually([&] { return visible_windows(next.pid()).size() == 1; }))
        << read_text(dir.file("panel-1.log"));
    EXPECT_TRUE(next.running());
}

} // namespace
} // namespace tonewell::test
