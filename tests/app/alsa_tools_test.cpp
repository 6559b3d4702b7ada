// Tonewell's programs and amixer, which no one here wrote, on one simulated card
// through the plugin: what one writes the other sees.  And what a bad ALSA setup
// does to tonewell-card and to a profile restore.

#include "tests/support/alsa_support.h"
#include "tests/support/card_watch.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

// numid -> the values amixer shows, as "48,48", "on,off" or "1".
std::map<int, std::string> parse_contents(const std::string& out) {
    std::map<int, std::string> values;
    std::istringstream in(out);
    std::string line;
    // The number and the values stand on different lines, so the last numid seen is carried to the
    // values line that follows it.
    int numid = 0;
    while (std::getline(in, line)) {
        // rfind() from position 0 matches at the start of the line only. stoi() stops at the first
        // character that is no digit, so "numid=14,iface=MIXER" gives 14.
        if (line.rfind("numid=", 0) == 0)
            numid = std::stoi(line.substr(6));
        else if (line.rfind("  : values=", 0) == 0)
            values[numid] = line.substr(11);
    }
    return values;
}

// amixer's "on,off" as 1,0.
std::string as_numbers(std::string values) {
    // The digits put in contain neither word, so each search runs out and the loop ends: "on,off"
    // becomes "1,off", then "1,0". Values that are numbers already pass unchanged.
    for (auto [word, digit] : {std::pair{"on", "1"}, std::pair{"off", "0"}})
        for (std::size_t at; (at = values.find(word)) != std::string::npos;)
            values.replace(at, std::string(word).size(), digit);
    return values;
}

// The programs a test starts get their setup from the one temporary folder, so what one process
// leaves on the simulated card is there for the next. Each test has a fixture, and so a folder, of
// its own.
class AlsaTools : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        write_file(dir.file(".asoundrc"), asoundrc_text());
    }

    ProcessResult amixer(std::vector<std::string> args) {
        const std::string path = amixer_path();
        if (path.empty())
            return {-1, "", "amixer not found; install alsa-utils"};
        args.insert(args.begin(), path);
        return run_process(args, alsa_client_options(dir));
    }
    void require_amixer() {
        if (amixer_path().empty())
            GTEST_SKIP() << "amixer not found at configure time; install alsa-utils";
        if (!sanitize_mode().empty() && sanitizer_preload().empty())
            GTEST_SKIP() << "sanitized plugin, but no runtime to preload into amixer";
    }

    // Runs one of Tonewell's programs to its end on the backend named by `driver`; `device` counts
    // for "alsa" only and is ignored for "sim".
    ProcessResult run(const std::string& program, std::vector<std::string> args,
                      const std::string& driver, const std::string& device = "tonewell") {
        args.insert(args.begin(), bin_path(program));
        ProcessOptions o = alsa_options(dir);
        o.env["TONEWELL_DRIVER"] = driver;
        // The device's variable is set and also taken off the list of those to unset, so that the
        // two do not contradict each other.
        if (driver == "alsa") {
            o.env["TONEWELL_ALSA_DEVICE"] = device;
            std::erase(o.unset_env, "TONEWELL_ALSA_DEVICE");
        }
        return run_process(args, o);
    }

    TempDir dir;
};

TEST_F(AlsaTools, AmixerWritesAreSeenByTonewellCard) {
    require_amixer();
    auto set = amixer({"-D", "tonewell", "cset", "numid=14", "30"});
    ASSERT_EQ(set.status, 0) << set.err;
    // The value is read by both backends: "sim" reaches the card without ALSA, "alsa" goes through
    // the plugin as amixer did.
    EXPECT_EQ(run("tonewell-card", {"get", "14", "0"}, "sim").out, "30\n");
    EXPECT_EQ(run("tonewell-card", {"get", "14", "0"}, "alsa").out, "30\n");

    set = amixer({"-D", "tonewell", "cset", "name=Front Playback Volume", "10,20"});
    ASSERT_EQ(set.status, 0) << set.err;
    // The last argument is the channel: of "10,20", channel 0 must hold 10 and channel 1 must hold
    // 20, so a swapped pair would show.
    EXPECT_EQ(run("tonewell-card", {"get", "1", "0"}, "sim").out, "10\n");
    EXPECT_EQ(run("tonewell-card", {"get", "1", "1"}, "sim").out, "20\n");
    // amixer takes the item of an enumerated control by name, tonewell-card shows its index: Line
    // is 1.
    set = amixer({"-D", "tonewell", "cset", "name=Input Source", "Line"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(run("tonewell-card", {"get", "13", "0"}, "alsa").out, "1\n");
}

TEST_F(AlsaTools, ProfileRestoredThroughAlsaIsSeenByAmixer) {
    require_amixer();
    // Levels and flags unlike the card's initial ones.
    std::string profile = "TWF\x1b";
    // The braces make the string from a list of chars, so the zero bytes stay in it. Counted from
    // 0 after the header, values 0 and 1 (10, 20) are expected at numid 1, value 15 (50) at numid
    // 14, and values 17 and 18 (5, 6) at numid 8.
    profile += std::string{10, 20, 0, 1, 1, 30, 40, 1, 0, 0, 3, 4, 1, 0, 1,
                           50, 0,  5, 6, 0, 1,  7,  8, 1, 1, 1, 2, 0, 0};
    // Four header bytes and 29 values.
    ASSERT_EQ(profile.size(), 33u);
    write_file(dir.file("p.twf"), profile);
    auto apply = run("tonewell", {dir.file("p.twf")}, "alsa");
    ASSERT_EQ(apply.status, 0) << apply.err;

    auto contents = amixer({"-D", "tonewell", "contents"});
    ASSERT_EQ(contents.status, 0) << contents.err;
    // The whole map is compared, so a control amixer shows beyond these, or one it leaves out,
    // fails the test as a wrong value does.
    const std::map<int, std::string> want = {
        {1, "10,20"}, {2, "0,1"},    {3, "30,40"}, {4, "1,0"},  {5, "2,2"},  {6, "3,4"},
        {7, "1,0"},   {8, "5,6"},    {9, "0,1"},   {10, "7,8"}, {11, "1,1"}, {14, "50"},
        {15, "0"},    {12, "24,24"}, {13, "0"}, // not in a profile: as they were
    };
    auto got = parse_contents(contents.out);
    for (auto& [numid, values] : got)
        values = as_numbers(values);
    EXPECT_EQ(got, want) << contents.out;
}

TEST_F(AlsaTools, TonewellCardListAgreesWithAmixerContents) {
    require_amixer();
    // A pair of levels, a pair of switches, an enumerated control and a single level. Each is
    // split at its space into amixer's two arguments: "numid=1 7,9" gives "numid=1" and "7,9".
    for (auto cset : {"numid=1 7,9", "numid=4 off,on", "numid=13 1", "numid=14 44"}) {
        std::string s = cset;
        auto r =
            amixer({"-D", "tonewell", "cset", s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    auto list = run("tonewell-card", {"list"}, "alsa");
    ASSERT_EQ(list.status, 0) << list.err;
    auto contents = amixer({"-D", "tonewell", "contents"});
    ASSERT_EQ(contents.status, 0) << contents.err;
    const auto amixer_values = parse_contents(contents.out);

    std::istringstream in(list.out);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // A row starts with its id, where stoi() stops at the first character that is no digit,
        // and ends with its values after the last space.
        const int id = std::stoi(line);
        const std::string values = line.substr(line.rfind(' ') + 1);
        ASSERT_TRUE(amixer_values.count(id)) << "numid " << id << " missing:\n" << contents.out;
        EXPECT_EQ(values, as_numbers(amixer_values.at(id))) << line;
        ++rows;
    }
    // The loop alone would pass on an empty list, and the two listings would also agree if no
    // write had arrived; the count and the values set for numid 1 rule that out.
    EXPECT_EQ(rows, 15);
    EXPECT_NE(list.out.find(" 7,9\n"), std::string::npos) << "numid 1 not as set:\n" << list.out;
}

// The plugin hides behind a setup that does not work: the tools say so and go on.
TEST_F(AlsaTools, BadSetupGivesAClearMessageAndNoCrash) {
    struct Case {
        const char* what;
        std::string device;
        std::string asoundrc_extra;
        const char* said; // in tonewell-card's message
    };
    // A name that is no control device is told apart from a setup that fails to load. The unclosed
    // brace in the third case spoils the whole file, so even the device tonewell, which works in
    // the other tests, cannot be opened.
    const Case cases[] = {
        {"no such device", "tonewell_nonexistent", "", "no such device"},
        {"a PCM, not a control device", "only_pcm", "pcm.only_pcm { type null }\n",
         "no such device"},
        {"broken asoundrc", "tonewell", "ctl.broken { type tonewell\n", "cannot open"},
        {"bad plugin setting", "bad_layout", "ctl.bad_layout { type tonewell layout upside }\n",
         "cannot open"},
        {"plugin library missing", "lost",
         "ctl_type.lost { lib \"lib/nowhere/libasound_module_ctl_lost.so\" }\n"
         "ctl.lost { type lost }\n",
         "cannot open"},
    };
    std::string profile = "TWF\x1b" + std::string(29, '\x01');
    write_file(dir.file("p.twf"), profile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that one case's broken setup does not reach the next.
        write_file(dir.file(".asoundrc"), asoundrc_text() + c.asoundrc_extra);

        auto get = run("tonewell-card", {"get", "14", "0"}, "alsa", c.device);
        EXPECT_EQ(get.status, 1) << get.err;
        EXPECT_NE(get.err.find(c.said), std::string::npos) << get.err;
        EXPECT_NE(get.err.find("tonewell-card: get 14 0: "), std::string::npos) << get.err;

        auto apply = run("tonewell", {dir.file("p.twf")}, "alsa", c.device);
        // A device that does not open is status 1 from tonewell-card but 2 from the apply, which
        // counts all its writes as failed.
        EXPECT_EQ(apply.status, 2) << apply.err;
        EXPECT_NE(apply.err.find("25 of 25 writes failed"), std::string::npos) << apply.err;
        EXPECT_NE(apply.err.find(c.said), std::string::npos) << apply.err;
        const std::string line = "tonewell: ALSA device '" + c.device + "'";
        // The first and the last place of the text are the same when it does not occur twice: 25
        // failures, but their common cause is given once.
        EXPECT_EQ(apply.err.find(line), apply.err.rfind(line)) << "said more than once:\n"
                                                               << apply.err;
    }
}

// Through the plugin, a USB headset's mono capture with record line 1 saved apart:
// the hold and the check take the pair for the one value the apply left.
TEST_F(AlsaTools, APairSavedApartOnAMonoElementIsNoChangeThroughThePlugin) {
    ASSERT_EQ(run("tonewell-card",
                  {"reset", "--from", card_listing_path("10-usb-headset-pcm-capture-source.txt")},
                  "sim")
                  .status,
              0);
    // Indexes here include the four header bytes, so b[19] is value 15. b[24] stays 0, which is
    // the switch's right side.
    std::string b = "TWF\x1b" + std::string(29, '\0');
    b[19] = 33;                       // Master
    b[21] = 10;                       // record line 1 left
    b[22] = 30;                       // and right
    b[23] = 1;                        // its switch on at the left
    write_file(dir.file("p.twf"), b); // and off at the right
    // The journal's lines since the last call.
    auto log = [&] {
        const std::string out = run("tonewell-card", {"log"}, "sim").out;
        run("tonewell-card", {"log", "--clear"}, "sim");
        return std::count(out.begin(), out.end(), '\n');
    };
    // Drops whatever the reset left in the journal, so that the next count is the apply's alone.
    log();
    const ProcessResult plain = run("tonewell", {dir.file("p.twf")}, "alsa");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto writes = log();
    ASSERT_GT(writes, 0);
    auto get = [&](const char* id) { return run("tonewell-card", {"get", id, "1"}, "sim").out; };
    // The card is left with the right-hand values of the saved pairs, 30 and off, and not with 10
    // and on.
    EXPECT_EQ(get("8"), "30\n");
    EXPECT_EQ(get("9"), "0\n");
    ProcessResult r = run("tonewell", {"--check", dir.file("p.twf")}, "alsa");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = run("tonewell", {"--hold", "1", dir.file("p.twf")}, "alsa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, plain.err) << "no write-back, no line";
    // This count takes in the check above as well as the hold run. It equals the plain apply's, so
    // the check wrote nothing and the hold added nothing to its own apply.
    EXPECT_EQ(log(), writes);
    EXPECT_EQ(get("8"), "30\n");
    EXPECT_EQ(get("9"), "0\n");
    r = run("tonewell", {"--check", dir.file("p.twf")}, "alsa");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Through the plugin a card that reports none is a device that does not open: a wait
// for it ends when it comes back, and the hold then keeps what amixer moves.
TEST_F(AlsaTools, AWaitEndsWhenTheDeviceComesAndTheHoldKeepsWhatAmixerMoves) {
    require_amixer();
    const std::string p = dir.file("p.twf");
    // 15, 1 and 13 bytes make the 29 values, with 0x21 (33) as value 15.
    write_file(p, "TWF\x1b" + std::string(15, '\x01') + std::string(1, '\x21') +
                      std::string(13, '\x01')); // Master 33, the rest 1
    ASSERT_EQ(run("tonewell-card", {"reset"}, "sim").status, 0);
    ASSERT_EQ(run("tonewell-card", {"cards", "0"}, "sim").status, 0);
    const std::string gone = "ALSA device 'tonewell': no such device (tonewell: the simulated card "
                             "reports no card (tonewell-card cards 1 brings it back))";
    ProcessResult r = run("tonewell", {"--check", p}, "alsa");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonewell: " + p + ": 25 of 25 reads failed (" + gone + ")\n");
    r = run("tonewell", {"--wait", "0.3", p}, "alsa");
    EXPECT_EQ(r.status, 2);
    // When the wait runs out there is one line about the wait, without a count of failed writes,
    // and the journal stays empty.
    EXPECT_EQ(r.err, "tonewell: " + p + ": not applied after waiting 0.3 s: " + gone + "\n");
    EXPECT_EQ(run("tonewell-card", {"log"}, "sim").out, "");

    ChildOptions o;
    // The environment is put together by hand because run() returns only when its program has
    // ended, and this one has to keep running while the card changes.
    const ProcessOptions setup = alsa_options(dir);
    o.env = setup.env;
    o.env["TONEWELL_DRIVER"] = "alsa";
    o.env["TONEWELL_ALSA_DEVICE"] = "tonewell";
    o.unset_env = setup.unset_env;
    std::erase(o.unset_env, "TONEWELL_ALSA_DEVICE");
    o.stderr_path = dir.file("stderr");
    // Through the plugin each look opens the device, and so the card: three looks.
    CardWatch looks(dir.file("card"));
    Child restore({bin_path("tonewell"), "--wait", "60", "--hold", "8", p}, o);
    // Three looks show that the child is really waiting before the card is brought back, and the
    // empty journal that it wrote nothing meanwhile.
    EXPECT_TRUE(looks.wait_opens(3)) << restore.err();
    EXPECT_EQ(run("tonewell-card", {"log"}, "sim").out, "") << "written before the card came";
    ASSERT_EQ(run("tonewell-card", {"cards", "1"}, "sim").status, 0);
    auto master = [&] { return run("tonewell-card", {"get", "14", "0"}, "sim").out; };
    // The apply has to be seen before amixer writes. Otherwise amixer's 10 could come first and be
    // overwritten by the apply, and the hold would have had nothing to put back.
    ASSERT_TRUE(eventually([&] { return master() == "33\n"; })) << restore.err();
    const ProcessResult set = amixer({"-D", "tonewell", "cset", "numid=14", "10"});
    ASSERT_EQ(set.status, 0) << set.err;
    // amixer has ended by now, so Master was moved to 10; reading 33 again takes a write-back by
    // the hold.
    EXPECT_TRUE(eventually([&] { return master() == "33\n"; })) << "not written back";
    EXPECT_EQ(restore.wait_for(std::chrono::seconds(30)), 0) << restore.err();
    // The whole error output is compared: the one change is reported once, and the time spent
    // waiting leaves no line.
    EXPECT_EQ(restore.err(), "tonewell: " + p + ": kept Master: changed by another program once\n");
}

} // namespace
} // namespace tonewell::test
