// The program itself on a real X server with the simulated card: real X input on the
// panel, and the card's journal as the witness of what it wrote.

#include "driver/sim/sim_card.h"
#include "tests/support/late_frame_wm.h"
#include "tests/support/x_panel.h"
#include "tests/support/x_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

using Write = JournalWrite;

using XWindow = XPanelTest;

TEST_F(XWindow, OpensAtItsPlaceAndWritesWhatTheMouseDoes) {
    // Master off and at 0 whatever shows first; then the journal starts empty.
    ASSERT_EQ(card({"set", "15", "0", "0"}).status, 0);
    ASSERT_EQ(card({"set", "14", "0", "0"}).status, 0);
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(open_panel());

    // The frame's lower-left corner 552, 403 from the screen's lower-left corner.
    EXPECT_EQ(frame.width, 492);
    EXPECT_EQ(frame.x, 552);
    EXPECT_EQ(x.screen_height() - (frame.y + frame.height), 403);
    // The application's name and class, and a size the window manager may not change.
    const std::string hints =
        run_process({"/usr/bin/xprop", "-id", *window, "WM_CLASS", "WM_NORMAL_HINTS"}, x.options())
            .out;
    EXPECT_NE(hints.find("WM_CLASS(STRING) = \"tonewell\", \"TWL\""), std::string::npos) << hints;
    const std::string size = std::to_string(frame.width) + " by " + std::to_string(frame.height);
    EXPECT_NE(hints.find("minimum size: " + size), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: " + size), std::string::npos) << hints;

    // The master switch: CheckBox1 at 8, 213 in "Master" (210, 0).
    ASSERT_EQ(
        x.xdotool({"mousemove", "--sync", sx(210 + 8 + 7), sy(213 + 10), "click", "1"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        for (const Write& w : writes_of(15))
            if (w.channel == 0 && w.value == 1 && w.result == 0)
                return true;
        return false;
    })) << "no write of id 15; stderr: "
        << panel->err();

    // Drag TrackBar1 (6, 11, 21 x 200 in "Master") from its bottom up to the middle.
    const std::string thumb_x = sx(210 + 6 + 10);
    ASSERT_EQ(x.xdotool({"mousemove", "--sync", thumb_x, sy(11 + 200 - 5), "mousedown", "1",
                         "mousemove", "--sync", thumb_x, sy(150), "mousemove", "--sync", thumb_x,
                         sy(111), "mouseup", "1"})
                  .status,
              0);
    std::vector<Write> master;
    EXPECT_TRUE(eventually([&] {
        master = writes_of(14);
        return master.size() >= 2 && master.back().value > 20 &&
               master.back().value == master[master.size() - 2].value;
    })) << "master writes: "
        << master.size();
    for (const Write& w : master)
        EXPECT_EQ(w.result, 0);
    if (!master.empty()) {
        EXPECT_EQ(card({"get", "14", "0"}).out, std::to_string(master.back().value) + "\n");
    }

    // Alt+X, with the panel holding the keyboard focus, ends the program normally.
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// With one card the panel follows it, pulls a locked pair together, and its F2 and F3
// save and restore through the real dialogs.
TEST_F(XWindow, FollowsTheCardAndSavesAndRestoresAProfile) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    const PanelPasses passes = this->passes();
    // The first pass shows the card's Master 52 and writes it back.
    ASSERT_TRUE(passes.wait_requested(2)) << "no first pass; stderr: " << panel->err();
    ASSERT_EQ(count_writes(14, 0, 52), 1) << panel->err();

    // Outside changes, each made once the last one showed: each shows at the next pass,
    // so it is written back before the pass after that is over.
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    for (int value : {25, 24, 23, 22, 21, 20}) {
        ASSERT_EQ(card({"set", "14", "0", std::to_string(value)}).status, 0);
        ASSERT_TRUE(passes.wait(1)) << panel->err();
        ASSERT_EQ(count_writes(14, 0, value), 2)
            << "the outside change to " << value << " was not written back by the next pass";
    }

    // Lock "Front" (CheckBoxBal1 at 8, 243), then set its left channel apart.
    click(8 + 8, 243 + 9);
    ASSERT_TRUE(eventually([&] { return !writes_of(15).empty(); })) << "the lock box was not hit";
    ASSERT_EQ(card({"set", "1", "0", "30"}).status, 0);
    EXPECT_TRUE(eventually([&] { return card_is(1, 1, 30); })) << "pair not brought together";

    const std::string saved = dir.file("saved");
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog("F2", "Save Tonewell Parametrs", saved));
    const std::vector<int> bytes = saved_profile(saved + ".twf");
    ASSERT_EQ(bytes.size(), 33u) << "no profile saved";
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + 4),
              (std::vector<int>{'T', 'W', 'F', 27}));
    EXPECT_EQ(bytes[4], 30);  // Front left
    EXPECT_EQ(bytes[5], 30);  // Front right
    EXPECT_EQ(bytes[8], 1);   // Front lock
    EXPECT_EQ(bytes[19], 20); // Master
    EXPECT_EQ(bytes[21], 20); // Record line 1 left, from the card

    // The card changes, and the window shows it (both written back); then F3 and the
    // same file bring card and window back.
    ASSERT_EQ(card({"set", "14", "0", "5"}).status, 0);
    ASSERT_EQ(card({"set", "1", "1", "10"}).status, 0);
    ASSERT_TRUE(eventually([&] { return count_writes(14, 0, 5) == 2 && card_is(1, 0, 10); }))
        << panel->err();
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog("F3", "Open Tonewell Profile", saved + ".twf"));
    // The load's last write is the input source's.
    ASSERT_TRUE(eventually([&] { return !writes_of(13).empty(); })) << "no load; " << panel->err();
    EXPECT_TRUE(card_is(14, 0, 20));
    EXPECT_TRUE(card_is(1, 0, 30));
    EXPECT_TRUE(card_is(1, 1, 30));
    // The slider's own write and the load's: the window moved to the profile.
    EXPECT_EQ(count_writes(14, 0, 20), 2);

    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// With two cards nothing follows the card: only the user's action writes.
TEST_F(XWindow, WithTwoCardsTheWindowNeverWritesByItself) {
    ASSERT_EQ(card({"cards", "2"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_EQ(card({"set", "14", "0", "33"}).status, 0);
    // The panel has no poller, so no pass comes; had it one, ten of its passes.
    ASSERT_TRUE(passes().settle(10)) << panel->err();
    click(8 + 22 + 7, 213 + 10); // CheckBox3, Front right switch
    ASSERT_TRUE(eventually([&] { return !writes_of(2).empty(); }));
    const std::vector<Write> all = journal();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 14); // the tool's own write
    EXPECT_EQ(all[1].id, 2);
    EXPECT_EQ(all[1].channel, 1);
    EXPECT_EQ(all[1].value, 1);
}

// The icon is built into the program, so the window has it in every size wherever the
// program runs from, installed or not.
TEST_F(XWindow, ShowsItsIconInEverySize) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    std::string icon;
    EXPECT_TRUE(eventually([&] {
        icon = run_process({"/usr/bin/xprop", "-id", *window, "_NET_WM_ICON"}, x.options()).out;
        return icon.find("Icon (48 x 48)") != std::string::npos;
    })) << icon.substr(0, 200);
    for (const char* size : {"16 x 16", "20 x 20", "32 x 32", "40 x 40", "48 x 48"})
        EXPECT_NE(icon.find(std::string("Icon (") + size + ")"), std::string::npos) << size;
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// The panel on simulated cards made from real cards' listings.  What the card lacks
// is greyed, so a click on it writes nothing; what it has works.  Ten passes of the
// open window leave every raw value of the card exactly as it was.
TEST_F(XWindow, OnARealCardsShapeGreysWhatItLacksAndLeavesTheCardAsItWas) {
    const std::string listing =
        TONEWELL_SOURCE_DIR "/tests/data/cards/10-usb-headset-pcm-capture-source.txt";
    ASSERT_EQ(card({"reset", "--from", listing}).status, 0);
    const std::string before = card({"list"}).out;
    ASSERT_NE(before, "");
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_TRUE(passes().wait_requested(11)) << "no ten passes; stderr: " << panel->err();
    EXPECT_EQ(card({"list"}).out, before);

    // The headset has no Front: its lock (CheckBoxBal1 at 8, 243) is greyed.  Were it
    // not, its click would send the master switch.
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    click(8 + 8, 243 + 9);
    // The Master switch (CheckBox1 in "Master" at 210 + 8, 213) works: on to off.
    click(210 + 8 + 7, 213 + 10);
    EXPECT_TRUE(eventually([&] { return !journal().empty(); })) << panel->err();
    // X delivers the clicks in order: the lock's was handled before the switch wrote.
    // Two passes more, which write nothing either.
    ASSERT_TRUE(passes().wait(2)) << panel->err();
    const std::vector<Write> writes = journal();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].id, 5); // 'Speaker Playback Switch'
    EXPECT_EQ(writes[0].value, 0);
    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

// Every listing the tests keep, as a simulated card: ten passes of the open window
// change no raw value, whatever the card's shape and ranges.
TEST_F(XWindow, TenPassesOnEveryListedCardChangeNoRawValue) {
    const std::string folder = TONEWELL_SOURCE_DIR "/tests/data/cards";
    const std::string names = run_process({"/bin/sh", "-c", "ls " + folder + "/*.txt"}).out;
    std::istringstream lines(names);
    int cards = 0;
    for (std::string listing; std::getline(lines, listing);) {
        SCOPED_TRACE(listing);
        const ProcessResult reset = card({"reset", "--from", listing});
        if (reset.err.find("can hold none of its elements") != std::string::npos) {
            // tonewell-card makes no card of nothing (a card with no mixer element);
            // the empty card such a listing stands for is made here.
            std::string error;
            ASSERT_TRUE(driver::SimCard::create(dir.file("card"), {}, &error)) << error;
        } else {
            ASSERT_EQ(reset.status, 0) << reset.err;
        }
        const std::string before = card({"list"}).out;
        ASSERT_NO_FATAL_FAILURE(open_panel());
        ASSERT_TRUE(passes().wait_requested(11)) << "no ten passes; stderr: " << panel->err();
        EXPECT_EQ(card({"list"}).out, before);
        EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
        ++cards;
    }
    EXPECT_GE(cards, 10);
}

// The panel under a real window manager, which frames the window only once it is
// shown: a title bar above and borders around.
class UnderOpenbox {
  public:
    explicit UnderOpenbox(const std::string& screen) : x_(dir_, screen), env_(panel_env(dir_)) {}

    // Starts openbox, waits until it manages windows, then starts the panel.
    std::optional<std::string> open_panel() {
        if (!x_.ok())
            return std::nullopt;
        const std::string ready = dir_.file("openbox-ready");
        wm_ = std::make_unique<Child>(
            std::vector<std::string>{"openbox", "--sm-disable", "--startup", "touch " + ready},
            x_.background(dir_.file("openbox")));
        if (!eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }, 30s))
            return std::nullopt;
        panel_ = std::make_unique<Child>(std::vector<std::string>{bin_path("tonewell")},
                                         x_.background(dir_.file("tonewell"), env_));
        return x_.wait_for_window("Tonewell", 30s);
    }

    // The frame around the window, from the window's place and the frame's extents.
    std::optional<Geometry> frame(const std::string& window) const {
        const std::string info =
            run_process({"/usr/bin/xwininfo", "-id", window}, x_.options()).out;
        const std::string extents =
            run_process({"/usr/bin/xprop", "-id", window, "_NET_FRAME_EXTENTS"}, x_.options()).out;
        Geometry client;
        auto field = [&](const char* name, int* out) {
            const auto at = info.find(name);
            return at != std::string::npos &&
                   std::sscanf(info.c_str() + at + std::strlen(name), "%d", out) == 1;
        };
        int left = 0, right = 0, top = 0, bottom = 0;
        const auto eq = extents.find(" = ");
        if (!field("Absolute upper-left X:", &client.x) ||
            !field("Absolute upper-left Y:", &client.y) || !field("Width:", &client.width) ||
            !field("Height:", &client.height) || eq == std::string::npos ||
            std::sscanf(extents.c_str() + eq, " = %d, %d, %d, %d", &left, &right, &top, &bottom) !=
                4)
            return std::nullopt;
        return Geometry{client.x - left, client.y - top, client.width + left + right,
                        client.height + top + bottom};
    }

    const XSession& x() const { return x_; }
    std::string panel_errors() const { return panel_ ? panel_->err() : ""; }
    PanelPasses passes() const { return PanelPasses(panel_ ? panel_->pid() : -1); }

  private:
    TempDir dir_;
    XSession x_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Child> wm_;
    std::unique_ptr<Child> panel_;
};

// The frame's lower-left corner at 552, 403 from the screen's lower-left corner, the
// title bar counted: the place is taken again once the frame is known, and it holds.
TEST(XWindowManaged, TheFramesLowerLeftCornerIsAtItsPlace) {
    UnderOpenbox session("1280x1024x24");
    const std::optional<std::string> window = session.open_panel();
    ASSERT_TRUE(window) << "no window; stderr: " << session.panel_errors();
    const int screen_height = session.x().screen_height();
    std::optional<Geometry> frame;
    auto at_place = [&] {
        frame = session.frame(*window);
        return frame && frame->height > 265 && frame->x == 552 &&
               screen_height - (frame->y + frame->height) == 403;
    };
    EXPECT_TRUE(eventually(at_place, 10s))
        << (frame ? std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
                        std::to_string(frame->width) + "x" + std::to_string(frame->height)
                  : std::string("no frame"));
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->height - 265, 20) << "no title bar and menu bar above the client area";
    ASSERT_TRUE(session.passes().wait(4)) << session.panel_errors();
    EXPECT_TRUE(at_place()) << "the window moved again";
}

// A screen too small for the place: the whole frame stays on it.
TEST(XWindowManaged, OnASmallScreenTheFrameStaysOnTheScreen) {
    UnderOpenbox session("640x400x24");
    const std::optional<std::string> window = session.open_panel();
    ASSERT_TRUE(window) << "no window; stderr: " << session.panel_errors();
    std::optional<Geometry> frame;
    auto on_screen = [&] {
        frame = session.frame(*window);
        return frame && frame->x >= 0 && frame->y >= 0 && frame->x + frame->width <= 640 &&
               frame->y + frame->height <= 400;
    };
    EXPECT_TRUE(eventually(on_screen, 10s))
        << (frame ? std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
                        std::to_string(frame->width) + "x" + std::to_string(frame->height)
                  : std::string("no frame"));
}

// A window manager that sets the frame up only after the program has first looked at
// it, as a busy openbox does now and then: the place is still the real frame's.
TEST(XWindowManaged, AFrameSetUpLateStillTakesThePlace) {
    TempDir dir;
    XSession x(dir);
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    const FrameExtents extents{3, 3, 24, 3};
    LateFrameWm wm(x.display(), extents);
    ASSERT_TRUE(wm.ok()) << "no window manager";
    Child panel({bin_path("tonewell")}, x.background(dir.file("tonewell"), panel_env(dir)));
    ASSERT_TRUE(x.wait_for_window("Tonewell", 30s)) << "no window; stderr: " << panel.err();
    XWatch watch(x.display());
    ASSERT_TRUE(watch.ok());
    Geometry frame;
    auto at_place = [&] {
        frame = watch.geometry(wm.frame());
        return frame.width == 492 + extents.left + extents.right && frame.x == 552 &&
               x.screen_height() - (frame.y + frame.height) == 403;
    };
    EXPECT_TRUE(eventually(at_place, 10s))
        << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
    EXPECT_GT(frame.height - extents.top - extents.bottom, 265) << "no menu bar";
    ASSERT_TRUE(PanelPasses(panel.pid()).wait(4)) << panel.err();
    EXPECT_TRUE(at_place()) << "the window moved again";
}

} // namespace
} // namespace tonewell::test
