// The write plan's steps: which writes of a batch go to the card as one element write.

#include "driver/mapping/write_plan.h"
#include "tests/support/fake_element_source.h"

#include <gtest/gtest.h>

namespace tonewell::test {
namespace {

// On the default card every write of a batch is its own element write, setting its own
// channel, as the card's journal has always shown them.  On a card of other ranges the
// two writes of a stereo pair are one element write, and a switch that sets every
// channel is not read first.
TEST_F(Mapping, AStereoPairIsOneElementWriteOnlyOnOtherCards) {
    open(default_rows());
    driver::ValueWrite pair[] = {{kFrontVolume, kLeft, 10}, {kFrontVolume, kRight, 20}};
    backend->put_values(pair, {});
    EXPECT_EQ(card->writes, (std::vector<Write>{{"Front Playback Volume", {10, 48}, 0b01},
                                                {"Front Playback Volume", {10, 20}, 0b10}}));

    open({pulse_master(0, 0), boolean("Master Playback Switch", {1}),
          integer("Front Playback Volume", {0, 0}, 0, 128)});
    card->writes.clear();
    const int reads = card->reads;
    driver::ValueWrite writes[] = {
        {kFrontVolume, kLeft, 16}, {kFrontVolume, kRight, 32}, {kMasterSwitch, kMono, 0}};
    backend->put_values(writes, {});
    EXPECT_EQ(card->writes, (std::vector<Write>{{"Front Playback Volume", {32, 64}, 0b11},
                                                {"Master Playback Switch", {0}, 0b1}}));
    EXPECT_EQ(card->reads - reads, 1) << "only the level is read first";
    for (const driver::ValueWrite& w : writes) {
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.attempts, 1);
    }
}

} // namespace
} // namespace tonewell::test
