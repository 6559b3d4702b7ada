/*
 * Runs the tonewell-card program as a user would and checks its exit status and output. Each call
 * is a new process, so whatever one command leaves for the next, such as values, pending faults
 * and the journal, has to pass through the card file in the fixture's folder. Status 1 stands for
 * a request that failed and 2 for a command line that made no sense.
 */
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tonewell::test {
namespace {

class TonewellCardTool : public ::testing::Test {
  protected:
    // args is taken by value, so putting the program's path in front does not touch the caller's
    // list. The driver defaults to the simulated card.
    ProcessResult card(std::vector<std::string> args, std::string driver = "sim") {
        args.insert(args.begin(), bin_path("tonewell-card"));
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", driver}, {"TONEWELL_SIM_CARD", dir.file("card")}};
        return run_process(args, o);
    }
    TempDir dir;
};

TEST_F(TonewellCardTool, SetGetAndTheJournal) {
    EXPECT_EQ(card({"set", "14", "0", "20"}).status, 0);
    auto got = card({"get", "14", "0"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "20\n");
    auto bad = card({"set", "14", "1", "20"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Invalid argument"), std::string::npos) << bad.err;
    // The fields are sequence number, id, channel, value and result. The refused write is logged
    // too, with -22, which is -EINVAL on Linux.
    EXPECT_EQ(card({"log"}).out, "1 14 0 20 0\n2 14 1 20 -22\n");
    EXPECT_EQ(card({"log", "--clear"}).status, 0);
    EXPECT_EQ(card({"log"}).out, "");
}

TEST_F(TonewellCardTool, ListShowsEveryElementWithItsValues) {
    auto list = card({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(" 1  Front Playback Volume      0  48,48\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("10  Capture Volume             1  12,12\n"), std::string::npos);
    EXPECT_NE(list.out.find("15  Master Playback Switch     0  1\n"), std::string::npos);
    // One line per element and no heading, hence 15 newlines.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 15);
}

TEST_F(TonewellCardTool, FaultsAndCardCountReachTheCard) {
    EXPECT_EQ(card({"fail-writes", "1"}).status, 0);
    // The process that asked for the fault has already ended. This set uses up the single failure,
    // so the same command succeeds next.
    EXPECT_EQ(card({"set", "1", "0", "3"}).status, 1);
    EXPECT_EQ(card({"set", "1", "0", "3"}).status, 0);
    EXPECT_EQ(card({"fail-reads", "1"}).status, 0);
    auto failed = card({"get", "1", "0"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
    EXPECT_EQ(card({"get", "1", "0"}).out, "3\n");
    EXPECT_EQ(card({"cards", "2"}).status, 0);
    EXPECT_EQ(card({"reset"}).status, 0);
    EXPECT_EQ(card({"get", "1", "0"}).out, "48\n");
    // The earlier sets are gone after the reset, and the get just made adds no line.
    EXPECT_EQ(card({"log"}).out, "");
}

TEST_F(TonewellCardTool, BadArgumentsGiveUsageAndStatus2) {
    // Covers missing, surplus and unknown words, and numbers that are empty, negative or followed
    // by other characters, as in 2x.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"get", "14"},
        {"get", "x", "0"},
        {"get", "14", "0", "1"},
        {"set", "14", "0"},
        {"set", "14", "0", "2x"},
        {"set", "", "0", "1"},
        {"cards"},
        {"cards", "-1"},
        {"fail-writes", "many"},
        {"log", "--everything"},
        {"list", "extra"},
    };
    for (const auto& args : cases) {
        auto r = card(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: tonewell-card"), std::string::npos);
    }
}

TEST_F(TonewellCardTool, SimulatedCardCommandsSaySoOnAnotherBackend) {
    // The extra 1 goes to reset and log as well, yet the status expected is 1 and not the 2 of a
    // usage error.
    for (const char* command : {"reset", "log", "cards", "fail-writes", "fail-reads"}) {
        auto r = card({command, "1"}, "alsa");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("simulated card only"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace tonewell::test
