// The hold on a card another program moves: what it reads (one batch a round, only the
// rows it was given), what it writes back (what moved, at most five times a control),
// and the line that says so.

#include "driver/backend.h"
#include "profile/hold.h"
#include "profile/panel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <vector>

namespace tonewell::profile {
namespace {

using namespace tonewell::mixer;
using Write = std::tuple<int32_t, int32_t, int32_t>; // id, channel, value

// Every round begins with a read batch; `script` may move the card at its start, as
// another program would between two rounds.
class MovingCard final : public driver::Backend {
  public:
    int32_t get_cards() override { return 1; }
    int32_t get_value(int32_t, int32_t id, int32_t channel) override {
        if (!in_batch)
            ++reads_outside;
        if (failing.count(rounds))
            return -EIO;
        return values[{id, mono.count(id) ? 0 : channel}];
    }
    int32_t put_value(int32_t, int32_t id, int32_t value, int32_t channel) override {
        writes.emplace_back(id, channel, value);
        values[{id, mono.count(id) ? 0 : channel}] = value;
        return 0;
    }
    // A control in `mono` is one channel of the window's range, which both of its
    // window channels stand for.
    driver::ControlDescription describe(int32_t id) override {
        driver::ControlDescription d;
        if (mono.count(id)) {
            d.state = driver::ControlDescription::State::Present;
            d.max = id == kFrontVolume ? 64 : 1;
            d.channels = 1;
        }
        return d;
    }
    // Each read asked when it is wanted, as a backend without batches of its own.
    driver::BatchStatus begin_reads(std::span<const driver::ValueRead> reads,
                                    std::span<driver::ReadAnswer>, bool& answered) override {
        answered = false;
        ++rounds;
        in_batch = true;
        read_lists.emplace_back(reads.begin(), reads.end());
        if (script)
            script(rounds, values);
        return {};
    }
    void end_reads() override { in_batch = false; }
    int32_t value(int32_t id, int32_t channel) { return values[{id, channel}]; }

    std::map<std::pair<int32_t, int32_t>, int32_t> values;
    std::function<void(int round, std::map<std::pair<int32_t, int32_t>, int32_t>&)> script;
    std::set<int> failing; // rounds whose reads fail
    std::set<int32_t> mono;
    std::vector<Write> writes;
    std::vector<std::vector<driver::ValueRead>> read_lists;
    int rounds = 0;
    int reads_outside = 0;
    bool in_batch = false;
};

class Hold : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<MovingCard>();
        card = owned.get();
        previous = driver::install_backend(std::move(owned));
        record = blank_record();
        record[kMasterLevel] = 33;
        record[kMasterOn] = 1;
        record[kFrontLeft] = 40;
        record[kFrontRight] = 41;
        // The card as the apply left it.
        for (const PanelControl& c : kPanelControls)
            card->values[{c.id, c.channel}] = profile_value(c, record);
    }
    void TearDown() override { driver::install_backend(std::move(previous)); }

    HoldResult hold(std::vector<std::size_t> rows) {
        return hold_profile(record, rows, std::chrono::milliseconds(600),
                            std::chrono::milliseconds(2));
    }
    static std::vector<std::size_t> every_row() {
        std::vector<std::size_t> rows(kPanelWrites);
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    static std::size_t row_of(int32_t id, int32_t channel) {
        for (std::size_t row = 0; row < kPanelWrites; ++row)
            if (kPanelControls[row].id == id && kPanelControls[row].channel == channel)
                return row;
        return kPanelWrites;
    }

    MovingCard* card = nullptr;
    std::unique_ptr<driver::Backend> previous;
    Record record;
};

TEST_F(Hold, AnUntouchedCardIsOnlyRead) {
    const HoldResult result = hold(every_row());
    ASSERT_GT(card->rounds, 1);
    EXPECT_TRUE(result.kept.empty());
    EXPECT_TRUE(card->writes.empty());
    EXPECT_EQ(card->reads_outside, 0) << "every read in a round's batch";
    EXPECT_EQ(card->read_lists.front().size(), kPanelWrites);
}

// Five write-backs; moved once more, the control is left as it was set and no longer
// looked at.
TEST_F(Hold, FiveWriteBacksAControlThenItIsLetGo) {
    card->script = [](int round, auto& values) {
        if (round >= 3 && round <= 13 && round % 2 == 1)
            values[{kMasterVolume, kMono}] = 10 + round;
    };
    const HoldResult result = hold(every_row());
    ASSERT_GT(card->rounds, 14);
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.kept[0].id, kMasterVolume);
    EXPECT_EQ(result.kept[0].written_back, kMostWriteBacks);
    EXPECT_TRUE(result.kept[0].let_go);
    EXPECT_EQ(card->writes, std::vector<Write>(5, Write{kMasterVolume, kMono, 33}));
    EXPECT_EQ(card->value(kMasterVolume, kMono), 10 + 13) << "the 6th move stays";
}

// Only the rows given are read and written back; another program's move elsewhere
// stays.  Both channels moved in one round are one change, both written back.
TEST_F(Hold, OnlyTheRowsGivenAndAPairMovedTogetherIsOneChange) {
    card->script = [](int round, auto& values) {
        if (round == 2) {
            values[{kFrontVolume, kLeft}] = 1;
            values[{kFrontVolume, kRight}] = 2;
            values[{kBeepVolume, kLeft}] = 3;
        }
    };
    const HoldResult result = hold(
        {row_of(kFrontVolume, kLeft), row_of(kFrontVolume, kRight), row_of(kMasterSwitch, kMono)});
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.kept[0].id, kFrontVolume);
    EXPECT_EQ(result.kept[0].written_back, 1);
    EXPECT_FALSE(result.kept[0].let_go);
    EXPECT_EQ(card->writes,
              (std::vector<Write>{{kFrontVolume, kLeft, 40}, {kFrontVolume, kRight, 41}}));
    EXPECT_EQ(card->value(kBeepVolume, kLeft), 3);
    for (const auto& reads : card->read_lists)
        ASSERT_EQ(reads.size(), 3u);
}

// A read that fails says nothing about the control: neither a change nor the end of
// one.  The move is seen, once, when the reads answer again.
TEST_F(Hold, AFailedReadIsNoChange) {
    card->failing = {2, 3, 4};
    card->script = [](int round, auto& values) {
        if (round == 2)
            values[{kMasterVolume, kMono}] = 5;
    };
    const HoldResult result = hold(every_row());
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.kept[0].written_back, 1);
    EXPECT_EQ(card->writes, (std::vector<Write>{{kMasterVolume, kMono, 33}}));
}

// On a mono element a pair saved apart reads as its right value, the last written: no
// change, until another program moves it; then both are written back, right last.
TEST_F(Hold, APairSavedApartOnAMonoElementIsOneValue) {
    card->mono = {kFrontVolume, kFrontSwitch};
    record[kFrontLeft] = 10;
    record[kFrontRight] = 50;
    record[kFrontLeftOn] = 1;
    record[kFrontRightOn] = 0;
    for (const PanelControl& c : kPanelControls)
        card->put_value(0, c.id, profile_value(c, record), c.channel);
    card->writes.clear();
    ASSERT_EQ(card->value(kFrontVolume, kLeft), 50);
    EXPECT_TRUE(hold(every_row()).kept.empty());
    EXPECT_TRUE(card->writes.empty());

    card->rounds = 0;
    card->script = [](int round, auto& values) {
        if (round == 3)
            values[{kFrontVolume, kLeft}] = 7;
    };
    const HoldResult result = hold(every_row());
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.kept[0].written_back, 1);
    EXPECT_EQ(card->writes,
              (std::vector<Write>{{kFrontVolume, kLeft, 10}, {kFrontVolume, kRight, 50}}));
    EXPECT_EQ(card->value(kFrontVolume, kLeft), 50);
}

// The controls found away stand in the order of the writes, whichever moved first.
TEST_F(Hold, WhatWasKeptStandsInTheOrderOfTheWrites) {
    card->script = [](int round, auto& values) {
        if (round == 2)
            values[{kMasterVolume, kMono}] = 5;
        if (round == 4)
            values[{kFrontSwitch, kRight}] = 1;
    };
    const HoldResult result = hold(every_row());
    ASSERT_EQ(result.kept.size(), 2u);
    EXPECT_EQ(result.kept[0].id, kFrontSwitch);
    EXPECT_EQ(result.kept[1].id, kMasterVolume);
}

TEST(HoldText, NamesEachControlAndHowOften) {
    using namespace tonewell::mixer;
    const std::pair<std::vector<KeptControl>, std::string> cases[] = {
        {{}, ""},
        {{{kMasterVolume, 1, false}}, "kept Master: changed by another program once"},
        {{{kFrontSwitch, 2, false}, {kRecord1Volume, 3, false}},
         "kept Front switch: changed by another program twice; kept record line 1: changed by "
         "another program 3 times"},
        {{{kInputSource, 5, true}},
         "let Input Source go: changed by another program more than 5 times"},
    };
    for (const auto& [kept, text] : cases)
        EXPECT_EQ(hold_text({kept}), text);
}

} // namespace
} // namespace tonewell::profile
