// What a control reads as after writes, told without asking the card (values.cpp:
// value_after_write, values_after_writes), against what a write and a read give on
// elements of many ranges.

#include "driver/mapping/values.h"
#include "tests/support/fake_element_source.h"

#include <gtest/gtest.h>

namespace tonewell::test {
namespace {

// What a control reads as after a write, told without asking the card: for every value
// of the window's range on elements of many ranges, exactly what a write and a read
// give.  Fewer steps than the window's land on the card's step.
TEST_F(Mapping, WhatAWriteReadsAsIsToldBeforehand) {
    struct Case {
        const char* what;
        Row row;
        int32_t id;
    };
    Row stepped = integer("Master Playback Volume", {0, 0}, -30, 30);
    stepped.element.step = 4;
    const Case cases[] = {
        {"the window's own range", integer("Master Playback Volume", {5}, 0, 64), kMasterVolume},
        {"fewer steps (AC'97)", integer("Master Playback Volume", {5, 5}, 0, 31), kMasterVolume},
        {"very few steps", integer("Front Playback Volume", {1, 1}, 0, 3), kFrontVolume},
        {"more steps (a server)", pulse_master(100, 100), kMasterVolume},
        {"a negative range", integer("PCM Playback Volume", {0}, -10239, 400), kMasterVolume},
        {"steps of 4", stepped, kMasterVolume},
        {"a level over a switch", boolean("Mic Boost (+20dB)", {0}), kMicBoost},
        {"Beep over 0..7", integer("Beep Playback Volume", {7, 7}, 0, 7), kBeepVolume},
        {"a switch", boolean("Master Playback Switch", {1}), kMasterSwitch},
        {"the source", enumerated("Input Source", {"Mic", "CD", "Line"}, {1}), kInputSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        const ControlDescription d = backend->describe(c.id);
        ASSERT_EQ(d.state, ControlDescription::State::Present);
        const int32_t top = driver::find_control(c.id)->max;
        for (int32_t v = 0; v <= top; ++v) {
            ASSERT_EQ(put(c.id, v), 0) << v;
            ASSERT_EQ(get(c.id), driver::value_after_write(c.id, v, d)) << v;
        }
        // What the control refuses reads as itself, and so does a control not there.
        EXPECT_EQ(driver::value_after_write(c.id, top + 1, d), top + 1);
        EXPECT_EQ(driver::value_after_write(c.id, -1, d), -1);
        EXPECT_EQ(driver::value_after_write(c.id, 1, ControlDescription{}), 1);
    }
    open({integer("Master Playback Volume", {5, 5}, 0, 31)});
    EXPECT_EQ(driver::value_after_write(kMasterVolume, 3, backend->describe(kMasterVolume)), 2)
        << "3 of 64 is 1 of 31, which reads as 2";
}

// The same for writes in a row: each channel reads as the last write that landed on it.
// On a mono element the two channels of a pair are one value.
TEST_F(Mapping, WhatWritesInARowReadAsIsToldBeforehand) {
    using W = driver::ValueWrite;
    struct Case {
        const char* what;
        Row row;
        std::vector<W> writes;
        std::vector<int32_t> reads_as;
    };
    const Case cases[] = {
        {"a stereo pair saved apart",
         integer("Front Playback Volume", {0, 0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 50}},
         {10, 50}},
        {"a mono element: the right one, written last",
         integer("Front Playback Volume", {0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 50}},
         {50, 50}},
        {"a mono element that scales",
         integer("Mic Capture Volume", {0}, 0, 128),
         {{kRecord1Volume, 0, 10}, {kRecord1Volume, 1, 30}},
         {30, 30}},
        {"a mono element with fewer steps",
         integer("Front Playback Volume", {0}, 0, 31),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 3}},
         {2, 2}},
        {"a mono switch",
         boolean("Front Playback Switch", {0}),
         {{kFrontSwitch, 0, 1}, {kFrontSwitch, 1, 0}},
         {0, 0}},
        {"a mono element refuses the right one",
         integer("Mic Capture Volume", {0}, 0, 128),
         {{kRecord1Volume, 0, 10}, {kRecord1Volume, 1, 50}},
         {10, 50}},
        {"the same mono element of the window's range refuses it too",
         integer("Front Playback Volume", {0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 65}},
         {10, 65}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        std::vector<ControlDescription> described;
        for (const W& w : c.writes) {
            described.push_back(backend->describe(w.control_id));
            put(w.control_id, w.value, w.channel);
        }
        const std::vector<int32_t> told = driver::values_after_writes(c.writes, described);
        EXPECT_EQ(told, c.reads_as);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            if (c.writes[i].value <= driver::find_control(c.writes[i].control_id)->max) {
                EXPECT_EQ(get(c.writes[i].control_id, c.writes[i].channel), told[i]) << i;
            }
        }
    }
}

} // namespace
} // namespace tonewell::test
