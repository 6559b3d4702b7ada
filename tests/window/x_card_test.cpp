// The program itself on a private Xvfb, choosing its card in the Card menu with the
// keyboard, and the card it remembers across starts.  The simulated card is reached
// through its plugin device `tonewell`; its journal is the witness that the panel is
// on it (the panel writes back what its refresh moved).

#include "tests/support/lsan_options.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/x_panel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

class XCard : public XPanelTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(XPanelTest::SetUp());
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        ASSERT_EQ(card({"reset"}).status, 0);
        reach = Reach::Alsa;
    }

    // Master set from outside comes back from the panel's refresh: the panel is on the
    // simulated card.
    bool follows(int value) {
        if (card({"set", "14", "0", std::to_string(value)}).status != 0)
            return false;
        return eventually([&] { return count_writes(14, 0, value) >= 2; }, 60s);
    }

    // Alt reaches the menu bar, Right the Card menu, Down opens it, Up goes round to
    // its last entry, the simulated card.  Done once the remembered card's file is
    // there, or holds `until`.
    void choose_last_card_entry(const std::string& until = "") {
        const std::string file = dir.file(".config/tonewell/card");
        EXPECT_TRUE(eventually(
            [&] {
                x.xdotool({"windowfocus", "--sync", *window, "key", "--delay", "100", "alt",
                           "Right", "Down", "Up", "Return"});
                struct stat st {};
                return ::stat(file.c_str(), &st) == 0 &&
                       (until.empty() || remembered_text().find(until) != std::string::npos);
            },
            60s))
            << "nothing remembered; stderr: " << panel->err();
    }
    std::string remembered_text() { return read_text(dir.file(".config/tonewell/card")); }
    void remember(const std::string& text) {
        ::mkdir(dir.file(".config").c_str(), 0700);
        ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
        write_file(dir.file(".config/tonewell/card"), text);
    }
    // tonewell PROFILE with Master at `level`, as the restore at login runs it: no
    // TONEWELL_DRIVER.
    ProcessResult restore(int level) {
        std::string bytes = "TWF\x1b";
        bytes.resize(33, '\0');
        bytes[19] = static_cast<char>(level);
        bytes[20] = 1;
        write_file(dir.file("p.twf"), bytes);
        ProcessOptions o = alsa_options(dir);
        o.env["XDG_RUNTIME_DIR"] = dir.file("run");
        o.unset_env.push_back("TONEWELL_DRIVER");
        return run_process({bin_path("tonewell"), dir.file("p.twf")}, o);
    }
    int lines_of_tonewell() { return static_cast<int>(tonewell_lines(panel->err()).size()); }
};

TEST_F(XCard, TheCardChosenInTheMenuIsTheOneTheNextStartOpens) {
    // hw:0 is not here: the panel opens with no card.
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_NO_FATAL_FAILURE(choose_last_card_entry());
    EXPECT_TRUE(follows(25)) << panel->err();
    std::ifstream in(dir.file(".config/tonewell/card"));
    const std::string remembered((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(remembered.find("\ndevice = tonewell\n"), std::string::npos) << remembered;
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));

    // The next start opens the remembered card by itself.
    ASSERT_NO_FATAL_FAILURE(open_panel());
    EXPECT_TRUE(follows(35)) << panel->err();
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));

    // TONEWELL_ALSA_DEVICE wins over it.
    ASSERT_NO_FATAL_FAILURE(open_panel({}, {{"TONEWELL_ALSA_DEVICE", "hw:7"}}));
    EXPECT_TRUE(eventually([&] {
        return panel->err().find("tonewell: ALSA device 'hw:7': no such device") !=
               std::string::npos;
    })) << panel->err();
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));
}

TEST_F(XCard, ARememberedCardThatComesLaterIsTaken) {
    ::mkdir(dir.file(".config").c_str(), 0700);
    ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
    write_file(dir.file(".config/tonewell/card"), "device = tonewell\n");
    ASSERT_EQ(card({"cards", "0"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(open_panel());
    const std::string line =
        "tonewell: the card remembered from the Card menu is not there "
        "(ALSA device 'tonewell': no such device (tonewell: the simulated card "
        "reports no card (tonewell-card cards 1 brings it back))); the panel "
        "waits for it; choose another card in the Card menu, or forget this one by removing " +
        dir.file(".config/tonewell/card") + "\n";
    ASSERT_TRUE(eventually([&] { return panel->err().find(line) != std::string::npos; }, 60s))
        << panel->err();
    EXPECT_EQ(panel->err().find("tonewell: ALSA device"), std::string::npos)
        << "one line says it: " << panel->err();
    ASSERT_EQ(card({"cards", "1"}).status, 0);
    EXPECT_TRUE(follows(30)) << panel->err();
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));
}

TEST_F(XCard, TheCommandLinesCardIsOpenedAndNotRemembered) {
    ASSERT_NO_FATAL_FAILURE(open_panel({"-D", "tonewell"}));
    EXPECT_TRUE(follows(28)) << panel->err();
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));
    struct stat st {};
    EXPECT_NE(::stat(dir.file(".config/tonewell/card").c_str(), &st), 0);
}

// Where the ALSA setup defines no ctl.tonewell, as on a machine with no card and none
// of Tonewell's settings: a remembered PipeWire that is not running opens the panel
// greyed with one line on how to go on, the menu leads to the simulated card, which is
// remembered as the card's file itself, and the next start and the restore open it
// without TONEWELL_DRIVER.
TEST_F(XCard, WithoutTheDeviceTheSimulatedCardIsRememberedAsTheCardFile) {
    ASSERT_EQ(::unlink(dir.file(".asoundrc").c_str()), 0);
    remember("device = pipewire\n");
    ASSERT_NO_FATAL_FAILURE(open_panel());
    const std::string forget = "; choose another card in the Card menu, or forget this one by "
                               "removing " +
                               dir.file(".config/tonewell/card") + "\n";
    ASSERT_TRUE(eventually([&] { return panel->err().find(forget) != std::string::npos; }, 60s))
        << panel->err();
    EXPECT_TRUE(panel->err().starts_with("tonewell: the card remembered from the Card menu"))
        << panel->err();
    ASSERT_NO_FATAL_FAILURE(choose_last_card_entry("\ndriver = sim\n"));
    EXPECT_TRUE(follows(25)) << panel->err();
    EXPECT_EQ(lines_of_tonewell(), 1) << panel->err();
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));

    ASSERT_NO_FATAL_FAILURE(open_panel());
    EXPECT_TRUE(follows(35)) << panel->err();
    EXPECT_EQ(panel->err(), "");
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));

    const ProcessResult r = restore(40);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(card({"get", "14", "0"}).out, "40\n");
}

// A remembered device that the ALSA setup does not define can never open: said once,
// with how to choose another, by the panel and by the restore (which keeps its status).
TEST_F(XCard, ARememberedDeviceThatCanNeverOpenIsSaidOnce) {
    ASSERT_EQ(::unlink(dir.file(".asoundrc").c_str()), 0);
    remember("device = tonewell\n");
    const std::string file = dir.file(".config/tonewell/card");
    const ProcessResult r = restore(40);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("tonewell: " + file +
                                  ": 'tonewell' can never open (the ALSA configuration defines no "
                                  "ctl.tonewell); choose another card in the panel's Card menu, "
                                  "or remove the file\ntonewell: "))
        << r.err;

    ASSERT_NO_FATAL_FAILURE(open_panel());
    const std::string line = "tonewell: the card remembered from the Card menu, 'tonewell', can "
                             "never open (the ALSA configuration defines no ctl.tonewell); choose "
                             "another card in the Card menu, or forget this one by removing " +
                             file + "\n";
    ASSERT_TRUE(eventually([&] { return panel->err().find(line) != std::string::npos; }, 60s))
        << panel->err();
    ASSERT_NO_FATAL_FAILURE(choose_last_card_entry("\ndriver = sim\n"));
    EXPECT_TRUE(follows(30)) << panel->err();
    EXPECT_EQ(panel->err(), line) << "said once";
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0));
}

// A real PipeWire of the test's own, chosen in the menu: Master is then its sink.
TEST(XCardServer, APipeWireChosenInTheMenuIsThePanelsCard) {
    if (const std::string why = PipewireSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    XSession x{dir};
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    PipewireSession pw;
    ASSERT_TRUE(pw.start()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);

    ChildOptions o = x.background(dir.file("tonewell"), pw.env());
    o.env["LSAN_OPTIONS"] = lsan_options();
    for (const std::string& name : pw.unset_env())
        o.unset_env.push_back(name);
    for (const char* name : {"TONEWELL_DRIVER", "TONEWELL_ALSA_DEVICE", "XDG_CONFIG_HOME"})
        o.unset_env.push_back(name);
    Child panel({bin_path("tonewell")}, o);
    const std::optional<std::string> window = x.wait_for_window("Tonewell", 30s);
    ASSERT_TRUE(window) << "no window; stderr: " << panel.err();

    // The first entry that can be chosen: hw:0 is not here, so it is the server's.
    const std::string file = pw.dir().file("home/.config/tonewell/card");
    ASSERT_TRUE(eventually(
        [&] {
            x.xdotool({"windowfocus", "--sync", *window, "key", "--delay", "100", "alt", "Right",
                       "Down", "Return"});
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0;
        },
        30s))
        << panel.err();
    std::ifstream in(file);
    const std::string remembered((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(remembered.find("\ndevice = pipewire\n"), std::string::npos) << remembered;

    // A notch of the wheel over Master (TrackBar1: 210 + 6, 11 in the client area,
    // 21 x 200) moves the sink from where the panel shows it.
    const std::optional<Geometry> g = x.geometry(*window);
    ASSERT_TRUE(g);
    const std::string mx = std::to_string(g->x + 210 + 6 + 10);
    std::vector<int64_t> after;
    EXPECT_TRUE(eventually(
        [&] {
            for (int dy : {-3, 3})
                x.xdotool({"mousemove", "--sync", mx,
                           std::to_string(g->y + g->height - 265 + 111 + dy), "click", "4"});
            after = pw.levels("get-sink-volume", "nullsink");
            return after.size() == 2 && after[0] != 20000;
        },
        20s))
        << "the wheel wrote nothing; stderr: " << panel.err();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_LT(std::abs(after[0] - 20000), 8000) << after[0] << ": not moved from the sink's level";
    panel.stop();
}

} // namespace
} // namespace tonewell::test
