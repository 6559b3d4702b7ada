/*
 * Checks how wheel movement and a mute toggle become writes to Master, from plain arithmetic up to
 * a card. Raw deltas add up in a WheelSum to signed notches; stepped and toggled turn a
 * MasterState into the next one; step_master and toggle_master do the same against the recording
 * backend, which logs the reads and writes they make. The last test covers the text that tells the
 * level. With a maximum of 64 a notch is 3 steps, so a level of 40 goes to 43.
 */
#include "mixer/master_step.h"

#include "mixer/controls.h"
#include "mixer/put_with_retry.h"
#include "tests/support/recording_backend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tonewell::mixer {
namespace {

using driver::ControlDescription;
using State = ControlDescription::State;

// Five percent is rounded to the nearest step and then held to at least one: 31 gives 1.55 and so
// 2, 12 gives 0.6 and so 1, while 2 gives 0.1, which would leave the wheel without effect.
TEST(MasterStep, ANotchIsAboutFivePercentOfTheRange) {
    EXPECT_EQ(notch_steps(64), 3); // Master: 3 of 64
    EXPECT_EQ(notch_steps(31), 2);
    EXPECT_EQ(notch_steps(12), 1);
    EXPECT_EQ(notch_steps(2), 1); // never 0
}

// Deltas a host sends, in order, and the notches each completes.
struct WheelCase {
    const char* what;
    WheelAxis axis;
    std::vector<int> deltas;
    std::vector<int> notches;
    int rest;
};

// By default 120 makes a notch, and what falls short is kept for the next delta. Three of 100 sum
// to 100, then 200 (one notch, 80 kept), then 180 (one notch, 60 kept). Horizontal movement is
// negated, so three of -40 complete a notch of +1.
TEST(MasterStep, WheelDeltasAddUpToWholeNotches) {
    const WheelCase cases[] = {
        {"a wheel's notch", WheelAxis::Vertical, {120}, {1}, 0},
        {"down", WheelAxis::Vertical, {-120, -120}, {-1, -1}, 0},
        {"two notches at once", WheelAxis::Vertical, {240}, {2}, 0},
        {"a touchpad's 15s", WheelAxis::Vertical, {15, 15, 15, 15, 15, 15, 15, 15, 15},
         {0, 0, 0, 0, 0, 0, 0, 1, 0}, 15},
        {"a touchpad's 30s", WheelAxis::Vertical, {30, 30, 30, 30, 30}, {0, 0, 0, 1, 0}, 30},
        {"back and forth adds nothing", WheelAxis::Vertical, {60, -60, 60}, {0, 0, 0}, 60},
        {"the rest carries over", WheelAxis::Vertical, {100, 100, 100}, {0, 1, 1}, 60},
        {"a touchpad going down", WheelAxis::Vertical, {-30, -30, -30, -30}, {0, 0, 0, -1}, 0},
        {"horizontal is reversed", WheelAxis::Horizontal, {120, -120}, {-1, 1}, 0},
        {"horizontal small deltas", WheelAxis::Horizontal, {-40, -40, -40}, {0, 0, 1}, 0},
    };
    for (const WheelCase& c : cases) {
        // One sum runs through all deltas of a case, since the remainder has to survive from one
        // add to the next.
        WheelSum sum;
        std::vector<int> got;
        for (int delta : c.deltas)
            got.push_back(sum.add(delta, c.axis));
        EXPECT_EQ(got, c.notches) << c.what;
        EXPECT_EQ(sum.rest(), c.rest) << c.what;
    }
    // The argument replaces the 120, so a single 15 is a whole notch here, where the touchpad case
    // above needs eight.
    WheelSum host_unit(15); // a host that counts a notch as 15
    EXPECT_EQ(host_unit.add(15, WheelAxis::Vertical), 1);
}

struct StepCase {
    const char* what;
    // A MasterState reads as level, whether there is a switch, and whether it is on.
    MasterState now;
    int notches;
    MasterState after;
};

// The level is clamped to 0 through 64: 63 + 3 stops at 64, and 30 - 300 at 0. A positive count
// turns the switch on even when the level has no room to rise; a negative or zero count leaves it
// as it was.
TEST(MasterStep, StepsStopAtTheEndsAndUpUnmutes) {
    const StepCase cases[] = {
        {"up", {30, true, true}, 1, {33, true, true}},
        {"down", {30, true, true}, -1, {27, true, true}},
        {"two up", {30, true, true}, 2, {36, true, true}},
        {"up near the top stops at it", {63, true, true}, 1, {64, true, true}},
        {"up at the top", {64, true, true}, 1, {64, true, true}},
        {"down near the bottom stops at it", {1, true, true}, -1, {0, true, true}},
        {"down at the bottom", {0, true, true}, -1, {0, true, true}},
        {"many notches", {30, true, true}, -100, {0, true, true}},
        {"up from muted turns the switch on", {10, true, false}, 1, {13, true, true}},
        {"up from muted at the top", {64, true, false}, 1, {64, true, true}},
        {"down while muted stays muted", {10, true, false}, -1, {7, true, false}},
        {"no switch", {10, false, true}, 1, {13, false, true}},
        {"no notch", {10, true, false}, 0, {10, true, false}},
    };
    for (const StepCase& c : cases)
        EXPECT_EQ(stepped(c.now, c.notches), c.after) << c.what;
    // A toggle keeps the level, and without a switch it changes nothing.
    EXPECT_EQ(toggled({10, true, true}), (MasterState{10, true, false}));
    EXPECT_EQ(toggled({10, true, false}), (MasterState{10, true, true}));
    EXPECT_EQ(toggled({10, false, true}), (MasterState{10, false, true}));
}

// What reaches the card: one batch of reads, then the writes through put_with_retry,
// the level before the switch, nothing where nothing changes.
TEST(MasterStep, WritesTheLevelThenTheSwitchAndNothingThatStays) {
    struct CardCase {
        const char* what;
        int32_t level, on;
        int notches; // 0: a toggle
        // Each put reads as id, channel, value; 14 is Master's level and 15 its switch.
        std::vector<std::string> puts;
    };
    const CardCase cases[] = {
        {"up", 40, 1, 1, {"put 14 0 43"}},
        {"up from muted", 20, 0, 1, {"put 14 0 23", "put 15 0 1"}},
        {"down while muted", 20, 0, -1, {"put 14 0 17"}},
        {"up at the top", 64, 1, 1, {}},
        {"up at the top, muted", 64, 0, 1, {"put 15 0 1"}},
        {"toggle off", 40, 1, 0, {"put 15 0 0"}},
        {"toggle on", 40, 0, 0, {"put 15 0 1"}},
    };
    for (const CardCase& c : cases) {
        // A new backend for each case, so the puts and the read count belong to one call.
        test::ScopedRecordingBackend card;
        card->set_cards(1);
        card->set_value(kMasterVolume, kMono, c.level);
        card->set_value(kMasterSwitch, kMono, c.on);
        const MasterChange change = c.notches ? step_master(c.notches) : toggle_master();
        EXPECT_TRUE(change.read) << c.what;
        EXPECT_EQ(card->puts(), c.puts) << c.what;
        EXPECT_EQ(change.writes, static_cast<int>(c.puts.size())) << c.what;
        EXPECT_EQ(change.failed, 0) << c.what;
        // One read for the level and one for the switch, even where nothing is written.
        EXPECT_EQ(card->reads(), 2) << c.what;
    }
}

TEST(MasterStep, AFailedWriteIsRetriedAndSaidAndAnUnreadableMasterIsLeftAlone) {
    {
        test::ScopedRecordingBackend card;
        card->set_value(kMasterVolume, kMono, 40);
        card->set_value(kMasterSwitch, kMono, 1);
        card->fail_writes(-1);
        const MasterChange change = step_master(1);
        // The switch is already on, so the level is the one write due and the log holds only the
        // attempts at it. The failed count takes that write once however often it was tried, and
        // the state after keeps the level aimed for, 40 + 3, though the card refused it.
        EXPECT_EQ(card->writes().size(), static_cast<std::size_t>(kPutAttempts));
        EXPECT_EQ(change.failed, 1);
        EXPECT_EQ(change.result, -EIO);
        EXPECT_EQ(change.after.level, 43);
    }
    {
        test::ScopedRecordingBackend card;
        // Only the level's read fails, yet the toggle reports it too and writes nothing.
        card->fail_reads(kMasterVolume, kMono, -EIO);
        EXPECT_FALSE(step_master(1).read);
        EXPECT_FALSE(toggle_master().read);
        EXPECT_TRUE(card->puts().empty());
    }
    {
        test::ScopedRecordingBackend card; // a card without Master's switch
        card->set_value(kMasterVolume, kMono, 40);
        // An absent switch is not a failed read: the state still counts as read, the toggle has
        // nothing to write, and a step writes the level alone.
        card->describe_as(kMasterSwitch, State::Absent);
        const MasterChange toggle = toggle_master();
        EXPECT_TRUE(toggle.read);
        EXPECT_FALSE(toggle.before.has_switch);
        EXPECT_TRUE(card->puts().empty());
        step_master(1);
        EXPECT_EQ(card->puts(), std::vector<std::string>{"put 14 0 43"});
    }
}

TEST(MasterStep, TheLevelIsToldInPercentAndInDbWhereTheCardHasAScale) {
    ControlDescription plain;
    plain.state = State::Present;
    plain.max = 64;
    plain.channels = 1;
    EXPECT_EQ(master_level_text(32, plain), "50%");
    EXPECT_EQ(master_level_text(64, plain), "100%");
    ControlDescription scaled = plain;
    // -64.00 dB at 0, a dB a step: 0 dB at the top.
    scaled.db.parts.push_back(driver::DbPart{0, 0, driver::DbLaw::Scale, -6400, 0, 100, false});
    EXPECT_EQ(master_level_text(64, scaled), "100%, " + driver::level_text(kMasterVolume, scaled, 64));
    // The comparison above would pass whatever level_text gave, so this makes sure the text really
    // names dB.
    EXPECT_NE(master_level_text(64, scaled).find("dB"), std::string::npos);
}

} // namespace
} // namespace tonewell::mixer
