// The simulated card as an element source (sim_source.cpp): its card file removed or
// replaced under it, its looks at the card's place and its batches.

#include "driver/mapping/element_source.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using tonewell::test::TempDir;

// A source of elements on a card file that is removed or replaced under it.
class SimSourceTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("TONEWELL_SIM_CARD", path.c_str(), 1); }
    void TearDown() override { ::unsetenv("TONEWELL_SIM_CARD"); }

    // Whether ensure_open() opens the card at its first try once the source's 100 ms
    // between looks at the path have surely passed (a slow machine only adds to them).
    static bool opens_at_the_next_look(ElementSource& source) {
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        return source.ensure_open() == 0;
    }
    // read() of element 0 until it fails, for at most a few seconds: reads look at the
    // card's place once a second.
    static int until_gone(ElementSource& source) {
        int64_t values[kMaxChannels];
        const auto start = std::chrono::steady_clock::now();
        int r = 0;
        while ((r = source.read(0, values)) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return r;
    }

    TempDir dir;
    std::string path = dir.file("card");
};

TEST_F(SimSourceTest, OpensTheDefaultCardAndReportsItsCount) {
    auto source = make_sim_source();
    EXPECT_EQ(source->state(), SourceState::Open);
    EXPECT_EQ(source->problem(), "");
    EXPECT_EQ(source->generation(), 1u);
    ASSERT_EQ(source->elements().size(), 15u);
    EXPECT_EQ(source->cards(), 1);
    std::string error;
    auto card = SimCard::open_path(path, &error);
    card->set_cards(0);
    EXPECT_EQ(source->cards(), 0);
    EXPECT_EQ(source->state(), SourceState::Open) << "no cards is still an open card";
}

TEST_F(SimSourceTest, ARefusedFileIsUnusableWithTheReason) {
    std::ofstream(path) << "not a card";
    auto source = make_sim_source();
    EXPECT_EQ(source->state(), SourceState::Unusable);
    EXPECT_EQ(source->problem(), "simulated card: " + path +
                                     ": is not a simulated card (wrong size 10 bytes); choose "
                                     "another path");
    EXPECT_TRUE(source->elements().empty());
    EXPECT_EQ(source->ensure_open(), -ENODEV);
    EXPECT_EQ(source->cards(), 0);
}

// Not there yet may pass; a card named in a folder that does not exist will not.
TEST_F(SimSourceTest, AMissingCardMayComeAMissingFolderWillNot) {
    auto source = make_sim_source();
    ASSERT_EQ(source->state(), SourceState::Open);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    int64_t values[kMaxChannels];
    const auto start = std::chrono::steady_clock::now();
    while (source->read(0, values) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_NE(source->ensure_open(), 0);
    EXPECT_EQ(source->state(), SourceState::NotReady) << source->problem();

    ::setenv("TONEWELL_SIM_CARD", dir.file("nowhere/card").c_str(), 1);
    auto nowhere = make_sim_source();
    EXPECT_EQ(nowhere->state(), SourceState::Unusable);
    EXPECT_NE(nowhere->problem().find("names a card in a folder that does not exist"),
              std::string::npos)
        << nowhere->problem();
}

enum class Swap { Removed, Replaced, Reset };

TEST_F(SimSourceTest, ARemovedOrReplacedFileIsACardGoneThenTheNewCard) {
    for (Swap swap : {Swap::Removed, Swap::Replaced, Swap::Reset}) {
        SCOPED_TRACE(static_cast<int>(swap));
        ::unlink(path.c_str());
        auto source = make_sim_source();
        ASSERT_EQ(source->state(), SourceState::Open);
        const uint64_t first = source->generation();
        std::string error;
        if (swap == Swap::Removed) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else if (swap == Swap::Replaced) {
            const std::string other = dir.file("other");
            ASSERT_TRUE(SimCard::open_path(other, &error)) << error;
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        } else {
            auto card = SimCard::open_path(path, &error);
            ASSERT_TRUE(card) << error;
            card->reset();
        }
        EXPECT_EQ(until_gone(*source), -ENODEV);
        int64_t values[kMaxChannels];
        EXPECT_EQ(source->write(0, values, 1), -ENODEV);
        EXPECT_EQ(source->state(), SourceState::NotReady);
        EXPECT_NE(source->problem().find("removed or replaced"), std::string::npos);
        if (swap == Swap::Removed) {
            // Not made again behind the user's back: the card stays away until one is there.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_NE(source->ensure_open(), 0);
            EXPECT_EQ(::access(path.c_str(), F_OK), -1);
            ASSERT_TRUE(SimCard::open_path(path, &error)) << error;
        }
        EXPECT_TRUE(opens_at_the_next_look(*source));
        EXPECT_EQ(source->state(), SourceState::Open);
        EXPECT_GT(source->generation(), first);
        EXPECT_EQ(source->read(0, values), 0);
    }
}

// Reads look at the card's place on its rhythm, a write at once: a write never lands in
// a card removed or replaced, whenever it comes.  A batch of reads reads the file once
// and answers each element as a read of its own would.
TEST_F(SimSourceTest, AWriteLooksAtThePlaceAtOnceAndABatchReadsAsSingleReads) {
    for (Swap swap : {Swap::Removed, Swap::Replaced, Swap::Reset}) {
        SCOPED_TRACE(static_cast<int>(swap));
        ::unlink(path.c_str());
        auto source = make_sim_source();
        ASSERT_EQ(source->state(), SourceState::Open);
        std::string error;
        auto card = SimCard::open_path(path, &error);
        ASSERT_TRUE(card) << error;
        int64_t values[kMaxChannels] = {};
        ASSERT_EQ(source->write(13, std::span<const int64_t>(values, 1), 1), 0);
        if (swap == Swap::Removed) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else if (swap == Swap::Replaced) {
            const std::string other = dir.file("other");
            ASSERT_TRUE(SimCard::open_path(other, &error)) << error;
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        } else {
            card->reset();
        }
        const std::size_t journaled = card->journal().size();
        values[0] = 9;
        EXPECT_EQ(source->write(13, std::span<const int64_t>(values, 1), 1), -ENODEV);
        EXPECT_EQ(card->journal().size(), journaled) << "written into the card gone";
        EXPECT_EQ(source->state(), SourceState::NotReady);
    }

    // Each element's values and result as read() gives them, faults included: a pending
    // read fault fails the first element of the batch, as it would fail the first read.
    auto source = make_sim_source();
    std::string error;
    auto card = SimCard::open_path(path, &error);
    ASSERT_TRUE(card) << error;
    ASSERT_EQ(card->put(1, 7, 1), 0);
    std::vector<int64_t> values(8);
    std::vector<ElementRead> reads = {{13, std::span(values).subspan(0, 1), 0},
                                      {0, std::span(values).subspan(2, 2), 0},
                                      {99, std::span(values).subspan(4, 2), 0},
                                      {5, std::span(values).subspan(6, 2), 0}};
    source->read_batch(reads);
    EXPECT_EQ(reads[0].result, 0);
    EXPECT_EQ(values[0], 52) << "Master";
    EXPECT_EQ(reads[1].result, 0);
    EXPECT_EQ(values[2], 48);
    EXPECT_EQ(values[3], 7) << "Front right";
    EXPECT_EQ(reads[2].result, -EINVAL) << "no such element";
    EXPECT_EQ(reads[3].result, 0);
    ASSERT_EQ(card->fail_reads(2), 0);
    source->read_batch(reads);
    EXPECT_EQ(reads[0].result, -EIO);
    EXPECT_EQ(reads[1].result, -EIO);
    EXPECT_EQ(reads[3].result, 0);
    EXPECT_EQ(values[6], 6) << "Beep, read after the faults ran out";
    source->read_batch(reads);
    EXPECT_EQ(reads[0].result, 0);
}

} // namespace
} // namespace tonewell::driver
