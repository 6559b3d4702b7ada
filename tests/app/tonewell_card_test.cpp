/*
 * Runs the built tonewell-card as a process of its own for each step and checks its status, both
 * outputs and often the card file's bytes. One run hands its state to the next through the card
 * file in the test's temporary folder, so the order of calls within a test matters: a set shows in
 * a later get and log, and a reset wipes both. Status 1 is a command that was understood and
 * failed, with its reason on stderr, and status 2 is a command line that was not understood. The
 * failure tests share one helper for the shape of the message, and the tests about permissions and
 * full disks arrange themselves by whether they run as root.
 */
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::test {
namespace {

const std::string kCards = std::string(TONEWELL_SOURCE_DIR) + "/tests/data/cards/";

// Whether text holds a control byte other than the line ends.
bool raw_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte such as 0xff is negative and would pass for less than 0x20
        // and never for 0x80 or more; the cast makes the ranges mean bytes. Text beyond ASCII
        // counts as raw too, even when it is valid UTF-8.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n') || u == 0x7f || u >= 0x80;
    });
}

// Each test has its own folder and starts with no card file; the first command that needs a card
// makes the default one, which is why many tests begin without a reset.
class TonewellCardTool : public ::testing::Test {
  protected:
    ProcessResult card(std::vector<std::string> args, std::string driver = "sim",
                       ProcessOptions o = {}) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        // emplace leaves a key that is already there alone, so a test that puts its own
        // TONEWELL_SIM_CARD into the options keeps it, and the fixture's path is only the
        // fallback. Assigning here would send those tests to the wrong card.
        o.env.emplace("TONEWELL_DRIVER", driver);
        o.env.emplace("TONEWELL_SIM_CARD", dir.file("card"));
        return run_process(args, o);
    }
    TempDir dir;
};

// What every failure of the tool looks like: a non-zero status and one line on
// stderr that starts with the tool's name.
void expect_one_line(const ProcessResult& r, const std::string& line) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // An expected line ending in '*' is compared as a beginning: "list: x*" accepts whatever
    // follows "list: x". Any other line must match whole, newline included. The line must not be
    // empty, since back() needs a last character.
    if (line.back() == '*')
        EXPECT_EQ(r.err.rfind("tonewell-card: " + line.substr(0, line.size() - 1), 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, "tonewell-card: " + line + "\n");
}

TEST_F(TonewellCardTool, SetGetAndTheJournal) {
    EXPECT_EQ(card({"set", "14", "0", "20"}).status, 0);
    auto got = card({"get", "14", "0"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "20\n");
    // One above Master's highest value, 64.
    auto bad = card({"set", "14", "0", "65"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tonewell-card: set 14 0 65: master (control 14) takes 0..64; ids are "
                       "Tonewell's control ids, see `tonewell-card map`\n");
    bad = card({"set", "14", "1", "20"});
    EXPECT_EQ(bad.status, 1) << "Master has one channel";
    EXPECT_EQ(bad.err, "tonewell-card: set 14 1 20: master (control 14) has channel 0 only; ids "
                       "are Tonewell's control ids, see `tonewell-card map`\n");
    // The columns are the write's number, control id, channel, value and result, so the second
    // line is write 2, control 14, channel 0, value 65, refused with -22 (EINVAL). The attempt on
    // channel 1 left no line: it was refused before it became a write, while the value 65 went as
    // far as the card.
    EXPECT_EQ(card({"log"}).out, "1 14 0 20 0\n2 14 0 65 -22\n");
    EXPECT_EQ(card({"log", "--clear"}).status, 0);
    EXPECT_EQ(card({"log"}).out, "");
}

TEST_F(TonewellCardTool, ListShowsEveryElementWithItsValues) {
    auto list = card({"list"});
    EXPECT_EQ(list.status, 0);
    // The columns are numid, name, index and the values, one per channel: "48,48" is a stereo
    // level.
    EXPECT_NE(list.out.find(" 1  Front Playback Volume      0  48,48\n"), std::string::npos)
        << list.out;
    // Two elements share the name Capture Volume, and the index column is what tells numid 10 from
    // the other.
    EXPECT_NE(list.out.find("10  Capture Volume             1  12,12\n"), std::string::npos);
    EXPECT_NE(list.out.find("15  Master Playback Switch     0  1\n"), std::string::npos);
    // One line per element and no heading, so the count of lines is the count of elements.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 15);
}

// A dB range shows both its ends in full, in list and map alike: past a lowest stretch
// that mutes, the lowest level that does not.
TEST_F(TonewellCardTool, ListAndMapShowBothEndsOfADbRange) {
    const std::string listing = dir.file("card.txt");
    // The range has two parts: values 0 and 1 mute, written as -99999.99 dB, and values 2 to 31
    // run from -30.00 to 1.00 dB. Taking the minimum of the first part and the maximum of the last
    // would print -99999.99..1.00; the expected text is "mute, -30.00..1.00 dB".
    std::ofstream(listing) << "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=1,min=0,max=31,step=0\n"
                              "  : values=20\n"
                              "  | dBrange-\n"
                              "    rangemin=0,,rangemax=1\n"
                              "      | dBminmaxmute-min=-99999.99dB,max=-99999.99dB\n"
                              "    rangemin=2,,rangemax=31\n"
                              "      | dBminmax-min=-30.00dB,max=1.00dB\n\n";
    ASSERT_EQ(card({"reset", "--from", listing}).status, 0);
    const ProcessResult list = card({"list"});
    EXPECT_EQ(list.out, " 1  Master Playback Volume     0  20  mute, -30.00..1.00 dB\n");
    const ProcessResult map = card({"map"});
    // Here the control id and the numid part ways: master stays control 14 although its element is
    // numid 1 on this card.
    EXPECT_NE(map.out.find("master          14  numid=1 'Master Playback Volume' index 0, 0..31, "
                           "1 channel, mute, -30.00..1.00 dB\n"),
              std::string::npos)
        << map.out;
}

// On the default card every control is the element of its own numid.
TEST_F(TonewellCardTool, MapOnTheDefaultCardIsOneToOne) {
    auto map = card({"map"});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(map.err, "");
    // Fourteen lines for a card of fifteen elements: numid 12, PCM, belongs to no control and gets
    // no line.
    EXPECT_EQ(std::count(map.out.begin(), map.out.end(), '\n'), 14);
    EXPECT_NE(map.out.find("master          14  numid=14 'Master Playback Volume' index 0, 0..64, "
                           "1 channel\n"),
              std::string::npos)
        << map.out;
    // record2 is found by name and index together; by name alone it would be the same element as
    // record1.
    EXPECT_NE(map.out.find("record2         10  numid=10 'Capture Volume' index 1, 0..31, 2 "
                           "channels\n"),
              std::string::npos);
    EXPECT_NE(map.out.find("input-source    13  numid=13 'Input Source' index 0, 0..1, 1 "
                           "channel\n"),
              std::string::npos);
    EXPECT_EQ(map.out.find("PCM"), std::string::npos) << "12 is none of Tonewell's controls";
}

// The overrides file as map shows it; its bad lines are said once, in the file's order
// with their numbers, under the name of the program that read them: a line that cannot be read, an
// element another line names already, a name the card does not have, an element of the wrong kind.
// Each leaves its control without an element, but the one already named, which is ignored and
// leaves its control to the usual lookup.
TEST_F(TonewellCardTool, MapFollowsTheOverridesFile) {
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(dir.file("config/tonewell").c_str(), 0700);
    const std::string file = dir.file("config/tonewell/controls");
    std::ofstream(file) << "front = none\n"
                           "master = Front Playback Volume\n"
                           "beep = Beep Playback Volume, index 1\n"
                           "hphone Headphone\n"
                           "hphone = Capture Switch\n"
                           "record1 = \"Front Playback Volume\"\n"
                           "front-switch = Speakr Playback Switch\n";
    // The options are built here and not through card(), because the restore at the end must run
    // with the same card and the same overrides file.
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
    EXPECT_NE(map.out.find("hphone           3  none\n"), std::string::npos);
    EXPECT_NE(map.out.find("front-switch     2  none\n"), std::string::npos);
    EXPECT_NE(map.out.find("record1          8  numid=8 'Capture Volume'"), std::string::npos);
    const std::string lines[] = {
        ":3: the card has no element 'Beep Playback Volume' index 1 (tonewell-card list shows "
        "the card's elements); beep uses none\n",
        ":4: no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = none); line ignored\n",
        ":5: 'Capture Switch' is a switch, not a level; hphone uses none\n",
        ":6: 'Front Playback Volume' is master's already (line 2); line ignored\n",
        ":7: the card has no element 'Speakr Playback Switch' (tonewell-card list shows the "
        "card's elements); front-switch uses none\n"};
    // The complaints are the same text whichever program reads the file; just the name in front
    // differs, so one list serves both programs.
    const auto said_by = [&](const std::string& program) {
        std::string text;
        for (const std::string& line : lines)
            text += program + ": " + file + line;
        return text;
    };
    EXPECT_EQ(map.err, said_by("tonewell-card"));

    // Numid 1 exists and master uses it, yet control 1 is refused: set goes by control id, and the
    // overrides file left front without an element.
    auto set = run_process({bin_path("tonewell-card"), "set", "1", "0", "3"}, o);
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err, said_by("tonewell-card") +
                           "tonewell-card: set 1 0 3: this card has no element for front "
                           "(tonewell-card map shows what Tonewell uses)\n");

    // The restore says them too, before its own line.
    auto apply = run_process({bin_path("tonewell"), TONEWELL_SOURCE_DIR "/data/sample.twf"}, o);
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.err, said_by("tonewell") + "tonewell: " TONEWELL_SOURCE_DIR
                                               "/data/sample.twf: applied; the card has no "
                                               "Front, HPhone level, Beep level\n");
}

// No card on the ALSA side: one line, not a line per control, and the hint at the
// simulated card only where TONEWELL_DRIVER=sim is not set already (-D chose ALSA over
// it).
TEST_F(TonewellCardTool, NoAlsaCardIsSaidOnce) {
    struct Case {
        const char* driver;
        std::vector<std::string> options;
        bool hint;
    };
    // The first two rows choose ALSA through the environment. In the last two the environment says
    // sim and the device option, in its short and its long form, overrules it; a hint to set what
    // is already set would be no help there.
    const Case cases[] = {
        {"alsa", {}, true},
        {"alsa", {"-D", "hw:99"}, true},
        {"sim", {"-D", "hw:99"}, false},
        {"sim", {"--device=hw:99"}, false},
    };
    const std::string hint = "; no ALSA card here (TONEWELL_DRIVER=sim uses the simulated card)";
    for (const Case& c : cases) {
        for (const char* command : {"list", "map"}) {
            SCOPED_TRACE(std::string(c.driver) + " " + command + " " +
                         (c.options.empty() ? "" : c.options[0]));
            ProcessOptions o;
            // The device name keeps the row without -D from finding a sound card of the machine
            // that runs the test. HOME and XDG_CONFIG_HOME point into the temporary folder so that
            // neither the user's ALSA configuration nor their overrides file takes part.
            o.env = {{"TONEWELL_DRIVER", c.driver},
                     {"TONEWELL_ALSA_DEVICE", "hw:99"},
                     {"HOME", dir.path()},
                     {"XDG_CONFIG_HOME", dir.file("config")},
                     {"TONEWELL_SIM_CARD", dir.file("card")}};
            // The options stand before the command, in the order the tool is called with.
            std::vector<std::string> args = {bin_path("tonewell-card")};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.emplace_back(command);
            auto r = run_process(args, o);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // map has fourteen controls it could complain about, so a message per control would
            // show here as more than one newline.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind("tonewell-card: " + std::string(command) + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("hw:99"), std::string::npos) << r.err;
            if (c.hint)
                EXPECT_NE(r.err.find(hint + "\n"), std::string::npos) << r.err;
            else
                EXPECT_EQ(r.err.find("TONEWELL_DRIVER"), std::string::npos) << r.err;
        }
    }
}

TEST_F(TonewellCardTool, FaultsAndCardCountReachTheCard) {
    // The count is kept in the card file, since the process that sets it has ended before the
    // write it is meant for. One failure is asked for: the first set uses it up and the second
    // goes through.
    EXPECT_EQ(card({"fail-writes", "1"}).status, 0);
    EXPECT_EQ(card({"set", "1", "0", "3"}).status, 1);
    EXPECT_EQ(card({"set", "1", "0", "3"}).status, 0);
    EXPECT_EQ(card({"fail-reads", "1"}).status, 0);
    auto failed = card({"get", "1", "0"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
    // The 3 shows both that the read failure was spent on the get before and that the second set
    // reached the card.
    EXPECT_EQ(card({"get", "1", "0"}).out, "3\n");
    EXPECT_EQ(card({"cards", "2"}).status, 0);
    // After the reset the level is the default 48 again and not 3, and the journal is empty
    // although this test has tried two writes.
    EXPECT_EQ(card({"reset"}).status, 0);
    EXPECT_EQ(card({"get", "1", "0"}).out, "48\n");
    EXPECT_EQ(card({"log"}).out, "");
}

TEST_F(TonewellCardTool, BadArgumentsGiveUsageAndStatus2) {
    // Too few arguments, too many, unknown words, and numbers that are not numbers to the end
    // ("2x") or are empty. A count of -1 is bad usage, while -1 as a value for set is a number
    // like any other and is refused later, by range and with status 1.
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
    // The same argument goes to every command, whether it takes one or not; what is expected is
    // the refusal by backend with status 1, not the usage text with status 2.
    for (const char* command : {"reset", "log", "cards", "fail-writes", "fail-reads"}) {
        auto r = card({command, "1"}, "alsa");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("simulated card only"), std::string::npos) << r.err;
    }
}

// Every command on a card file that is refused: one line with the reason, and the
// file as it was.
TEST_F(TonewellCardTool, EveryCommandOnARefusedCardFailsInOneLine) {
    // Makes the card first, so that the link below has a real card behind it and is refused for
    // being a link, not for leading nowhere.
    ASSERT_EQ(card({"reset"}).status, 0);
    const std::string link = dir.file("link"), profile = dir.file("mine.twf");
    ASSERT_EQ(::symlink(dir.file("card").c_str(), link.c_str()), 0);
    // Four bytes and 29 more give the 33 bytes the expected message reports.
    std::ofstream(profile, std::ios::binary) << std::string("TWF\x1b") + std::string(29, '\0');
    struct Refusal {
        std::string path;
        std::string why;
    };
    // For the missing folder the message names the folder, not the card in it, since that is what
    // does not exist.
    const Refusal refusals[] = {
        {link, link + ": is a symbolic link; refusing to use it"},
        {profile, profile + ": is not a simulated card (wrong size 33 bytes); choose another path"},
        {dir.file("none/card"), dir.file("none") + ": No such file or directory; TONEWELL_SIM_CARD "
                                                   "names a card in a folder that does not exist"},
    };
    // The second half is how the command names itself in its message: get and set repeat their
    // arguments, reset adds "--from" without the listing's name, and log says the same with and
    // without --clear.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"list"}, "list: simulated card: "},
        {{"map"}, "map: simulated card: "},
        {{"get", "1", "0"}, "get 1 0: simulated card: "},
        {{"set", "1", "0", "3"}, "set 1 0 3: simulated card: "},
        {{"reset"}, "reset: simulated card: "},
        {{"reset", "--from", kCards + "17-bcm2835-rpi-2012.txt"}, "reset --from: simulated card: "},
        {{"cards", "2"}, "cards: simulated card: "},
        {{"fail-writes", "1"}, "fail-writes: simulated card: "},
        {{"fail-reads", "1"}, "fail-reads: simulated card: "},
        {{"log"}, "log: simulated card: "},
        {{"log", "--clear"}, "log: simulated card: "},
    };
    // Both files are read before any of the 33 runs (three paths, eleven commands) and compared
    // after the last, so a change made by any single run is still seen. Through the link a
    // careless write would land in the card itself.
    const std::string card_before = read_text(dir.file("card")),
                      profile_before = read_text(profile);
    for (const Refusal& refusal : refusals)
        for (const auto& [args, prefix] : commands) {
            SCOPED_TRACE(refusal.path + " " + ::testing::PrintToString(args));
            ProcessOptions o;
            o.env = {{"TONEWELL_SIM_CARD", refusal.path}};
            const ProcessResult r = card(args, "sim", o);
            expect_one_line(r, prefix + refusal.why);
            EXPECT_EQ(r.out, "");
        }
    EXPECT_EQ(read_text(dir.file("card")), card_before);
    EXPECT_EQ(read_text(profile), profile_before);
    // The failing commands, reset included, must not have made the missing folder on their way.
    EXPECT_NE(::access(dir.file("none").c_str(), F_OK), 0);
}

// get and set say which control refused what, and that the id is Tonewell's control
// id, not the numid list shows.
TEST_F(TonewellCardTool, RefusedIdsChannelsAndValuesNameTheControlAndItsRange) {
    const std::string hint = "; ids are Tonewell's control ids, see `tonewell-card map`";
    // The cases fall into three kinds: a value out of range, a channel the control lacks, and an
    // id that is no control. Id 12 is of the last kind although the default card has an element
    // with that numid; the messages for such ids carry a shorter hint, as there is no range to
    // give.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"set", "1", "0", "70"}, "set 1 0 70: front (control 1) takes 0..64" + hint},
        {{"set", "1", "0", "-1"}, "set 1 0 -1: front (control 1) takes 0..64" + hint},
        {{"set", "2", "1", "2"}, "set 2 1 2: front-switch (control 2) takes 0..1" + hint},
        {{"set", "13", "0", "2"}, "set 13 0 2: input-source (control 13) takes 0..1" + hint},
        {{"set", "1", "2", "3"}, "set 1 2 3: front (control 1) has channels 0 and 1" + hint},
        {{"get", "14", "1"}, "get 14 1: master (control 14) has channel 0 only" + hint},
        {{"get", "12", "0"},
         "get 12 0: 12 is none of Tonewell's control ids; see `tonewell-card map`"},
        {{"set", "99", "0", "1"},
         "set 99 0 1: 99 is none of Tonewell's control ids; see `tonewell-card map`"},
    };
    ASSERT_EQ(card({"reset"}).status, 0);
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = card(args);
        expect_one_line(r, line);
        EXPECT_EQ(r.out, "");
    }
    // Out-of-range values reach the default card, which refuses and journals them.
    EXPECT_EQ(card({"log"}).out, "1 1 0 70 -22\n2 1 0 -1 -22\n3 2 1 2 -22\n4 13 0 2 -22\n");
}

// list, get and map only look: a card the user may not write still shows, and a
// set on it fails in one line and changes nothing.  Root writes any file, so the card
// is nobody's and the tool runs as nobody then.
TEST_F(TonewellCardTool, AReadOnlyCardIsListedAndRead) {
    const bool root = ::geteuid() == 0;
    const std::string folder = dir.file("cards"), path = folder + "/card";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (root) {
        // 65534 is the uid and gid the tool runs under once root is dropped; without owning the
        // folder it could not make its card there.
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    ProcessOptions o;
    o.drop_root = true;
    o.env = {{"TONEWELL_SIM_CARD", path}, {"HOME", folder}};
    // This first set creates the card as the unprivileged user, so it has to come before the
    // chmod. The owner then keeps the right to read and loses the right to write.
    ASSERT_EQ(card({"set", "1", "0", "7"}, "sim", o).status, 0);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    const std::string before = read_text(path);

    const ProcessResult list = card({"list"}, "sim", o);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // The set changed channel 0 alone; the other channel still has its default 48.
    EXPECT_NE(list.out.find(" 1  Front Playback Volume      0  7,48\n"), std::string::npos)
        << list.out;
    const ProcessResult get = card({"get", "1", "0"}, "sim", o);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "7\n");
    const ProcessResult map = card({"map"}, "sim", o);
    EXPECT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(std::count(map.out.begin(), map.out.end(), '\n'), 14);
    expect_one_line(card({"set", "1", "0", "3"}, "sim", o),
                    "set 1 0 3: simulated card: " + path + ": Permission denied");
    // Asking for read failures stores a count in the card file, so it needs the right to write
    // just as set does.
    expect_one_line(card({"fail-reads", "1"}, "sim", o),
                    "fail-reads: simulated card: " + path + ": Permission denied");
    EXPECT_EQ(read_text(path), before);
}

// A listing of which the simulated card can hold nothing (a card with no mixer
// element) is refused; it would make an empty card.
TEST_F(TonewellCardTool, AListingWithNothingTheCardCanHoldIsRefused) {
    // 9 is not Master's default, so a card quietly replaced by a new one would be noticed at the
    // end, by its bytes and by its value.
    ASSERT_EQ(card({"set", "14", "0", "9"}).status, 0);
    const std::string before = read_text(dir.file("card"));
    const std::string listing = kCards + "16-asoc-sc7180-chromebook-hdmi-only.txt";
    const ProcessResult r = card({"reset", "--from", listing});
    expect_one_line(r, listing + ": the simulated card can hold none of its elements: left out 5 "
                                 "elements (not MIXER); the card stays as it was");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_text(dir.file("card")), before);
    EXPECT_EQ(card({"get", "14", "0"}).out, "9\n");
}

// A value slot whose halves disagree: its row says so, and one line sums up.
TEST_F(TonewellCardTool, ListSaysInOneLineWhatCouldNotBeRead) {
    ASSERT_EQ(card({"reset"}).status, 0);
    {
        // Opened for reading and writing without truncation, so the rest of the card stays as it
        // was. The inner block closes the stream, and so writes its buffer out, before the tool
        // opens the file.
        std::fstream f(dir.file("card"), std::ios::in | std::ios::out | std::ios::binary);
        uint64_t live_at = 0;
        // The position of the values is read from the card itself; the eight bytes are then placed
        // relative to it.
        f.seekg(48);
        f.read(reinterpret_cast<char*>(&live_at), sizeof live_at);
        f.seekp(static_cast<std::streamoff>(live_at + 32 + 3 * 8)); // numid 2, channel 0
        f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    }
    const ProcessResult r = card({"list"});
    // The listing goes on past the element it cannot read, and the status is still 1, so a script
    // notices that the table is incomplete.
    expect_one_line(r, "list: cannot read 1 of 15 elements (numid 2 'Front Playback Switch': "
                       "Input/output error)");
    EXPECT_NE(r.out.find(" 2  Front Playback Switch      0  error (Input/output error)\n"),
              std::string::npos)
        << r.out;
    // The unreadable element keeps its row, with the error in place of its values, so there are
    // still fifteen.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 15);
}

// A card in a folder the tool may not write, and on a disk that is full: reset fails
// in one line and the old card stays.
TEST_F(TonewellCardTool, ResetThatCannotWriteKeepsTheOldCard) {
    const std::string folder = dir.file("cards"), path = folder + "/card";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    ProcessOptions o;
    o.drop_root = true;
    o.env = {{"TONEWELL_SIM_CARD", path}, {"HOME", folder}};
    // The card must exist before the folder is closed to new files below.
    ASSERT_EQ(card({"set", "14", "0", "9"}, "sim", o).status, 0);
    const std::string before = read_text(path);
    // The card file itself can still be written; what the folder no longer allows is a new name in
    // it. The reset fails all the same, because it makes a new card beside the old one instead of
    // emptying the old one first.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"reset"},
          std::vector<std::string>{"reset", "--from", kCards + "17-bcm2835-rpi-2012.txt"}}) {
        const ProcessResult r = card(args, "sim", o);
        // args has one word for the plain reset and three with a listing, so its size decides
        // whether "--from" belongs in the expected message.
        expect_one_line(r, args[0] + (args.size() > 1 ? " --from" : "") + ": simulated card: " +
                               path + ": cannot make a new card in its folder: Permission denied");
        EXPECT_EQ(read_text(path), before);
    }
    ::chmod(folder.c_str(), 0755);
}

TEST_F(TonewellCardTool, ResetOnAFullDiskKeepsTheOldCard) {
    const std::string disk = dir.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    // A tmpfs of 64 KB is a disk small enough to fill in a moment. Mounting needs privileges, so
    // without them the test is skipped, not failed.
    if (::mount("tonewell-test", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); needs root and a mount namespace that allows it";
    // The destructor unmounts on every way out, a failed ASSERT included, and as a local it runs
    // before the fixture removes its folder. MNT_DETACH lets go of the mount even if something
    // still has it open.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string path = disk + "/card";
    ProcessOptions o;
    o.env = {{"TONEWELL_SIM_CARD", path}};
    // Made while there is still room: this is the old card that must survive.
    ASSERT_EQ(card({"set", "14", "0", "9"}, "sim", o).status, 0);
    {
        std::ofstream fill(disk + "/fill", std::ios::binary);
        const std::string block(4096, 'f');
        // Each block is flushed at once, so the stream learns of the full disk at the block that
        // no longer fits; left in the buffer, the failure would come later. The loop ends with the
        // first write or flush that fails.
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush())
            ;
    }
    const std::string before = read_text(path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"reset"},
          std::vector<std::string>{"reset", "--from", kCards + "19-emu10k1-sblive-2002.txt"}}) {
        const ProcessResult r = card(args, "sim", o);
        expect_one_line(r, args[0] + (args.size() > 1 ? " --from" : "") + ": simulated card: " +
                               path + ": cannot write: No space left on device");
        EXPECT_EQ(read_text(path), before);
    }
    // Reading needs no room on the disk, so the old value can still be fetched.
    EXPECT_EQ(card({"get", "14", "0"}, "sim", o).out, "9\n");
    int entries = 0;
    for (const char* name : {"card", "fill"})
        entries += ::access((disk + "/" + name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 2);
}

// Names from a listing, environment values and paths with control bytes or bytes
// that are not UTF-8 reach the terminal escaped, in every line.
TEST_F(TonewellCardTool, ControlBytesAndBrokenTextAreShownEscaped) {
    // The element names hold an escape and a bell, two bytes that are never valid UTF-8, and
    // \xc2\x9b, which is valid UTF-8 but encodes a terminal control character. Checking the
    // encoding alone would let that last one through. The listing's own name carries an escape as
    // well.
    const std::string listing = dir.file("evil\x1b[2J.txt");
    std::ofstream(listing) << "numid=1,iface=MIXER,name='Evil\x1b]0;owned\x07 Volume'\n"
                              "  ; type=INTEGER,access=rw------,values=1,min=0,max=9\n"
                              "  : values=3\n"
                              "numid=2,iface=MIXER,name='Bad \xff\xfe Switch\xc2\x9b'\n"
                              "  ; type=BOOLEAN,access=rw------,values=1\n"
                              "  : values=on\n";
    ProcessResult r = card({"reset", "--from", listing});
    ASSERT_EQ(r.status, 0) << r.err;
    r = card({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(raw_control(r.out)) << r.out;
    // The doubled backslashes make the expected text the four visible characters \x1b, not the
    // byte.
    EXPECT_NE(r.out.find("Evil\\x1b]0;owned\\x07 Volume"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Bad \\xff\\xfe Switch\\xc2\\x9b"), std::string::npos) << r.out;

    // A newline in a file's name would split the message in two if it were printed as it is;
    // expect_one_line would then count two lines.
    const std::string bad = dir.file("bad\nname.txt");
    std::ofstream(bad) << "numid=1,iface=MIXER,name='A\x1b[31m'\n"
                          "  ; type=INTEGER,access=rw------,values=2,min=0,max=9\n"
                          "  : values=3\n";
    ProcessOptions odd;
    odd.env = {{"TONEWELL_SIM_CARD", dir.file("no\x1b[1mfolder/card")}};
    // The tool runs while this list is being built, so all results are in before the loop starts.
    // The cases bring the odd bytes in by three ways: a listing and its path, the driver's name,
    // and the card's path.
    const std::vector<std::pair<ProcessResult, std::string>> cases = {
        {card({"reset", "--from", bad}),
         dir.file("bad\\x0aname.txt") + ":3: 'A\\x1b[31m': 1 values for 2 channels"},
        {card({"cards", "1"}, "x\x1b[31m\n"),
         "'cards' works on the simulated card only (TONEWELL_DRIVER is 'x\\x1b[31m\\x0a'; set "
         "TONEWELL_DRIVER=sim)"},
        {card({"list"}, "sim", odd), "list: simulated card: " + dir.file("no\\x1b[1mfolder") +
                                         ": No such file or directory; TONEWELL_SIM_CARD names a "
                                         "card in a folder that does not exist"},
    };
    for (const auto& [result, line] : cases) {
        SCOPED_TRACE(line);
        expect_one_line(result, line);
        EXPECT_FALSE(raw_control(result.err));
    }
}

// What was printed must reach its reader: a full output is a failure too.
TEST_F(TonewellCardTool, OutputThatCannotBeWrittenIsAFailure) {
    // Puts one write in the journal, so that log has something to print; with an empty output
    // there would be nothing for /dev/full to refuse.
    ASSERT_EQ(card({"set", "14", "0", "9"}).status, 0);
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    // /dev/full refuses every write with "No space left on device". The shell is there for the
    // redirection: "$0" is the word after the script, the tool's path, and exec puts the tool in
    // the shell's place, so the status is the tool's own.
    const ProcessResult r = run_process(
        {"/bin/sh", "-c", "exec \"$0\" log >/dev/full", bin_path("tonewell-card")}, [&] {
            ProcessOptions o;
            o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", dir.file("card")}};
            return o;
        }());
    expect_one_line(r, "cannot write the output: No space left on device");
}

} // namespace
} // namespace tonewell::test
