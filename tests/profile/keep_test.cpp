// The keeper in process, turn by turn, on a real simulated card changed by another open
// file of it, as another program changes it: what it leaves alone, what brings the
// profile back, and the stop.  The stop during a hold is the program's test.

#include "driver/backend.h"
#include "driver/sim/sim_card.h"
#include "profile/keep.h"
#include "profile/panel.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tonewell::profile {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr int32_t kMaster = 14;

class Keeping : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        std::string error;
        other = driver::SimCard::open_path(card_path, &error);
        ASSERT_TRUE(other) << error;
        ::setenv("TONEWELL_SIM_CARD", card_path.c_str(), 1);
        previous = driver::install_backend(driver::make_sim_backend());
        write_profile(33);
    }
    void TearDown() override {
        keeper.reset();
        driver::install_backend(std::move(previous));
        ::close(stop[0]);
        ::close(stop[1]);
    }

    void write_profile(uint8_t master) {
        Record r = blank_record();
        r[kMasterLevel] = master;
        r[kMasterOn] = 1;
        std::ofstream(profile, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
    }
    void start() {
        keeper =
            std::make_unique<Keeper>(profile, ApplySettings{}, stop[0], nullptr,
                                     [this](const std::string& line) { said.push_back(line); });
    }
    // Turns until the keeper is in `state`, at most `turns` of them.
    bool turn_until(KeepState state, int turns = 20) {
        for (int i = 0; i < turns; ++i) {
            if (!keeper->turn(5s))
                return false;
            if (keeper->state() == state)
                return true;
        }
        return false;
    }
    int32_t master() { return other->get(kMaster, 0); }
    std::size_t writes() { return other->journal().size(); }

    TempDir dir;
    std::string card_path = dir.file("card");
    std::string profile = dir.file("p.twf");
    int stop[2] = {-1, -1};
    std::unique_ptr<driver::SimCard> other; // another program's open file of the card
    std::unique_ptr<driver::Backend> previous;
    std::unique_ptr<Keeper> keeper;
    std::vector<std::string> said;
};

// A value another program sets is the user's: the event it makes is looked at (twice),
// and nothing is written.  The card going and coming brings the profile back, read anew.
TEST_F(Keeping, LeavesAChangeAloneAndAppliesAgainWhenTheCardComesBack) {
    start();
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), 33);
    EXPECT_TRUE(said.empty()) << said.front();

    ASSERT_EQ(other->put(kMaster, 20, 0), 0);
    const std::size_t before = writes();
    ASSERT_TRUE(keeper->turn(5s)); // the write's event: a look
    ASSERT_TRUE(keeper->turn(5s)); // the look again a moment later
    EXPECT_EQ(keeper->state(), KeepState::Watching);
    EXPECT_EQ(master(), 20);
    EXPECT_EQ(writes(), before) << "the keeper wrote";

    write_profile(40);
    ASSERT_EQ(other->set_cards(0), 0);
    ASSERT_TRUE(turn_until(KeepState::Away));
    ASSERT_EQ(other->set_cards(1), 0);
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), 40) << "the profile as it is now";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], profile + ": applied again: the card came back");

    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    EXPECT_FALSE(keeper->turn(5s));
    EXPECT_EQ(keeper->end().status, 0);
    EXPECT_FALSE(keeper->end().applier_left);
}

// A card file replaced under the keeper (a reset) is another card: applied again.  A
// profile that cannot be read then is said in a line, the card is left as it is, and
// the keeper goes on.
TEST_F(Keeping, AReplacedCardIsAppliedAgainAndAnUnreadableProfileLeavesItAlone) {
    start();
    ASSERT_TRUE(turn_until(KeepState::Watching));
    ASSERT_TRUE(other->reset());
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), 33);

    std::ofstream(profile, std::ios::binary) << "not a profile";
    ASSERT_TRUE(other->reset());
    const int32_t fresh = master();
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), fresh) << "written from a profile it could not read";
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], profile + ": applied again: the card came back");
    EXPECT_NE(said[1].find(profile + ": "), std::string::npos) << said[1];
    EXPECT_EQ(said[1].find("applied again"), std::string::npos) << said[1];

    write_profile(12);
    ASSERT_TRUE(other->reset());
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), 12);
}

} // namespace
} // namespace tonewell::profile
