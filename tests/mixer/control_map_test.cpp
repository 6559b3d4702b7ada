#include "driver/mapping/default_card.h"
#include "mixer/controls.h"

#include <gtest/gtest.h>

namespace tonewell::mixer {
namespace {

using driver::ElementKind;

// The ids as the window and the profile use them, against the default card's elements:
// a wrong constant would send a level to a switch or a channel the element lacks.
struct Use {
    int32_t id;
    int32_t channels;
    ElementKind kind;
};

constexpr Use kUses[] = {
    {kFrontVolume, 2, ElementKind::Integer},   {kFrontSwitch, 2, ElementKind::Boolean},
    {kHPhoneVolume, 2, ElementKind::Integer},  {kHPhoneSwitch, 2, ElementKind::Boolean},
    {kMicBoost, 2, ElementKind::Integer},      {kBeepVolume, 2, ElementKind::Integer},
    {kBeepSwitch, 2, ElementKind::Boolean},    {kRecord1Volume, 2, ElementKind::Integer},
    {kRecord1Switch, 2, ElementKind::Boolean}, {kRecord2Volume, 2, ElementKind::Integer},
    {kRecord2Switch, 2, ElementKind::Boolean}, {kInputSource, 1, ElementKind::Enumerated},
    {kMasterVolume, 1, ElementKind::Integer},  {kMasterSwitch, 1, ElementKind::Boolean},
};

TEST(ControlMap, EveryIdNamesAnElementOfItsKindWithTheChannelsUsed) {
    for (const Use& u : kUses) {
        SCOPED_TRACE(u.id);
        EXPECT_NE(u.id, 12) << "id 12 is never used";
        const driver::ElementInfo* e = driver::default_card_element(u.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, u.kind);
        EXPECT_EQ(e->channels, u.channels);
        EXPECT_EQ(e->min, 0);
    }
    // The two lines are one element name at indices 0 and 1.
    EXPECT_STREQ(driver::default_card_element(kRecord1Volume)->name,
                 driver::default_card_element(kRecord2Volume)->name);
    EXPECT_EQ(driver::default_card_element(kRecord1Volume)->index, 0u);
    EXPECT_EQ(driver::default_card_element(kRecord2Volume)->index, 1u);
}

TEST(ControlMap, InputSourceValuesAreTheMicAndLineItems) {
    const driver::ElementInfo* e = driver::default_card_element(kInputSource);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->items, nullptr);
    EXPECT_STREQ(e->items[kSourceMic], "Mic");
    EXPECT_STREQ(e->items[kSourceLine], "Line");
}

} // namespace
} // namespace tonewell::mixer
