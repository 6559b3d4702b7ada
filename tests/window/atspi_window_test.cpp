// The panel as a screen reader reads it: the program on a private Xvfb with a session
// bus and an accessibility bus of the test's own (tests/support/atspi_session.h), read
// through AT-SPI with pyatspi, on simulated cards made from real cards' listings, on the
// simulated card directly and through the ALSA plugin.  What a level should be told as
// comes from the driver in this process, on the same card file.

#include "driver/backend.h"
#include "driver/uniaud.h"
#include "tests/support/alsa_support.h"
#include "tests/support/atspi_session.h"
#include "tests/support/lsan_options.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

// One control as read: atspi_read.py's line.
struct Said {
    std::string role, name, description, value, states;
    bool has(const char* state) const {
        std::istringstream in(states);
        for (std::string s; std::getline(in, s, ',');)
            if (s == state)
                return true;
        return false;
    }
    int level() const { return std::atoi(value.c_str()); }
};

std::vector<Said> parse(const std::vector<std::string>& lines) {
    std::vector<Said> out;
    for (const std::string& line : lines) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            f.push_back(field);
        f.resize(5);
        out.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return out;
}

// The level sliders that show one control whatever the record line.
const std::pair<const char*, int32_t> kLevels[] = {
    {"Master level", driver::kMasterVolume},       {"Front left level", driver::kFrontVolume},
    {"Front right level", driver::kFrontVolume},   {"HPhone left level", driver::kHPhoneVolume},
    {"HPhone right level", driver::kHPhoneVolume}, {"Beep left level", driver::kBeepVolume},
    {"Beep right level", driver::kBeepVolume},     {"Mic Boost level", driver::kMicBoost},
};

class ScreenReader : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = AtspiSession::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        a11y = std::make_unique<AtspiSession>(dir, x.display());
        ASSERT_TRUE(a11y->start()) << a11y->error();
        env = a11y->env();
        env["TONEWELL_DRIVER"] = "sim";
        env["TONEWELL_SIM_CARD"] = dir.file("card");
        env["HOME"] = dir.path();
        env["LSAN_OPTIONS"] = lsan_options();
        // What the window should say comes from the driver here, on the same card.
        const char* outer = std::getenv("TONEWELL_SIM_CARD");
        outer_card_ = outer ? std::optional<std::string>(outer) : std::nullopt;
        ::setenv("TONEWELL_SIM_CARD", dir.file("card").c_str(), 1);
        replaced_ = driver::install_backend(driver::make_sim_backend());
    }
    void TearDown() override {
        panel.reset();
        if (replaced_)
            driver::install_backend(std::move(replaced_));
        if (outer_card_)
            ::setenv("TONEWELL_SIM_CARD", outer_card_->c_str(), 1);
        else
            ::unsetenv("TONEWELL_SIM_CARD");
    }

    // The panel through the ALSA plugin instead of on the simulated card directly.
    void through_the_plugin() {
        write_file(dir.file(".asoundrc"), asoundrc_text());
        env["TONEWELL_DRIVER"] = "alsa";
        env["TONEWELL_ALSA_DEVICE"] = "tonewell";
    }

    ProcessResult card(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin_path("tonewell-card")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", dir.file("card")}};
        return run_process(argv, o);
    }

    // The panel on a card made from `listing`, read once its first pass is shown.
    void open_panel(const std::string& listing) {
        ASSERT_EQ(card({"reset", "--from", card_listing_path(listing)}).status, 0);
        ChildOptions o = x.background(dir.file("tonewell"), env);
        for (const std::string& name : AtspiSession::unset_env())
            if (!o.env.count(name))
                o.unset_env.push_back(name);
        panel = std::make_unique<Child>(std::vector<std::string>{bin_path("tonewell")}, o);
        window = x.wait_for_window("Tonewell", 30s);
        ASSERT_TRUE(window) << "no window; stderr: " << panel->err();
        const bool shown = eventually(
            [&] {
                now = parse(a11y->read(panel->pid()));
                const Said* master = find("Master level");
                return now.size() == 27 && master &&
                       master->description == driver::current_level_text(driver::kMasterVolume, 0);
            },
            30s);
        ASSERT_TRUE(shown) << "the panel is not read as it should be:\n"
                           << table() << "stderr: " << panel->err() << a11y->logs();
    }

    // Reads the panel again.
    void reread() { now = parse(a11y->read(panel->pid())); }

    const Said* find(const std::string& name) const {
        for (const Said& s : now)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    std::string focused() const {
        for (const Said& s : now)
            if (s.has("focused"))
                return s.name;
        return {};
    }

    std::string table() const {
        std::string out;
        for (const Said& s : now)
            out += s.role + " | " + s.name + " | " + s.description + " | " + s.value + " | " +
                   s.states + "\n";
        return out;
    }

    // The window takes the keyboard, as a click on it would give it; its focus is on
    // its first control then.
    bool take_the_keyboard() {
        return eventually([&] {
            x.xdotool({"windowfocus", "--sync", *window});
            reread();
            return !focused().empty();
        });
    }

    void keys(const std::string& key) {
        ASSERT_EQ(x.xdotool({"windowfocus", "--sync", *window, "key", key}).status, 0);
    }

    // A click on a point of the client area (the design's Left and Top, summed over
    // the parents).
    void click(int x_in_client, int y_in_client) {
        const auto g = x.geometry(*window);
        ASSERT_TRUE(g);
        const int left = g->x, top = g->y + g->height - 265;
        ASSERT_EQ(x.xdotool({"mousemove", "--sync", std::to_string(left + x_in_client),
                             std::to_string(top + y_in_client), "click", "1"})
                      .status,
                  0);
    }

    // Each level slider's description is its level as the driver tells it, for the
    // value it shows, once the window has told the screen reader what it shows now.
    void expect_levels_as_the_driver_tells_them() {
        const auto differing = [&] {
            std::string out;
            for (const auto& [name, id] : kLevels) {
                const Said* s = find(name);
                if (!s) {
                    out += name + std::string(": not read\n");
                    continue;
                }
                if (!s->has("enabled"))
                    continue;
                const std::string told =
                    driver::level_text(id, driver::describe_control(id), s->level());
                if (s->description != told)
                    out += name + std::string(" at ") + s->value + ": " + s->description +
                           ", the driver tells " + told + "\n";
            }
            return out;
        };
        eventually([&] {
            reread();
            return differing().empty();
        });
        EXPECT_EQ(differing(), "") << table();
    }

    TempDir dir;
    XSession x{dir};
    std::unique_ptr<AtspiSession> a11y;
    std::map<std::string, std::string> env;
    std::unique_ptr<Child> panel;
    std::optional<std::string> window;
    std::vector<Said> now;

  private:
    std::unique_ptr<driver::Backend> replaced_;
    std::optional<std::string> outer_card_;
};

// Every slider, check box and radio button is called by what it is, each by a name of
// its own, the side said where there are two; the "Record" controls say the line chosen.
TEST_F(ScreenReader, EveryControlHasANameOfItsOwnThatSaysWhatItIs) {
    ASSERT_NO_FATAL_FAILURE(open_panel("01-hda-desktop-ich9-realtek-style.txt"));
    std::set<std::string> all, sliders_and_boxes;
    int radios = 0;
    for (const Said& s : now) {
        EXPECT_FALSE(s.name.empty()) << s.role;
        all.insert(s.name);
        if (s.role == "radio button")
            ++radios;
        else
            sliders_and_boxes.insert(s.name);
    }
    EXPECT_EQ(all.size(), now.size()) << table();
    EXPECT_EQ(sliders_and_boxes.size(), 23u) << table();
    EXPECT_EQ(radios, 4);
    for (const char* name :
         {"Master level", "Master on", "Front left level", "Front left on", "Front right on",
          "Front balance lock", "HPhone right level", "Beep left on", "Record balance lock",
          "Record right level, no line chosen", "Record left on, no line chosen", "Mic Boost level",
          "Input source: microphone", "Input source: line in", "Record mixer: line 1",
          "Record mixer: line 2"})
        EXPECT_NE(find(name), nullptr) << name << " is not read:\n" << table();
    // A left says its side, and has its right beside it.
    for (const Said& s : now)
        if (const auto at = s.name.find(" left "); at != std::string::npos) {
            const std::string right = s.name.substr(0, at) + " right " + s.name.substr(at + 6);
            EXPECT_NE(find(right), nullptr) << s.name;
        }

    // "Line 2" (RadioButtonLine2, at 280 + 62 + 10, 141 + 36 in the client area).
    ASSERT_NO_FATAL_FAILURE(click(280 + 62 + 10 + 10, 141 + 36 + 10));
    EXPECT_TRUE(eventually([&] {
        reread();
        return find("Record left level, line 2") && find("Record right on, line 2");
    })) << table();
    const Said* level = find("Record left level, line 2");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->description,
              driver::level_text(driver::kRecord2Volume,
                                 driver::describe_control(driver::kRecord2Volume), level->level()));
    EXPECT_NE(find("Record balance lock"), nullptr) << "the lock stands for no line";
}

// Levels in the card's own terms, following the card and the keyboard: on a card whose
// listing has dB lines, read on the simulated card and through the ALSA plugin alike.
class LevelsInWords : public ScreenReader, public testing::WithParamInterface<bool> {};

TEST_P(LevelsInWords, FollowTheCardAndTheKeyboard) {
    if (GetParam())
        through_the_plugin();
    ASSERT_NO_FATAL_FAILURE(open_panel("01-hda-desktop-ich9-realtek-style.txt"));
    expect_levels_as_the_driver_tells_them();
    for (const char* name : {"Master level", "Front left level", "Beep right level"}) {
        const Said* s = find(name);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->description.ends_with(" dB")) << name << ": " << s->description;
    }
    // No line chosen: the record sliders stand for nothing yet, and say to choose one.
    const Said* record = find("Record left level, no line chosen");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->description, "choose a line under Record Mixer first");

    // Another program moves Master.
    const std::string before = find("Master level")->description;
    ASSERT_EQ(card({"set", "14", "0", "20"}).status, 0);
    const std::string moved = driver::current_level_text(driver::kMasterVolume, 0);
    ASSERT_NE(moved, before);
    EXPECT_TRUE(eventually([&] {
        reread();
        return find("Master level") && find("Master level")->description == moved;
    })) << table();
    expect_levels_as_the_driver_tells_them();

    // The keyboard: the window takes it with the focus on Master's switch; Tab goes on
    // to Master's level, and Page Down moves it five steps.
    ASSERT_TRUE(take_the_keyboard()) << table();
    EXPECT_EQ(focused(), "Master on");
    ASSERT_NO_FATAL_FAILURE(keys("Tab"));
    EXPECT_TRUE(eventually([&] {
        reread();
        return focused() == "Master level";
    })) << table();
    const int level = find("Master level")->level();
    // What a screen reader hears as the key goes down: the new level, in words.
    const std::vector<std::string> heard =
        a11y->hear(panel->pid(), "Master level", moved,
                   {"/usr/bin/xdotool", "windowfocus", "--sync", *window, "key", "Page_Down"});
    std::string told;
    EXPECT_TRUE(eventually([&] {
        told = driver::current_level_text(driver::kMasterVolume, 0);
        return told != moved;
    })) << "the key moved nothing";
    EXPECT_NE(std::find(heard.begin(), heard.end(), "description\tMaster level\t" + told),
              heard.end())
        << "heard:\n"
        << testing::PrintToString(heard) << "\n"
        << table();
    EXPECT_TRUE(eventually([&] {
        reread();
        const Said* s = find("Master level");
        return s && s->level() < level && s->level() >= level - 6 &&
               s->description == driver::current_level_text(driver::kMasterVolume, 0) &&
               s->description != moved;
    })) << table();
}

INSTANTIATE_TEST_SUITE_P(Card, LevelsInWords, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughThePlugin" : "Simulated");
                         });

// A card whose listing has no dB lines (an old AC'97 card's): every level in percent of
// its element's range.
TEST_F(ScreenReader, LevelsWithoutADbScaleAreToldInPercent) {
    ASSERT_NO_FATAL_FAILURE(open_panel("08-ac97-ali-m5451-cmi9739.txt"));
    expect_levels_as_the_driver_tells_them();
    int told = 0;
    for (const auto& [name, id] : kLevels) {
        const Said* s = find(name);
        ASSERT_NE(s, nullptr) << name;
        if (s->has("enabled")) {
            EXPECT_TRUE(s->description.ends_with("%")) << name << ": " << s->description;
            ++told;
        }
    }
    EXPECT_GE(told, 3) << table();
}

// A real PipeWire's `pipewire` device tells no dB scale: Master in percent of its range,
// following the server's volume as pactl sets it.
TEST_F(ScreenReader, OnPipewireMasterIsToldInPercentAndFollowsTheServer) {
    if (const std::string why = PipewireSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    PipewireSession pw;
    ASSERT_TRUE(pw.start()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20%"}).status, 0);
    // The server's sockets by their own variables; the session bus stays the reader's.
    for (const auto& [name, value] : pw.env())
        if (name != "DBUS_SESSION_BUS_ADDRESS" && name != "XDG_RUNTIME_DIR" && name != "HOME")
            env[name] = value;
    env["TONEWELL_DRIVER"] = "alsa";
    env["TONEWELL_ALSA_DEVICE"] = "pipewire";
    ChildOptions o = x.background(dir.file("tonewell"), env);
    for (const std::string& name : AtspiSession::unset_env())
        o.unset_env.push_back(name);
    for (const std::string& name : pw.unset_env())
        o.unset_env.push_back(name);
    panel = std::make_unique<Child>(std::vector<std::string>{bin_path("tonewell")}, o);
    window = x.wait_for_window("Tonewell", 30s);
    ASSERT_TRUE(window) << "no window; stderr: " << panel->err();
    for (const char* percent : {"20%", "50%"}) {
        if (std::string(percent) != "20%") {
            ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", percent}).status, 0);
        }
        EXPECT_TRUE(eventually(
            [&] {
                reread();
                const Said* master = find("Master level");
                return master && master->description == percent;
            },
            30s))
            << percent << ":\n"
            << table() << "stderr: " << panel->err();
    }
}

// Tab from the first control on: the columns come in the design's order (Master, Front,
// HPhone, Record, Beep), every control that can be used is reached, each by its own
// name, and none that is greyed.
TEST_F(ScreenReader, TabReadsTheColumnsInTheDesignsOrder) {
    ASSERT_NO_FATAL_FAILURE(open_panel("01-hda-desktop-ich9-realtek-style.txt"));
    std::set<std::string> usable;
    for (const Said& s : now)
        if (s.has("enabled"))
            usable.insert(s.name);
    std::vector<std::string> heard;
    ASSERT_TRUE(take_the_keyboard()) << table();
    ASSERT_EQ(focused(), "Master on");
    heard.push_back("Master on");
    for (int press = 0; press < 40; ++press) {
        const std::string was = heard.back();
        ASSERT_NO_FATAL_FAILURE(keys("Tab"));
        ASSERT_TRUE(eventually([&] {
            reread();
            return !focused().empty() && focused() != was;
        })) << "Tab after "
            << was << " moved nowhere:\n"
            << table();
        if (focused() == heard.front())
            break;
        heard.push_back(focused());
    }
    const std::vector<std::string> columns = {"Master",    "Front",        "HPhone",       "Record",
                                              "Mic Boost", "Input source", "Record mixer", "Beep"};
    std::size_t column = 0;
    std::set<std::string> reached;
    for (const std::string& name : heard) {
        EXPECT_TRUE(usable.count(name)) << name << " is greyed or unknown";
        EXPECT_TRUE(reached.insert(name).second) << name << " reached twice";
        while (column < columns.size() && !name.starts_with(columns[column]))
            ++column;
        EXPECT_LT(column, columns.size()) << name << " out of the columns' order";
    }
    for (const std::string& name : usable)
        if (!name.starts_with("Input source") && !name.starts_with("Record mixer")) {
            EXPECT_TRUE(reached.count(name)) << name << " never reached by Tab";
        }
}

// The program speaks the user's language, read as a screen reader reads its menus and
// controls: German where the messages locale or LANGUAGE asks for it first, English
// where English comes first or the locale is C (whatever LANGUAGE says, as gettext
// has it).  No locale needs to be installed for it, and nothing is said on stderr.
TEST(ScreenReaderLanguage, MenusAndNamesAreInTheUsersLanguage) {
    using namespace std::chrono_literals;
    if (const std::string why = AtspiSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        std::map<std::string, std::string> env;
        bool german;
    };
    const std::vector<std::string> german = {
        "Datei", "Datei/Profil laden", "Datei/Parameter speichern", "Datei/Beenden", "Karte",
        "Hilfe"};
    const std::vector<std::string> english = {
        "File", "File/Load profile", "File/Save parametrs", "File/Exit", "Card", "Help"};
    TempDir dir;
    XSession x(dir);
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    AtspiSession a11y(dir, x.display());
    ASSERT_TRUE(a11y.start()) << a11y.error();
    int start = 0;
    for (const Case& c :
         {Case{{{"LANG", "de_DE.UTF-8"}}, true},
          Case{{{"LANGUAGE", "de"}, {"LANG", "de_DE.UTF-8"}}, true},
          Case{{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "C"}}, true},
          Case{{{"LANGUAGE", "en:de"}, {"LANG", "de_DE.UTF-8"}}, false},
          Case{{{"LANGUAGE", "de"}, {"LANG", "C"}}, false}, Case{{{"LANG", "C"}}, false}}) {
        std::string said;
        for (const auto& [k, v] : c.env)
            said += k + "=" + v + " ";
        SCOPED_TRACE(said);
        std::map<std::string, std::string> env = a11y.env();
        env["TONEWELL_DRIVER"] = "sim";
        env["TONEWELL_SIM_CARD"] = dir.file("card");
        env["HOME"] = dir.path();
        env["LSAN_OPTIONS"] = lsan_options();
        for (const auto& [k, v] : c.env)
            env[k] = v;
        ChildOptions o = x.background(dir.file("tonewell-" + std::to_string(start++)), env);
        for (const std::string& name : AtspiSession::unset_env())
            o.unset_env.push_back(name);
        for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            if (!c.env.count(name))
                o.unset_env.push_back(name);
        Child panel({bin_path("tonewell")}, o);
        std::vector<std::string> entries;
        ASSERT_TRUE(eventually(
            [&] {
                entries = a11y.menus(panel.pid());
                return !entries.empty() || !panel.running();
            },
            30s))
            << panel.err();
        const std::vector<std::string>& menus = c.german ? german : english;
        for (const std::string& entry : menus)
            EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end())
                << entry << " not among the menus";
        std::string names;
        for (const std::string& line : a11y.read(panel.pid()))
            names += line.substr(line.find('\t') + 1) + "\n";
        EXPECT_NE(names.find(c.german ? "Pegel Master\t" : "Master level\t"), std::string::npos)
            << names;
        EXPECT_TRUE(panel.running());
        panel.stop();
        EXPECT_EQ(panel.err(), "");
    }
}

} // namespace
} // namespace tonewell::test
