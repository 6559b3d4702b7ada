// The default card's elements, by the literal numbers and names a card's journal and
// `tonewell-card list` show them: a wrong constant would send a level to a switch or a
// channel the element lacks.

#include "driver/mapping/default_card.h"
#include "mixer/controls.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tonewell::mixer {
namespace {

using driver::ElementKind;

struct Use {
    int32_t constant; // as the window and the profile name it
    int32_t id;       // the same, as a number
    std::string_view name;
    uint32_t index;
    ElementKind kind;
    int32_t channels;
    int32_t max;
};

constexpr Use kUses[] = {
    {kFrontVolume, 1, "Front Playback Volume", 0, ElementKind::Integer, 2, 64},
    {kFrontSwitch, 2, "Front Playback Switch", 0, ElementKind::Boolean, 2, 1},
    {kHPhoneVolume, 3, "Headphone Playback Volume", 0, ElementKind::Integer, 2, 64},
    {kHPhoneSwitch, 4, "Headphone Playback Switch", 0, ElementKind::Boolean, 2, 1},
    {kMicBoost, 5, "Mic Boost Volume", 0, ElementKind::Integer, 2, 2},
    {kBeepVolume, 6, "Beep Playback Volume", 0, ElementKind::Integer, 2, 12},
    {kBeepSwitch, 7, "Beep Playback Switch", 0, ElementKind::Boolean, 2, 1},
    {kRecord1Volume, 8, "Capture Volume", 0, ElementKind::Integer, 2, 31},
    {kRecord1Switch, 9, "Capture Switch", 0, ElementKind::Boolean, 2, 1},
    {kRecord2Volume, 10, "Capture Volume", 1, ElementKind::Integer, 2, 31},
    {kRecord2Switch, 11, "Capture Switch", 1, ElementKind::Boolean, 2, 1},
    {kInputSource, 13, "Input Source", 0, ElementKind::Enumerated, 1, 1},
    {kMasterVolume, 14, "Master Playback Volume", 0, ElementKind::Integer, 1, 64},
    {kMasterSwitch, 15, "Master Playback Switch", 0, ElementKind::Boolean, 1, 1},
};

TEST(DefaultCard, EveryIdNamesAnElementOfItsKindWithTheChannelsUsed) {
    for (const Use& u : kUses) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(u.constant, u.id);
        EXPECT_NE(u.constant, 12) << "id 12 is never used";
        const driver::ElementInfo* e = driver::default_card_element(u.constant);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, u.name);
        EXPECT_EQ(e->index, u.index);
        EXPECT_EQ(e->kind, u.kind);
        EXPECT_EQ(e->channels, u.channels);
        EXPECT_EQ(e->min, 0);
        EXPECT_EQ(e->max, u.max);
    }
    // The two lines are one element name at indices 0 and 1.
    EXPECT_STREQ(driver::default_card_element(kRecord1Volume)->name,
                 driver::default_card_element(kRecord2Volume)->name);
    EXPECT_EQ(driver::default_card_element(kRecord1Volume)->index, 0u);
    EXPECT_EQ(driver::default_card_element(kRecord2Volume)->index, 1u);
}

TEST(DefaultCard, InputSourceValuesAreTheMicAndLineItems) {
    const driver::ElementInfo* e = driver::default_card_element(kInputSource);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->items, nullptr);
    EXPECT_STREQ(e->items[kSourceMic], "Mic");
    EXPECT_STREQ(e->items[kSourceLine], "Line");
}

} // namespace
} // namespace tonewell::mixer
