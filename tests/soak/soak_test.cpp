// About a minute of load on the open window: real X input drags sliders and toggles
// boxes without pause, another process writes random values at about 1 kHz, and
// command-line applies run in a loop, all on one simulated card.  Nothing may crash or
// hang, no sanitizer may speak, and once the load stops, card and window agree.
//
// TONEWELL_SOAK_SECONDS sets the length (default 60).

#include "profile/profile.h"
#include "tests/support/panel_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace tonewell::test {
namespace {

int soak_seconds() {
    const char* s = std::getenv("TONEWELL_SOAK_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 60;
}

// The controls a refresh pass sets, as (id, channel): levels, then switches with the
// box that shows each.
struct Level {
    int id, channel;
    int max;
};
constexpr Level kRefreshedLevels[] = {{14, 0, 64}, {1, 0, 64}, {1, 1, 64}, {3, 0, 64},
                                      {3, 1, 64},  {6, 0, 12}, {6, 1, 12}};
struct Box {
    const char* name;
    int id, channel;
};
constexpr Box kRefreshedBoxes[] = {{"CheckBox1", 15, 0}, {"CheckBox4", 2, 0}, {"CheckBox3", 2, 1},
                                   {"CheckBox6", 4, 0},  {"CheckBox5", 4, 1}, {"CheckBox9", 7, 0},
                                   {"CheckBox8", 7, 1}};

// A random profile inside every range, so that each of its writes must succeed.
std::string random_profile(std::mt19937& rng) {
    using namespace profile;
    std::string b(kProfileSize, '\0');
    b.replace(0, 4, "TWF\x1b");
    auto level = [&](std::size_t at, int max) { b[at] = static_cast<char>(rng() % (max + 1)); };
    auto flag = [&](std::size_t at) {
        const uint8_t flags[] = {0, 1, 2, 255};
        b[at] = static_cast<char>(flags[rng() % 4]);
    };
    for (std::size_t at : {kFrontLeft, kFrontRight, kHPhoneLeft, kHPhoneRight, kMasterLevel})
        level(at, 64);
    for (std::size_t at : {kBeepLeft, kBeepRight})
        level(at, 12);
    for (std::size_t at : {kRecord1Left, kRecord1Right, kRecord2Left, kRecord2Right})
        level(at, 31);
    level(kMicBoostLevel, 2);
    for (std::size_t at :
         {kFrontLeftOn, kFrontRightOn, kFrontLock, kHPhoneLeftOn, kHPhoneRightOn, kHPhoneLock,
          kBeepLeftOn, kBeepRightOn, kBeepLock, kMasterOn, kRecord1LeftOn, kRecord1RightOn,
          kRecord2LeftOn, kRecord2RightOn, kRecordLock, kInputSourceByte, kRecordLineByte})
        flag(at);
    return b;
}

// One burst of gestures for xdotool: drags over sliders with the left or middle button,
// wheel notches, clicks on check boxes and radio buttons.  Never the menu bar.
std::vector<std::string> gestures(const PanelWorld& w, std::mt19937& rng) {
    std::vector<std::string> sliders, boxes;
    for (const auto& [name, widget] : w.form.widgets) {
        if (widget.cls == "QSlider")
            sliders.push_back(name);
        else if (widget.cls == "QCheckBox" || widget.cls == "QRadioButton")
            boxes.push_back(name);
    }
    std::vector<std::string> a;
    for (int g = 0; g < 12; ++g) {
        const unsigned kind = rng() % 4;
        if (kind < 2) {
            const std::string& s = sliders[rng() % sliders.size()];
            const FormWidget& fw = w.form.widgets.at(s);
            const std::string button = rng() % 2 ? "1" : "2";
            a.insert(a.end(), {"mousemove", w.sx(s), w.sy(s, static_cast<int>(rng() % fw.height)),
                               "mousedown", button});
            for (int step = 0; step < 3; ++step)
                a.insert(a.end(),
                         {"mousemove", w.sx(s), w.sy(s, static_cast<int>(rng() % fw.height))});
            a.insert(a.end(), {"mouseup", button});
        } else if (kind == 2) {
            const std::string& s = sliders[rng() % sliders.size()];
            a.insert(a.end(), {"mousemove", w.sx(s), w.sy(s), "click", rng() % 2 ? "4" : "5"});
        } else {
            const std::string& b = boxes[rng() % boxes.size()];
            a.insert(a.end(), {"mousemove", w.sx(b), w.sy(b), "click", "1"});
        }
    }
    return a;
}

TEST(Soak, WindowCardAndCommandLineUnderLoadThenAgree) {
    PanelWorld w;
    ASSERT_TRUE(w.card) << w.card_error;
    ASSERT_TRUE(w.x && w.x->ok()) << "Xvfb did not start";
    ASSERT_FALSE(w.form.widgets.empty()) << "cannot read the form";
    ASSERT_TRUE(w.open()) << "no window; stderr: " << w.panel_err();
    ASSERT_TRUE(w.follows(14, 0, 33)) << "the poller does not run";

    const int seconds = soak_seconds();
    std::atomic<bool> stop{false};

    // Real X input, without pause.
    std::atomic<int> bursts{0}, failed_bursts{0};
    std::thread input([&] {
        std::mt19937 rng(7);
        while (!stop) {
            if (w.xdotool(gestures(w, rng)) != 0)
                ++failed_bursts;
            ++bursts;
        }
        w.xdotool({"mouseup", "1", "mouseup", "2"});
    });

    // Command-line applies in a loop.
    std::atomic<int> applies{0};
    std::vector<std::string> apply_failures;
    std::thread applier([&] {
        std::mt19937 rng(11);
        ChildOptions o;
        o.env = w.env();
        o.stderr_path = w.dir.file("apply.err");
        while (!stop) {
            const std::string path = w.dir.file("p" + std::to_string(applies % 4) + ".twf");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << random_profile(rng);
            const int status = run_to_end({bin_path("tonewell"), path}, o);
            if (status != 0)
                apply_failures.push_back(path + ": status " + std::to_string(status));
            ++applies;
        }
    });

    // Another process on the card at about 1 kHz.
    ChildOptions wo;
    wo.stdout_path = w.dir.file("writer.out");
    wo.stderr_path = w.dir.file("writer.err");
    Child writer({bin_path("soak_writer"), w.card_path(), std::to_string(seconds), "3"}, wo);

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool alive = true;
    while (Clock::now() < end && (alive = w.panel.running()))
        std::this_thread::sleep_for(200ms);
    stop = true;
    input.join();
    applier.join();
    const auto writer_status = writer.wait_for(30s);

    ASSERT_TRUE(alive && w.panel.running())
        << "the window ended under load, status " << w.panel.status() << "; stderr:\n"
        << w.panel_err();
    EXPECT_EQ(writer_status.value_or(-1), 0) << "the writer failed or hung";
    std::ifstream writer_out(w.dir.file("writer.out"));
    long writes = 0;
    writer_out >> writes;
    EXPECT_GT(writes, 0);
    EXPECT_GT(applies.load(), 0);
    EXPECT_TRUE(apply_failures.empty()) << apply_failures.size() << " applies failed, first "
                                        << (apply_failures.empty() ? "" : apply_failures[0]);
    EXPECT_EQ(failed_bursts.load(), 0) << "of " << bursts << " bursts of X input";
    std::printf("soak: %d s, %d bursts of X input, %ld outside writes, %d applies\n", seconds,
                bursts.load(), writes, applies.load());

    // Once the load stops the window settles: a pass that finds a slider away from the
    // card moves it and writes, so a journal that stands still means they agree.
    ASSERT_TRUE(w.quiet()) << "the window keeps writing after the load stopped";

    // It still follows every level a pass refreshes.
    for (const Level& l : kRefreshedLevels) {
        const int now = w.card->get(l.id, l.channel);
        const int fresh = (now + 1 + l.max / 2) % (l.max + 1);
        EXPECT_TRUE(w.follows(l.id, l.channel, fresh)) << "id " << l.id << " ch " << l.channel;
        ASSERT_TRUE(w.quiet());
    }
    // Each refreshed box shows the card: a click writes the opposite of what it shows.
    for (const Box& b : kRefreshedBoxes) {
        const int shown = w.card->get(b.id, b.channel) > 0 ? 1 : 0;
        const uint64_t mark = w.last_seq();
        ASSERT_EQ(w.click(b.name), 0);
        EXPECT_TRUE(PanelWorld::eventually([&] {
            for (const Entry& e : w.since(mark))
                if (e.id == b.id && e.channel == b.channel)
                    return true;
            return false;
        })) << b.name
            << " wrote nothing";
        bool wrote_opposite = false;
        for (const Entry& e : w.since(mark))
            if (e.id == b.id && e.channel == b.channel) {
                wrote_opposite = e.value == 1 - shown;
                break;
            }
        EXPECT_TRUE(wrote_opposite) << b.name << " did not show the card's " << shown;
        ASSERT_TRUE(w.quiet());
    }

    EXPECT_EQ(w.close(), 0) << "the window did not close cleanly";
    const std::string err = w.panel_err();
    EXPECT_FALSE(has_sanitizer_report(err)) << err;
    const std::string apply_text = read_text(w.dir.file("apply.err"));
    EXPECT_FALSE(has_sanitizer_report(apply_text)) << apply_text;
}

} // namespace
} // namespace tonewell::test
