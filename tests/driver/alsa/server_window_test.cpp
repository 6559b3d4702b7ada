// The real program's window on a real PipeWire, through the `pipewire` and `pulse`
// control devices, driven by real X input on a private Xvfb.  pactl is the witness of
// what the window wrote; a file dialog that maps is the witness that the window's
// thread answers.

#include "tests/support/panel_world.h"
#include "tests/support/pipewire_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

const char* const kSaveDialog = "Save Tonewell Parametrs";

class ServerWindow : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (const std::string why = PipewireSession::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ASSERT_TRUE(watch.ok());
        ASSERT_FALSE(form.widgets.empty());
        ASSERT_TRUE(pw.start()) << pw.error();
        ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "40000"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(open_panel());
    }
    void TearDown() override {
        if (panel.running()) {
            watch.request_close(window);
            if (!panel.wait_for(20s))
                panel.stop();
        }
    }

    void open_panel() {
        ChildOptions o;
        o.env = pw.env();
        o.unset_env = pw.unset_env();
        o.env["TONEWELL_DRIVER"] = "alsa";
        o.env["TONEWELL_ALSA_DEVICE"] = GetParam();
        o.env["LSAN_OPTIONS"] = lsan_options();
        o.env["DISPLAY"] = x.display();
        o.stderr_path = pw.dir().file("panel.err");
        panel.start({bin_path("tonewell")}, o);
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            const xcb_window_t w = watch.wait_mapped(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            ASSERT_NE(w, 0u) << "no window; stderr: " << panel.err();
            const std::string pid = watch.property(w, "_NET_WM_PID");
            uint32_t owner = 0;
            if (pid.size() >= 4)
                std::memcpy(&owner, pid.data(), 4);
            if (owner != static_cast<uint32_t>(panel.pid()))
                continue;
            window = w;
            const Geometry g = watch.geometry(w);
            origin_x = g.x;
            origin_y = g.y + g.height - form.client_height;
            const PanelPasses passes(panel.pid());
            ASSERT_TRUE(passes.wait_requested(4)) // its first passes
                << panel.err() << passes.threads();
            return;
        }
        FAIL() << "no window of the panel's";
    }

    int xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = {{"DISPLAY", x.display()}};
        o.timeout_ms = 10000;
        return run_process(argv, o).status;
    }
    std::string sx(const std::string& name) const {
        const FormWidget& w = form.widgets.at(name);
        return std::to_string(origin_x + w.x + w.width / 2);
    }
    std::string sy(const std::string& name) const {
        const FormWidget& w = form.widgets.at(name);
        return std::to_string(origin_y + w.y + w.height / 2);
    }
    // One notch of the wheel over Master's slider: 4 up, 5 down.  The pointer lands on a
    // point it is not on already: xdotool's --sync waits for a move that never comes.
    void wheel_master(int button) {
        const FormWidget& w = form.widgets.at("TrackBar1");
        const int y = origin_y + w.y + w.height / 2 + (++moves % 2 ? 3 : -3);
        xdotool({"mousemove", "--sync", sx("TrackBar1"), std::to_string(y), "click",
                 std::to_string(button)});
    }

    // F2 opens the save dialog, which only the window's thread can do; gives how long
    // it took to map (or the timeout), and closes it again.
    std::chrono::milliseconds dialog_answer(std::chrono::milliseconds timeout = 5s) {
        const auto start = Clock::now();
        xdotool({"windowfocus", "--sync", std::to_string(window), "key", "F2"});
        const xcb_window_t dialog = watch.wait_mapped(timeout);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (!dialog)
            return timeout;
        const bool closed = PanelWorld::eventually(
            [&] {
                xdotool({"windowfocus", "--sync", std::to_string(dialog), "key", "Escape"});
                return !panel_has_dialog();
            },
            10s);
        EXPECT_TRUE(closed) << "the save dialog stayed open";
        return took;
    }
    bool panel_has_dialog() {
        ProcessOptions o;
        o.env = {{"DISPLAY", x.display()}};
        o.timeout_ms = 10000;
        return !run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                             std::string("^") + kSaveDialog + "$"},
                            o)
                    .out.empty();
    }

    // Waits for `count` passes of the panel's; says what its threads do when they do not
    // come.
    testing::AssertionResult passes_pass(int count) {
        const PanelPasses passes(panel.pid());
        if (passes.wait(count))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << count << " passes did not come; stderr: " << panel.err() << passes.threads();
    }

    std::vector<int64_t> sink_volume() { return pw.levels("get-sink-volume", "nullsink"); }

    PipewireSession pw;
    Xvfb x;
    XWatch watch{x.display()};
    Form form = read_form();
    Child panel;
    xcb_window_t window = 0;
    int origin_x = 0, origin_y = 0;
    int moves = 0;
};

// Levels the window cannot show exactly, or shows as its top, stay as they were set:
// its passes write back what they read, never their own rounding of it.
TEST_P(ServerWindow, LevelsSetWithPactlSurviveTenPassesAndAChangeShowsWithinTwo) {
    struct Case {
        std::vector<std::string> set;
        std::vector<int64_t> stays;
    };
    for (const Case& c : {Case{{"70%", "30%"}, {45875, 19660}}, Case{{"150%"}, {98304, 98304}}}) {
        std::vector<std::string> args = {"set-sink-volume", "nullsink"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ASSERT_EQ(pw.pactl(args).status, 0);
        ASSERT_TRUE(passes_pass(10));
        EXPECT_EQ(sink_volume(), c.stays) << c.set.front();
    }

    // From the top (150%) to 20000: within two passes the slider stands there, so a
    // notch of the wheel moves Master from there and not from the top.
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);
    ASSERT_TRUE(passes_pass(2));
    wheel_master(4);
    std::vector<int64_t> after;
    EXPECT_TRUE(PanelWorld::eventually([&] {
        after = sink_volume();
        return after.size() == 2 && after[0] != 20000;
    })) << "the notch wrote nothing; stderr: "
        << panel.err();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_LT(std::abs(after[0] - 20000), 8000) << after[0] << ": moved from a stale level";
    EXPECT_EQ(after[0], after[1]);
    EXPECT_TRUE(panel.running());
}

TEST_P(ServerWindow, AStoppedServerNeverFreezesTheWindowAndARestartedOneIsPickedUp) {
    ASSERT_LT(dialog_answer(), 5s) << "no dialog even with the server running";

    pw.signal_servers(SIGSTOP);
    std::chrono::milliseconds worst{0};
    const auto until = Clock::now() + 10s;
    for (int i = 0; Clock::now() < until; ++i) {
        wheel_master(i % 2 ? 5 : 4);
        std::this_thread::sleep_for(100ms);
        if (i % 20 == 0)
            worst = std::max(worst, dialog_answer());
    }
    EXPECT_LT(worst, 1s) << "the window answered input late with the server stopped";

    pw.signal_servers(SIGKILL);
    worst = std::max(worst, dialog_answer());
    EXPECT_LT(worst, 1s) << "the window answered input late with the server dead";

    ASSERT_TRUE(pw.restart()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);
    // The two seconds in which a restarted server's values show, as the panel's own
    // passes count them.
    ASSERT_TRUE(passes_pass(17));
    wheel_master(4);
    std::vector<int64_t> after;
    EXPECT_TRUE(PanelWorld::eventually([&] {
        after = sink_volume();
        return after.size() == 2 && after[0] != 20000;
    })) << "the window wrote nothing to the new server; stderr: "
        << panel.err();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_LT(std::abs(after[0] - 20000), 8000) << after[0] << ": not the new server's level";
    EXPECT_TRUE(panel.running()) << panel.err();
}

INSTANTIATE_TEST_SUITE_P(Devices, ServerWindow, testing::Values("pipewire", "pulse"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace tonewell::test
