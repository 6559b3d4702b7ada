// tonewell --tray with real tray hosts: trayer on a private Xvfb (XEmbed) with real X
// input over the docked icon, and on a private session bus status-notifier-watcher
// with gtk-sni-tray-standalone (StatusNotifierItem), driven through the host's icon
// with xdotool and through gdbus calls as other hosts make them.  What reached the card
// is read back with tonewell-card.

#include "base/app_id.h"
#include "tests/support/notify_session.h"
#include "tests/support/tray_hosts.h"
#include "tests/support/x_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

constexpr int kMaster = 14, kMasterSwitch = 15;

// Master 40, its switch on; the rest as the package's checks have it.
const std::string kProfile("TWF\033\036\037\001\000\001\024\025\001\001\000\005\006\001\000\000"
                           "\050\001\012\013\001\000\007\010\000\001\000\002\001\000",
                           33);

class TrayTest : public XPanelTest {
  protected:
    void SetUp() override {
        XPanelTest::SetUp();
        if (const std::string missing = tray_hosts_missing(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(card({"reset"}).status, 0);
        ASSERT_TRUE(card_is(kMaster, 0, 52));
    }

    // tonewell --tray, with the environment the panel tests give it and `extra`.
    // With -D or -c in `args`, the card is the ALSA device they name (no TONEWELL_DRIVER).
    void start_tray(const std::map<std::string, std::string>& extra = {},
                    std::vector<std::string> args = {"--tray"}) {
        std::map<std::string, std::string> env = panel_env(dir);
        if (args.front() == "-D" || args.front() == "-c")
            env.erase("TONEWELL_DRIVER");
        for (const auto& [k, v] : alsa_options(dir).env)
            env[k] = v;
        for (const auto& [k, v] : extra)
            env[k] = v;
        ChildOptions o = x.background(dir.file("tonewell" + std::to_string(++starts)), env);
        o.unset_env.insert(o.unset_env.end(),
                           {"TONEWELL_ALSA_DEVICE", "XDG_CONFIG_HOME", "ALSA_CONFIG_PATH"});
        if (!env.count("TONEWELL_DRIVER"))
            o.unset_env.push_back("TONEWELL_DRIVER");
        args.insert(args.begin(), bin_path("tonewell"));
        panel = std::make_unique<Child>(args, o);
    }

    bool panel_visible() {
        return !x.xdotool({"search", "--onlyvisible", "--name", "^Tonewell$"}).out.empty();
    }
    bool eventually_card(int id, int value) {
        return eventually([&] { return card_is(id, 0, value); }, 30s);
    }
    std::string profiles_folder() {
        ::mkdir(dir.file(".config").c_str(), 0700);
        ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
        return dir.file(".config/tonewell");
    }
};

// The docked icon on trayer: the point at its middle, from the window tree as xwininfo
// prints it (an embedded window of the program's class, small as an icon is:
// `0x600009 "TWL": ("tonewell" "TWL")  22x22+0+0  +1001+1`).
std::optional<std::pair<std::string, std::string>> docked_icon(const XSession& x) {
    const ProcessResult r = run_process({"/usr/bin/xwininfo", "-root", "-tree"}, x.options());
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(\"tonewell\" \"TWL\")") == std::string::npos)
            continue;
        int w = 0, h = 0, rx = 0, ry = 0, ax = 0, ay = 0;
        const auto at = line.find(")  ");
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at + 3, "%dx%d+%d+%d +%d+%d", &w, &h, &rx, &ry, &ax, &ay) != 6)
            continue;
        if (w >= 8 && w <= 64 && h >= 8 && h <= 64)
            return std::make_pair(std::to_string(ax + w / 2), std::to_string(ay + h / 2));
    }
    return std::nullopt;
}

TEST_F(TrayTest, OnXEmbedTheWheelMovesMasterTheMiddleClickMutesAndALeftClickShowsThePanel) {
    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir)) << "trayer did not start";
    start_tray();
    std::optional<std::pair<std::string, std::string>> at;
    ASSERT_TRUE(eventually([&] { return (at = docked_icon(x)).has_value(); }, 60s))
        << panel->err();
    EXPECT_FALSE(panel_visible()) << "the panel shows though a tray holds the icon";
    auto over_icon = [&](const std::string& button) {
        ASSERT_EQ(x.xdotool({"mousemove", "--sync", at->first, at->second, "click", button}).status,
                  0);
    };

    over_icon("4"); // a notch up: 3 of 64
    EXPECT_TRUE(eventually_card(kMaster, 55)) << get(kMaster, 0);
    over_icon("5");
    over_icon("5");
    EXPECT_TRUE(eventually_card(kMaster, 49)) << get(kMaster, 0);
    over_icon("2"); // middle: Master's switch off
    EXPECT_TRUE(eventually_card(kMasterSwitch, 0));
    over_icon("4"); // up from muted turns it on
    EXPECT_TRUE(eventually_card(kMasterSwitch, 1));
    EXPECT_TRUE(eventually_card(kMaster, 52));

    over_icon("1");
    window = x.wait_for_window("Tonewell", 30s);
    ASSERT_TRUE(window) << "a left click did not show the panel";
    // Shown, the panel follows the card again: an outside change reaches its slider's
    // handler, which writes it back (as the poller's passes do).
    EXPECT_TRUE(passes().wait(2)) << passes().threads();
    over_icon("1");
    EXPECT_TRUE(eventually([&] { return !panel_visible(); }, 30s)) << "a second click left it";

    // File > Exit ends the program with 0.
    over_icon("1");
    window = x.wait_for_window("Tonewell", 30s);
    ASSERT_TRUE(window);
    auto g = x.geometry(*window);
    ASSERT_TRUE(g);
    frame = *g;
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// The wheel and the middle click show the level on screen after their write: dunst on a
// private session bus shows one notification, "Master" and the level as a bar, then
// "muted".
TEST_F(TrayTest, TheWheelAndTheMiddleClickShowTheLevelOnScreen) {
    if (const std::string m = NotifySession::missing("/usr/bin/dunst"); !m.empty())
        GTEST_SKIP() << m;
    NotifySession notify(dir, x.display());
    ASSERT_TRUE(notify.start()) << notify.error();
    ASSERT_TRUE(notify.start_dunst()) << notify.error();
    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir)) << "trayer did not start";
    start_tray({{"DBUS_SESSION_BUS_ADDRESS", notify.env().at("DBUS_SESSION_BUS_ADDRESS")},
                {"XDG_RUNTIME_DIR", notify.env().at("XDG_RUNTIME_DIR")}});
    std::optional<std::pair<std::string, std::string>> at;
    ASSERT_TRUE(eventually([&] { return (at = docked_icon(x)).has_value(); }, 60s))
        << panel->err();
    // The pointer moved there once: xdotool's --sync waits for a move that never comes
    // when the pointer is already where it is sent.
    ASSERT_EQ(x.xdotool({"mousemove", "--sync", at->first, at->second}).status, 0);
    auto over_icon = [&](const std::string& button) {
        ASSERT_EQ(x.xdotool({"click", button}).status, 0);
    };
    auto history_has = [&](const std::string& text) {
        std::string history;
        const bool found = eventually([&] {
            notify.dunstctl({"close-all"});
            history = notify.dunstctl({"history"});
            return history.find(text) != std::string::npos;
        });
        return found ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << history;
    };

    over_icon("4");
    over_icon("4"); // 52 + 6 = 58 of 64: 91%
    EXPECT_TRUE(eventually_card(kMaster, 58)) << get(kMaster, 0);
    EXPECT_TRUE(history_has("\"progress\" : {\n\t\t\t\t\t\"type\" : \"i\",\n\t\t\t\t\t\"data\" : 91"));
    EXPECT_TRUE(history_has("\"data\" : \"91%\""));
    over_icon("2");
    EXPECT_TRUE(eventually_card(kMasterSwitch, 0));
    EXPECT_TRUE(history_has("\"data\" : \"muted\""));
    EXPECT_FALSE(first_line(notify.id_file()).empty());
}

// A second `tonewell` while the panel is hidden in the tray brings it out and ends with
// 0; the icon stays in the tray.
TEST_F(TrayTest, ASecondStartBringsThePanelOutOfTheTray) {
    if (const std::string m = NotifySession::missing("/usr/bin/dbus-daemon"); !m.empty())
        GTEST_SKIP() << m;
    NotifySession bus(dir, x.display());
    ASSERT_TRUE(bus.start()) << bus.error();
    const std::map<std::string, std::string> on_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.env().at("DBUS_SESSION_BUS_ADDRESS")},
        {"XDG_RUNTIME_DIR", bus.env().at("XDG_RUNTIME_DIR")}};
    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir)) << "trayer did not start";
    start_tray(on_bus);
    ASSERT_TRUE(eventually([&] { return docked_icon(x).has_value(); }, 60s)) << panel->err();
    ASSERT_TRUE(eventually([&] { return bus.owned(std::string(base::kAppId) + ".Display_" +
                                                  x.display().substr(1)); }))
        << panel->err();
    EXPECT_FALSE(panel_visible());

    std::map<std::string, std::string> env = panel_env(dir);
    for (const auto& [k, v] : on_bus)
        env[k] = v;
    ProcessOptions o = x.options(env);
    const ProcessResult second = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(tonewell_lines(second.err).empty()) << second.err;
    EXPECT_TRUE(eventually([&] { return panel_visible(); }, 30s)) << panel->err();
    EXPECT_TRUE(panel->running());
    EXPECT_TRUE(docked_icon(x).has_value());
}

TEST_F(TrayTest, WithNoTrayThePanelShowsAndSaysSoInOneLineAndATrayThatComesLaterTakesTheIcon) {
    start_tray();
    window = x.wait_for_window("Tonewell", 60s);
    ASSERT_TRUE(window) << "no tray, and the panel did not show: " << panel->err();
    EXPECT_TRUE(eventually(
        [&] { return panel->err().find("tonewell: no tray holds the icon") != std::string::npos; },
        30s))
        << panel->err();
    int said = 0;
    for (const std::string& line : tonewell_lines(panel->err()))
        said += line.find("tray") != std::string::npos;
    EXPECT_EQ(said, 1) << panel->err();

    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir));
    std::optional<std::pair<std::string, std::string>> at;
    EXPECT_TRUE(eventually([&] { return (at = docked_icon(x)).has_value(); }, 60s))
        << "the icon did not go to the tray that came later";
    ASSERT_TRUE(at);
    ASSERT_EQ(x.xdotool({"mousemove", "--sync", at->first, at->second, "click", "4"}).status, 0);
    EXPECT_TRUE(eventually_card(kMaster, 55));
}

TEST_F(TrayTest, AHiddenPanelKeepsNoRhythmAndShowingItRunsAPassAtOnce) {
    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir));
    start_tray();
    std::optional<std::pair<std::string, std::string>> at;
    ASSERT_TRUE(eventually([&] { return (at = docked_icon(x)).has_value(); }, 60s));
    // Hidden: the poller's timer is not set, so nothing wakes 8 times a second.
    EXPECT_TRUE(eventually([&] { return !passes().timer_set(); }, 30s)) << passes().threads();
    ASSERT_EQ(x.xdotool({"mousemove", "--sync", at->first, at->second, "click", "1"}).status, 0);
    window = x.wait_for_window("Tonewell", 30s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(eventually([&] { return passes().timer_set(); }, 30s)) << passes().threads();
    // An outside change meanwhile is on the panel's slider: its handler writes it back.
    ASSERT_EQ(card({"set", "14", "0", "30"}).status, 0);
    EXPECT_TRUE(eventually([&] { return count_writes(kMaster, 0, 30) > 0; }, 30s));
}

// Under a window manager the panel's close button (openbox's Alt+F4 here) hides it,
// and the program stays in the tray until File > Exit.
TEST_F(TrayTest, ClosingThePanelHidesItAndExitEndsTheProgram) {
    const std::string ready = dir.file("openbox-ready");
    Child wm({"openbox", "--sm-disable", "--startup", "touch " + ready},
             x.background(dir.file("openbox")));
    ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }, 30s));
    Trayer trayer(x);
    ASSERT_TRUE(trayer.start(dir));
    start_tray();
    std::optional<std::pair<std::string, std::string>> at;
    ASSERT_TRUE(eventually([&] { return (at = docked_icon(x)).has_value(); }, 60s)) << panel->err();
    auto show = [&] {
        ASSERT_EQ(x.xdotool({"mousemove", "--sync", at->first, at->second, "click", "1"}).status, 0);
        window = x.wait_for_window("Tonewell", 30s);
        ASSERT_TRUE(window) << "a left click did not show the panel";
    };
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_TRUE(eventually(
        [&] {
            x.xdotool({"windowactivate", "--sync", *window, "key", "alt+F4"});
            return eventually([&] { return !panel_visible(); }, 2s);
        },
        30s))
        << "the close did not hide the panel";
    EXPECT_TRUE(panel->running()) << "the close ended the program: " << panel->err();
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// --tray is the panel's mode: with a profile, or spelled with one dash, it is refused
// in one line, status 1, and nothing reaches the card.
TEST_F(TrayTest, ACommandLineItCannotTakeIsRefusedInOneLine) {
    write_file(dir.file("evening.twf"), kProfile);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--tray", dir.file("evening.twf")},
         "tonewell: --tray puts the panel in the tray, so it takes no PROFILE"},
        {{dir.file("evening.twf"), "--tray"},
         "tonewell: --tray puts the panel in the tray, so it takes no PROFILE"},
        {{"--tray=yes"}, "tonewell: option '--tray' takes no value"},
        {{"-tray"}, "--tray"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {bin_path("tonewell")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessOptions o = x.options(panel_env(dir));
        const ProcessResult r = run_process(argv, o);
        EXPECT_EQ(r.status, 1) << c.args.front();
        EXPECT_EQ(tonewell_lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
    EXPECT_TRUE(journal().empty());
}

class SniTrayTest : public TrayTest {
  protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(bus.start()) << bus.error();
        ASSERT_TRUE(bus.start_watcher()) << bus.error();
        ASSERT_TRUE(bus.start_host()) << bus.error();
    }
    // The item's name once the watcher holds it.
    std::string registered_item() {
        std::string name;
        eventually(
            [&] {
                const std::string items = bus.items();
                const auto at = items.find("org.kde.StatusNotifierItem-");
                if (at == std::string::npos)
                    return false;
                name = items.substr(at, items.find('\'', at) - at);
                return true;
            },
            60s);
        return name;
    }
    std::string item_call(const std::string& method, const std::vector<std::string>& args) {
        return bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem." + method, args);
    }
    std::string item_property(const std::string& name) {
        return TrayBus::unwrapped(bus.call(item, "/StatusNotifierItem",
                                           "org.freedesktop.DBus.Properties.Get",
                                           {"org.kde.StatusNotifierItem", name}));
    }
    std::string layout() {
        return bus.call(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"});
    }
    // The id of the menu item labelled `label` in a layout gdbus printed.
    static int item_id(const std::string& layout, const std::string& label) {
        const auto at = layout.find("'label': <'" + label + "'>");
        if (at == std::string::npos)
            return -1;
        const auto open = layout.rfind("<(", at);
        return open == std::string::npos ? -1 : std::atoi(layout.c_str() + open + 2);
    }
    void start_on_bus() {
        start_tray(bus.env());
        item = registered_item();
        ASSERT_FALSE(item.empty()) << "the watcher holds no item: " << panel->err();
    }

    TrayBus bus{dir, x.display()};
    std::string item;
};

TEST_F(SniTrayTest, TheItemSaysWhatItIsAndItsScrollAndSecondaryActivateMoveMaster) {
    start_on_bus();
    EXPECT_FALSE(panel_visible());
    EXPECT_EQ(item_property("Id"), std::string("'") + base::kAppId + "'");
    EXPECT_EQ(item_property("Category"), "'Hardware'");
    EXPECT_EQ(item_property("ItemIsMenu"), "false");
    EXPECT_EQ(item_property("Menu"), "objectpath '/MenuBar'");
    EXPECT_NE(item_property("ToolTip").find("Master 81%"), std::string::npos)
        << item_property("ToolTip");

    struct Step {
        const char* what;
        std::string delta, orientation;
        int master, on;
    };
    const Step steps[] = {
        {"a notch up, in 120ths", "120", "vertical", 55, 1},
        {"a notch down", "-120", "vertical", 52, 1},
        {"a GTK host's notch up", "-1", "vertical", 55, 1},
        {"horizontal is reversed", "120", "horizontal", 52, 1},
        {"a touchpad's 30", "30", "vertical", 52, 1},
        {"and 30", "30", "vertical", 52, 1},
        {"and 30", "30", "vertical", 52, 1},
        {"and the fourth makes a notch", "30", "vertical", 55, 1},
    };
    for (const Step& s : steps) {
        EXPECT_NE(item_call("Scroll", {s.delta, s.orientation}), "") << s.what;
        EXPECT_TRUE(eventually_card(kMaster, s.master)) << s.what << ": " << get(kMaster, 0);
    }
    item_call("SecondaryActivate", {"0", "0"});
    EXPECT_TRUE(eventually_card(kMasterSwitch, 0));
    EXPECT_TRUE(eventually([&] { return item_property("ToolTip").find("muted") != std::string::npos; },
                           30s))
        << item_property("ToolTip");
    item_call("Scroll", {"120", "vertical"});
    EXPECT_TRUE(eventually_card(kMasterSwitch, 1));
    EXPECT_TRUE(eventually_card(kMaster, 58));
    // 64 is the top: a notch stops there.
    for (int i = 0; i < 3; ++i)
        item_call("Scroll", {"120", "vertical"});
    EXPECT_TRUE(eventually_card(kMaster, 64));

    // An outside change reaches the tooltip.
    ASSERT_EQ(card({"set", "14", "0", "32"}).status, 0);
    EXPECT_TRUE(eventually(
        [&] { return item_property("ToolTip").find("Master 50%") != std::string::npos; }, 30s))
        << item_property("ToolTip");

    item_call("Activate", {"0", "0"});
    EXPECT_TRUE(x.wait_for_window("Tonewell", 30s)) << "Activate did not show the panel";
}

// -D chooses the card, as for the panel: here the simulated card through the plugin's
// ALSA device, the environment naming none.
TEST_F(SniTrayTest, TheCardOptionsChooseTheCardTheIconMoves) {
    std::map<std::string, std::string> env = bus.env();
    start_tray(env, {"-D", "tonewell", "--tray"});
    item = registered_item();
    ASSERT_FALSE(item.empty()) << panel->err();
    item_call("Scroll", {"120", "vertical"});
    EXPECT_TRUE(eventually_card(kMaster, 55)) << get(kMaster, 0) << panel->err();
    EXPECT_NE(item_property("ToolTip").find("tonewell"), std::string::npos)
        << item_property("ToolTip");
}

TEST_F(SniTrayTest, TheMenuShowsTheProfilesLoadsOneWritesTheAutostartEntryAndQuits) {
    write_file(profiles_folder() + "/evening.twf", kProfile);
    write_file(profiles_folder() + "/not-a-profile.txt", "x");
    start_on_bus();
    const std::string menu = layout();
    for (const char* label : {"Show panel", "Profiles", "evening", "Start in the tray at login", "Quit"})
        EXPECT_NE(item_id(menu, label), -1) << label << " not in " << menu;
    EXPECT_EQ(menu.find("not-a-profile"), std::string::npos);
    EXPECT_NE(bus.call(item, "/MenuBar", "com.canonical.dbusmenu.AboutToShow", {"0"}), "");

    // A profile chosen is loaded as Load profile loads it.
    bus.call(item, "/MenuBar", "com.canonical.dbusmenu.Event",
             {std::to_string(item_id(menu, "evening")), "clicked", "<0>", "0"});
    EXPECT_TRUE(eventually_card(kMaster, 40)) << get(kMaster, 0);

    const std::string entry = dir.file(".config/autostart/") + base::kAppId + ".desktop";
    bus.call(item, "/MenuBar", "com.canonical.dbusmenu.Event",
             {std::to_string(item_id(menu, "Start in the tray at login")), "clicked", "<0>", "0"});
    ASSERT_TRUE(eventually([&] { return !read_text(entry).empty(); }, 30s));
    EXPECT_NE(read_text(entry).find(" --tray\n"), std::string::npos) << read_text(entry);
    EXPECT_NE(read_text(entry).find("Exec=\"" + bin_path("tonewell")), std::string::npos)
        << read_text(entry);
    EXPECT_TRUE(eventually(
        [&] { return layout().find("'toggle-state': <1>") != std::string::npos; }, 30s));
    bus.call(item, "/MenuBar", "com.canonical.dbusmenu.Event",
             {std::to_string(item_id(menu, "Start in the tray at login")), "clicked", "<0>", "0"});
    EXPECT_TRUE(eventually([&] { return ::access(entry.c_str(), F_OK) != 0; }, 30s));

    bus.call(item, "/MenuBar", "com.canonical.dbusmenu.Event",
             {std::to_string(item_id(menu, "Quit")), "clicked", "<0>", "0"});
    EXPECT_EQ(panel->wait_for(30s), std::optional<int>(0)) << panel->err();
}

TEST_F(SniTrayTest, TheHostsIconTakesTheWheelAndClicksAndARestartedWatcherGetsTheItemAgain) {
    start_on_bus();
    // The host packs its icons from the left of its bar at the top of the screen: the
    // icon is where a wheel notch moves Master.
    int at_x = -1;
    for (int px = 5; px < 200 && at_x < 0; px += 10) {
        x.xdotool({"mousemove", "--sync", std::to_string(px), "15", "click", "4"});
        if (eventually([&] { return !card_is(kMaster, 0, 52); }, 1s))
            at_x = px;
    }
    ASSERT_GE(at_x, 0) << "no icon on the host's bar took the wheel";
    EXPECT_TRUE(eventually_card(kMaster, 55));
    // The pointer is still over the icon the search found.
    x.xdotool({"click", "5"});
    EXPECT_TRUE(eventually_card(kMaster, 52));
    x.xdotool({"click", "2"});
    EXPECT_TRUE(eventually_card(kMasterSwitch, 0));
    x.xdotool({"click", "1"});
    EXPECT_TRUE(x.wait_for_window("Tonewell", 30s)) << "a left click did not show the panel";

    bus.stop_watcher();
    ASSERT_TRUE(bus.start_watcher()) << bus.error();
    EXPECT_TRUE(eventually([&] { return bus.items().find(item) != std::string::npos; }, 60s))
        << "not registered again: " << bus.items();
}

} // namespace
} // namespace tonewell::test
