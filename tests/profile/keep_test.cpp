// The keeper in process, turn by turn, on a real simulated card changed by another open
// file of it, as another program changes it: what it leaves alone, what brings the
// profile back, and the stop.  The stop during a hold is the program's test.

#include "driver/backend.h"
#include "driver/sim/sim_card.h"
#include "profile/hold.h"
#include "profile/keep.h"
#include "profile/panel.h"
#include "tests/support/x_session.h"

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
    void start(ApplySettings settings = {}) {
        keeper =
            std::make_unique<Keeper>(profile, settings, stop[0], nullptr,
                                     [this](const std::string& line) { said.push_back(line); });
    }
    // Turns until the applier has told that its writes are made: the card's journal has
    // them (the writes of `card`, a card's own), and the keeper has taken the news.
    bool turn_until_written(std::size_t journal_size = 25) {
        for (int i = 0; i < 20; ++i) {
            if (!keeper->turn(5s))
                return false;
            if (writes() >= journal_size)
                return true;
        }
        return false;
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

// A card that comes back during the hold (its file replaced after the writes, while the
// hold runs) is another card than the one the writes went to: applied again once the
// hold ends, and the events it made are not thrown away.  A hold of half a second: its
// reads look at the card's place once a second, so the hold itself never sees it, as a
// return in the last second of a long hold.
TEST_F(Keeping, ACardThatComesBackDuringTheHoldIsAppliedAgainAfterIt) {
    start({.wait = 0ms, .hold = 500ms});
    ASSERT_TRUE(turn_until_written());
    ASSERT_EQ(keeper->state(), KeepState::Applying) << "the hold is over already";
    ASSERT_TRUE(other->reset());
    ASSERT_NE(master(), 33);
    ASSERT_TRUE(turn_until(KeepState::Watching));
    EXPECT_EQ(master(), 33) << "the card that came back during the hold";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], profile + ": applied again: the card came back");
    // The apply's own writes were heard, and looked at: nothing more.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(keeper->turn(300ms));
    EXPECT_EQ(keeper->state(), KeepState::Watching);
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(writes(), 25u);
}

// The line of an apply is said as its writes are made; the hold after it says a second
// line only when it let a control go, nothing for what it kept.
TEST_F(Keeping, SaysTheLineAtTheWritesAndASecondOnlyIfTheHoldLetAControlGo) {
    start({.wait = 0ms, .hold = 5000ms});
    ASSERT_TRUE(turn_until(KeepState::Watching, 200));
    ASSERT_EQ(other->set_cards(0), 0);
    ASSERT_TRUE(turn_until(KeepState::Away));
    ASSERT_EQ(other->set_cards(1), 0);
    const std::size_t before = writes();
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until_written(before + 25));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], profile + ": applied again: the card came back");
    ASSERT_EQ(keeper->state(), KeepState::Applying);

    ASSERT_EQ(other->put(15, 0, 0), 0); // Master switch off: written back once, kept
    for (int move = 0; move <= kMostWriteBacks; ++move) {
        ASSERT_EQ(other->put(kMaster, 20 + move, 0), 0);
        if (move < kMostWriteBacks)
            test::eventually([&] { return master() == 33; }, 5s, 10ms);
        ASSERT_EQ(master(), move < kMostWriteBacks ? 33 : 20 + move) << "move " << move;
    }
    ASSERT_TRUE(turn_until(KeepState::Watching, 200));
    EXPECT_EQ(master(), 20 + kMostWriteBacks);
    EXPECT_EQ(other->get(15, 0), 1);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], profile + ": let Master go: changed by another program more than 5 times");
}

// A first apply whose every write the card refuses ends the keep with 2, as the command
// line's apply says it, so that a service restarts it; a later one goes on.
TEST_F(Keeping, AFirstApplyWhoseWritesAreAllRefusedEndsWith2) {
    ASSERT_EQ(other->fail_writes(1000), 0);
    start();
    ASSERT_FALSE(turn_until(KeepState::Watching));
    EXPECT_EQ(keeper->end().status, kApplyWritesFailed);
    EXPECT_FALSE(keeper->end().applier_left);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with(profile + ": 25 of 25 writes failed (")) << said[0];

    ASSERT_EQ(other->fail_writes(0), 0);
    said.clear();
    start();
    ASSERT_TRUE(turn_until(KeepState::Watching));
    ASSERT_EQ(other->set_cards(0), 0);
    ASSERT_TRUE(turn_until(KeepState::Away));
    ASSERT_EQ(other->fail_writes(1000), 0);
    ASSERT_EQ(other->set_cards(1), 0);
    ASSERT_TRUE(turn_until(KeepState::Applying));
    ASSERT_TRUE(turn_until(KeepState::Watching));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with(profile + ": applied again: the card came back; 25 of 25 "
                                              "writes failed ("))
        << said[0];
    ASSERT_EQ(other->fail_writes(0), 0);
}

} // namespace
} // namespace tonewell::profile
