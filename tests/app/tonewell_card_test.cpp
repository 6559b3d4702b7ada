#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace tonewell::test {
namespace {

class TonewellCardTool : public ::testing::Test {
  protected:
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
    auto bad = card({"set", "14", "0", "65"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Invalid argument"), std::string::npos) << bad.err;
    EXPECT_EQ(card({"set", "14", "1", "20"}).status, 1) << "Master has one channel";
    EXPECT_EQ(card({"log"}).out, "1 14 0 20 0\n2 14 0 65 -22\n");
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
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 15);
}

// On the default card every control is the element of its own numid.
TEST_F(TonewellCardTool, MapOnTheDefaultCardIsOneToOne) {
    auto map = card({"map"});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(map.err, "");
    EXPECT_EQ(std::count(map.out.begin(), map.out.end(), '\n'), 14);
    EXPECT_NE(map.out.find("master          14  numid=14 'Master Playback Volume' index 0, 0..64, "
                           "1 channel\n"),
              std::string::npos)
        << map.out;
    EXPECT_NE(map.out.find("record2         10  numid=10 'Capture Volume' index 1, 0..31, 2 "
                           "channels\n"),
              std::string::npos);
    EXPECT_NE(map.out.find("input-source    13  numid=13 'Input Source' index 0, 0..1, 1 "
                           "channel\n"),
              std::string::npos);
    EXPECT_EQ(map.out.find("PCM"), std::string::npos) << "12 is none of Tonewell's controls";
}

// The overrides file as map shows it; its bad lines are said once, with their numbers.
TEST_F(TonewellCardTool, MapFollowsTheOverridesFile) {
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(dir.file("config/tonewell").c_str(), 0700);
    std::ofstream(dir.file("config/tonewell/controls"))
        << "front = none\nmaster = Front Playback Volume\nbeep = Beep Playback Volume, index 1\n"
           "hphone Headphone\n";
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"},
             {"TONEWELL_SIM_CARD", dir.file("card")},
             {"XDG_CONFIG_HOME", dir.file("config")}};
    auto map = run_process({bin_path("tonewell-card"), "map"}, o);
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_NE(map.out.find("front            1  none\n"), std::string::npos) << map.out;
    EXPECT_NE(map.out.find("master          14  numid=1 'Front Playback Volume'"),
              std::string::npos);
    EXPECT_NE(map.out.find("beep             6  none\n"), std::string::npos);
    EXPECT_EQ(map.err, "tonewell: " + dir.file("config/tonewell/controls") +
                           ":4: no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = "
                           "none); line ignored\n");
    auto set = run_process({bin_path("tonewell-card"), "set", "1", "0", "3"}, o);
    EXPECT_EQ(set.status, 1);
    const std::string said = "tonewell-card: set 1 0 3: this card has no element for front "
                             "(tonewell-card map shows what Tonewell uses)\n";
    EXPECT_EQ(set.err.substr(set.err.find('\n') + 1), said) << set.err;
}

// No card on the ALSA side: one line and a hint, not a line per control.
TEST_F(TonewellCardTool, NoAlsaCardIsSaidOnce) {
    for (const char* command : {"list", "map"}) {
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "alsa"},
                 {"TONEWELL_ALSA_DEVICE", "hw:99"},
                 {"HOME", dir.path()},
                 {"TONEWELL_SIM_CARD", dir.file("card")}};
        auto r = run_process({bin_path("tonewell-card"), command}, o);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_NE(r.err.find("hw:99"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no ALSA card here; TONEWELL_DRIVER=sim uses the simulated card\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(TonewellCardTool, FaultsAndCardCountReachTheCard) {
    EXPECT_EQ(card({"fail-writes", "1"}).status, 0);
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
    EXPECT_EQ(card({"log"}).out, "");
}

TEST_F(TonewellCardTool, BadArgumentsGiveUsageAndStatus2) {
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
        {"map", "extra"},
    };
    for (const auto& args : cases) {
        auto r = card(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: tonewell-card"), std::string::npos);
    }
}

TEST_F(TonewellCardTool, SimulatedCardCommandsSaySoOnAnotherBackend) {
    for (const char* command : {"reset", "log", "cards", "fail-writes", "fail-reads"}) {
        auto r = card({command, "1"}, "alsa");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("simulated card only"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace tonewell::test
