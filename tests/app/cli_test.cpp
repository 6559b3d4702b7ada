// The command-line apply as a boot script sees it: exit status, the one stderr line,
// and what reached the simulated card's journal.

#include "tests/support/card_journal.h"
#include "tests/support/card_watch.h"
#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::test {
namespace {

using Entry = JournalWrite;

std::string profile_bytes(uint8_t fill = 0) {
    std::string b = "TWF\x1b";
    b.append(29, static_cast<char>(fill));
    return b;
}

class CommandLine : public ::testing::Test {
  protected:
    ProcessResult tonewell(std::vector<std::string> args, ProcessOptions o = {}) {
        args.insert(args.begin(), bin_path("tonewell"));
        o.env.emplace("TONEWELL_DRIVER", "sim");
        o.env.emplace("TONEWELL_SIM_CARD", card_path);
        return run_process(args, o);
    }
    ProcessResult card(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", card_path}};
        return run_process(args, o);
    }
    std::vector<Entry> journal() { return parse_card_log(card({"log"}).out); }
    std::string write_profile(const std::string& name, const std::string& bytes) {
        const std::string p = dir.file(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void SetUp() override { card({"reset"}); }

    // tonewell in the background; its stderr lands in the test's folder (err()).
    Child tonewell_in_background(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell"));
        ChildOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", card_path}};
        o.stderr_path = dir.file("stderr");
        return Child(args, o);
    }
    std::string get(const char* id, const char* channel) { return card({"get", id, channel}).out; }

    TempDir dir;
    std::string card_path = dir.file("card");
};

// A profile whose every byte says where it belongs, and the journal it must give.
std::string numbered_profile() {
    std::string b = "TWF\x1b";
    const uint8_t body[29] = {
        11, 12, 1, 0,   1, // Front L R, L on, R off, lock
        21, 22, 2, 255, 0, // HPhone L R, flags 2 and 255 read as on
        5,  7,  0, 1,   1, // Beep
        33, 1,             // Master, on
        13, 14, 1, 1,      // Record line 1
        15, 16, 0, 1,      // Record line 2
        1,  2,  1, 0,      // Record lock, Mic Boost, line in, line 1
    };
    b.append(reinterpret_cast<const char*>(body), sizeof body);
    return b;
}

const std::vector<Entry> kNumberedWrites = {
    {1, 0, 11, 0}, {1, 1, 12, 0}, {2, 0, 1, 0},   {2, 1, 0, 0},   {3, 0, 21, 0},
    {3, 1, 22, 0}, {4, 0, 1, 0},  {4, 1, 1, 0},   {6, 0, 5, 0},   {6, 1, 7, 0},
    {7, 0, 0, 0},  {7, 1, 1, 0},  {14, 0, 33, 0}, {15, 0, 1, 0},  {8, 0, 13, 0},
    {8, 1, 14, 0}, {9, 0, 1, 0},  {9, 1, 1, 0},   {10, 0, 15, 0}, {10, 1, 16, 0},
    {11, 0, 0, 0}, {11, 1, 1, 0}, {5, 0, 2, 0},   {5, 1, 2, 0},   {13, 0, 1, 0},
};

TEST_F(CommandLine, AppliesAProfileInRestoreOrderAndExits0) {
    const std::string p = write_profile("p.twf", numbered_profile());
    // What follows the profile past "--" is ignored, and said so.
    const ProcessResult r = tonewell({p, "--", "ignored", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tonewell: ignored 'ignored' and 1 more: only the first PROFILE is used\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(journal(), kNumberedWrites);
    EXPECT_EQ(card({"get", "13", "0"}).out, "1\n") << "the input source: line in";
}

// An input source with neither a microphone nor a line to choose is a control the card
// lacks: named in the line, never written, and no failure.
TEST_F(CommandLine, AnInputSourceWithNeitherInputIsOneTheCardLacks) {
    const std::string listing =
        write_profile("card.txt", "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                                  "  ; type=INTEGER,access=rw---R--,values=1,min=0,"
                                  "max=64,step=0\n"
                                  "  : values=20\n"
                                  "numid=2,iface=MIXER,name='Input Source'\n"
                                  "  ; type=ENUMERATED,access=rw------,values=1,items=2\n"
                                  "  ; Item #0 'Internal'\n"
                                  "  ; Item #1 'Dock'\n"
                                  "  : values=1\n");
    ASSERT_EQ(card({"reset", "--from", listing}).status, 0);
    const std::string p = write_profile("p.twf", numbered_profile()); // line in
    const ProcessResult r = tonewell({p});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tonewell: " + p +
                         ": applied; the card has no Front, HPhone, Beep, Master switch, record "
                         "line 1, record line 2, Mic Boost, Input Source\n");
    EXPECT_EQ(journal(), (std::vector<Entry>{{1, 0, 33, 0}}));
    EXPECT_NE(card({"map"}).out.find("input-source    13  none\n"), std::string::npos);
    const ProcessResult list = card({"list"});
    EXPECT_NE(list.out.find("Input Source               0  1\n"), std::string::npos) << list.out;
}

// Text from outside reaches the line escaped, never raw: a profile's name, an unknown
// TONEWELL_DRIVER, a device's name.
TEST_F(CommandLine, OutsideTextInTheLineIsEscaped) {
    const std::string p = write_profile("odd\x1b[2J\nname.twf", profile_bytes(0));
    const std::string shown = dir.file("odd\\x1b[2J\\x0aname.twf");
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
        int status;
    };
    const Case cases[] = {
        {{}, "tonewell: " + shown + ": applied; the card has no ", 0},
        {{{"TONEWELL_DRIVER", "x\x1b]0;owned\x07\nsim"}},
         "tonewell: " + shown +
             ": not applied: unknown TONEWELL_DRIVER 'x\\x1b]0;owned\\x07\\x0asim' (use 'alsa' "
             "or 'sim')\n",
         1},
        {{{"TONEWELL_DRIVER", "alsa"}, {"TONEWELL_ALSA_DEVICE", "no\x1b[1msuch"}},
         "tonewell: " + shown +
             ": 25 of 25 writes failed (ALSA device 'no\\x1b[1msuch': no such device (Invalid "
             "CTL no\\x1b[1msuch))\n",
         2},
    };
    // The default card lacks nothing: the first case's line is made by a card that lacks
    // Beep.
    const std::string listing =
        write_profile("card.txt", "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                                  "  ; type=INTEGER,access=rw---R--,values=1,min=0,max=64,step=0\n"
                                  "  : values=20\n");
    ASSERT_EQ(card({"reset", "--from", listing}).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProcessOptions o;
        o.env = c.env;
        o.unset_env = {"ALSA_CONFIG_PATH"};
        const ProcessResult r = tonewell({p}, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

TEST_F(CommandLine, DoesNotAskForTheNumberOfCards) {
    card({"cards", "0"});
    const ProcessResult r = tonewell({write_profile("p.twf", numbered_profile())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal().size(), 25u);
}

TEST_F(CommandLine, ThreeFailuresAreRetriedAwayFourAreCounted) {
    const std::string p = write_profile("p.twf", numbered_profile());
    card({"fail-writes", "3"});
    ProcessResult r = tonewell({p});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Entry> log = journal();
    ASSERT_EQ(log.size(), 28u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log[i], (Entry{1, 0, 11, -5}));
    EXPECT_EQ(std::vector<Entry>(log.begin() + 3, log.end()), kNumberedWrites);

    card({"reset"});
    card({"fail-writes", "4"});
    r = tonewell({p});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tonewell: " + p + ": 1 of 25 writes failed (Front level: Input/output error)\n");
    log = journal();
    ASSERT_EQ(log.size(), 28u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(log[i], (Entry{1, 0, 11, -5}));
    EXPECT_EQ(std::vector<Entry>(log.begin() + 4, log.end()),
              std::vector<Entry>(kNumberedWrites.begin() + 1, kNumberedWrites.end()));
}

// A level byte above its control's range goes to the card as it stands, is refused
// there four times, and the line says which controls refused which values.
TEST_F(CommandLine, LevelsTheCardRefusesAreRetriedThenCounted) {
    struct Case {
        std::vector<std::pair<int, uint8_t>> bytes; // offset, value
        std::vector<Entry> refused;                 // each tried four times
        std::string why;
    };
    const Case cases[] = {
        {{{4, 255}}, {{1, 0, 255, -22}}, "1 of 25 writes failed (Front: 255 is outside 0..64)"},
        {{{19, 200}}, {{14, 0, 200, -22}}, "1 of 25 writes failed (Master: 200 is outside 0..64)"},
        {{{14, 20}, {15, 13}, {30, 3}},
         {{6, 0, 20, -22}, {6, 1, 13, -22}, {5, 0, 3, -22}, {5, 1, 3, -22}},
         "4 of 25 writes failed (Beep: 20 and 13 are outside 0..12; Mic Boost: 3 is outside "
         "0..2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        card({"log", "--clear"});
        std::string b = profile_bytes(0);
        for (const auto& [at, value] : c.bytes)
            b[static_cast<std::size_t>(at)] = static_cast<char>(value);
        const ProcessResult r = tonewell({write_profile("p.twf", b)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tonewell: " + dir.file("p.twf") + ": " + c.why + "\n");
        const std::vector<Entry> log = journal();
        EXPECT_EQ(log.size(), 25u + 3 * c.refused.size());
        for (const Entry& refused : c.refused)
            EXPECT_EQ(std::count(log.begin(), log.end(), refused), 4) << refused;
    }
}

// What the driver could not do, and what the card lacks, in the one line of every
// outcome that is not a plain success.
TEST_F(CommandLine, EveryOutcomeOfTheDriverInOneLine) {
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::string prefix = "tonewell: " + p + ": ";
    // The card file stays the same whatever is refused.
    const std::string other = dir.file("other");
    ::mkdir(other.c_str(), 0700);
    ::symlink(card_path.c_str(), (other + "/link").c_str());
    const std::string not_a_card(5000, 'x');
    std::ofstream(other + "/not-a-card", std::ios::binary) << not_a_card;
    // A card in a folder that is not ours; only root can make one for the test.
    const std::string theirs = dir.file("theirs");
    ::mkdir(theirs.c_str(), 0755);
    const std::string their_card = theirs + "/card";
    std::string their_bytes;
    const bool root = ::geteuid() == 0;
    if (root) {
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", their_card}};
        run_process({bin_path("tonewell-card"), "reset"}, o);
        their_bytes = read_text(their_card);
        EXPECT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        int status;
        std::string line;         // after the prefix; a trailing '*' matches any rest of the line
        bool writes;              // whether anything reached the card
        std::string listing = {}; // the card's shape, when not the default card's
    };
    std::vector<Case> cases = {
        {"unknown driver",
         {{"TONEWELL_DRIVER", "bogus"}},
         1,
         "not applied: unknown TONEWELL_DRIVER 'bogus' (use 'alsa' or 'sim')",
         false},
        {"card file is a link",
         {{"TONEWELL_SIM_CARD", other + "/link"}},
         1,
         "not applied: simulated card: " + other + "/link: is a symbolic link; refusing to use it",
         false},
        {"not a card",
         {{"TONEWELL_SIM_CARD", other + "/not-a-card"}},
         1,
         "not applied: simulated card: " + other +
             "/not-a-card: is not a simulated card (bad magic); choose another path",
         false},
        {"no ALSA device",
         {{"TONEWELL_DRIVER", "alsa"}, {"TONEWELL_ALSA_DEVICE", "nonexistent-device"}},
         2,
         "25 of 25 writes failed (ALSA device 'nonexistent-device': *",
         false},
        // A USB webcam's microphone: one capture control and nothing else of ours.
        {"a card that lacks most controls",
         {},
         0,
         "applied; the card has no Front, HPhone, Beep, Master, record line 2, Mic Boost, "
         "Input Source",
         true,
         TONEWELL_SOURCE_DIR "/tests/data/cards/12-usb-webcam-usb20-video-mic.txt"},
    };
    if (root)
        cases.push_back({"another user's folder",
                         {{"TONEWELL_SIM_CARD", their_card}},
                         1,
                         "not applied: simulated card: " + theirs +
                             ": belongs to another user; refusing to use it; choose another path "
                             "for TONEWELL_SIM_CARD",
                         false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.listing.empty())
            card({"reset"});
        else
            ASSERT_EQ(card({"reset", "--from", c.listing}).status, 0);
        card({"log", "--clear"});
        ProcessOptions o;
        o.env = c.env;
        const ProcessResult r = tonewell({p}, o);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (c.line.back() == '*')
            EXPECT_EQ(r.err.rfind(prefix + c.line.substr(0, c.line.size() - 1), 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, prefix + c.line + "\n");
        EXPECT_EQ(journal().empty(), !c.writes);
    }
    EXPECT_EQ(read_text(other + "/not-a-card"), not_a_card);
    if (root) {
        EXPECT_EQ(read_text(their_card), their_bytes);
    }

    // Writes that fail however often they are tried: the card is there, so the reason is
    // the card's own answer.
    card({"reset"});
    card({"fail-writes", "1000"});
    const ProcessResult r = tonewell({p});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, prefix + "25 of 25 writes failed (Front, HPhone, Beep, Master, record line 1, "
                              "record line 2, Mic Boost, Input Source: Input/output error)\n");
    EXPECT_EQ(journal().size(), 100u);
}

// What no retry mends is status 1, so that the login's restore does not try again:
// a refused card folder, whether a card is in it or not yet; a card path whose folder
// is not there; a path that names some other file.  A card name as long as the file
// system allows works.
TEST_F(CommandLine, ACardPlaceThatCannotBeMendedByRetryingExits1) {
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    const std::string run_link = dir.file("run-link"), run_theirs = dir.file("run-theirs");
    ::mkdir(run_link.c_str(), 0700);
    ::mkdir(run_theirs.c_str(), 0700);
    ASSERT_EQ(::symlink(empty.c_str(), (run_link + "/tonewell").c_str()), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mkdir((run_theirs + "/tonewell").c_str(), 0700), 0);
        ASSERT_EQ(::chown((run_theirs + "/tonewell").c_str(), 65534, 65534), 0);
    }
    const std::string mend = "; set XDG_RUNTIME_DIR to a folder of your own, or remove this one";
    struct Case {
        const char* what;
        std::map<std::string, std::string> env; // an empty value unsets
        std::string line;
    };
    std::vector<Case> cases = {
        {"the default folder is a link, no card in it",
         {{"XDG_RUNTIME_DIR", run_link}, {"TONEWELL_SIM_CARD", ""}},
         "not applied: simulated card: " + run_link +
             "/tonewell: is a symbolic link; refusing to "
             "use it" +
             mend},
        {"a named card in a folder that is not there",
         {{"TONEWELL_SIM_CARD", dir.file("nowhere/card")}},
         "not applied: simulated card: " + dir.file("nowhere") +
             ": No such file or directory; TONEWELL_SIM_CARD names a card in a folder that does "
             "not exist"},
        {"a named card that is the user's profile",
         {{"TONEWELL_SIM_CARD", p}},
         "not applied: simulated card: " + p +
             ": is not a simulated card (wrong size 33 bytes); choose another path"},
        {"a card name one byte too long",
         {{"TONEWELL_SIM_CARD", dir.file(std::string(256, 'c'))}},
         "not applied: simulated card: " + dir.file(std::string(256, 'c')) +
             ": File name too long"},
    };
    if (root)
        cases.push_back({"the default folder is another user's, no card in it",
                         {{"XDG_RUNTIME_DIR", run_theirs}, {"TONEWELL_SIM_CARD", ""}},
                         "not applied: simulated card: " + run_theirs +
                             "/tonewell: belongs to another user; refusing to use it" + mend});
    const std::string profile_before = numbered_profile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card({"log", "--clear"});
        ProcessOptions o;
        for (const auto& [k, v] : c.env)
            if (v.empty())
                o.unset_env.push_back(k);
            else
                o.env[k] = v;
        const ProcessResult r = tonewell({p}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tonewell: " + p + ": " + c.line + "\n");
        EXPECT_TRUE(journal().empty());
    }
    EXPECT_EQ(read_text(p), profile_before);
    EXPECT_NE(::access((empty + "/sim-card").c_str(), F_OK), 0) << "a card made through the link";
    EXPECT_NE(::access(dir.file("nowhere").c_str(), F_OK), 0);

    // The longest name the folder takes: the card is made there and takes the writes.
    const std::string longest = dir.file(std::string(255, 'c'));
    ProcessOptions o;
    o.env = {{"TONEWELL_SIM_CARD", longest}};
    const ProcessResult r = tonewell({p}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ProcessResult log = run_process({bin_path("tonewell-card"), "log"}, [&] {
        ProcessOptions l;
        l.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", longest}};
        return l;
    }());
    EXPECT_EQ(std::count(log.out.begin(), log.out.end(), '\n'), 25) << log.err;
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename().string().rfind(".tonewell-card", 0) == 0;
    EXPECT_EQ(entries, 0) << "a temporary card left behind";
}

// A card path with control bytes in it reaches stderr escaped.
TEST_F(CommandLine, ACardPathWithControlBytesIsShownEscaped) {
    const std::string p = write_profile("p.twf", numbered_profile());
    ProcessOptions o;
    o.env = {{"TONEWELL_SIM_CARD", dir.file("no\x1b]0;x\x07where/card")}};
    const ProcessResult r = tonewell({p}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: " + p +
                         ": not applied: simulated card: " + dir.file("no\\x1b]0;x\\x07where") +
                         ": No such file or directory; TONEWELL_SIM_CARD names a card in a "
                         "folder that does not exist\n");
}

TEST_F(CommandLine, UnusableProfilesExit1WithOneLineAndWriteNothing) {
    std::vector<std::pair<std::string, std::string>> cases; // path, reason
    cases.emplace_back(dir.file("missing.twf"), "cannot open: No such file or directory");
    ::mkdir(dir.file("folder.twf").c_str(), 0700);
    cases.emplace_back(dir.file("folder.twf"), "is a folder, not a regular file");
    ::mkfifo(dir.file("fifo.twf").c_str(), 0600);
    cases.emplace_back(dir.file("fifo.twf"), "is a FIFO, not a regular file");
    cases.emplace_back("/dev/null", "is a device, not a regular file");
    cases.emplace_back(write_profile("empty.twf", ""), "too short: 0 of 33 bytes");
    for (int n : {1, 3, 4, 17, 32})
        cases.emplace_back(write_profile("short" + std::to_string(n), profile_bytes().substr(0, n)),
                           "too short: " + std::to_string(n) + " of 33 bytes");
    for (int i = 0; i < 4; ++i) {
        std::string b = profile_bytes();
        b[i] = 'x';
        cases.emplace_back(write_profile("sig" + std::to_string(i), b),
                           "not a Tonewell profile (bad signature)");
    }
    for (const auto& [path, reason] : cases) {
        const ProcessResult r = tonewell({path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "tonewell: " + path + ": " + reason + "\n");
    }
    EXPECT_TRUE(journal().empty());
}

TEST_F(CommandLine, AnUnreadableProfileExits1) {
    const std::string p = write_profile("secret.twf", numbered_profile());
    ::chmod(p.c_str(), 0);
    ProcessOptions o;
    o.drop_root = true; // root reads anything
    const ProcessResult r = tonewell({p}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: " + p + ": cannot open: Permission denied\n");
    EXPECT_TRUE(journal().empty());
}

TEST_F(CommandLine, AHugeFileIsReadNoFurtherThanItsProfile) {
    const std::string p = write_profile("huge.twf", numbered_profile());
    ASSERT_EQ(::truncate(p.c_str(), 8LL << 30), 0); // 8 GiB, sparse
    const ProcessResult r = tonewell({p});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal(), kNumberedWrites);
}

TEST_F(CommandLine, HelpVersionAndTheEndOfOptions) {
    ProcessResult r = tonewell({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tonewell 0.0.3a\n");
    for (const char* help : {"-h", "--help"}) {
        r = tonewell({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: tonewell [PROFILE]", 0), 0u) << r.out;
    }
    EXPECT_TRUE(journal().empty());

    // A profile that happens to be called --help.
    write_profile("--help", numbered_profile());
    ProcessOptions o;
    o.cwd = dir.path();
    r = tonewell({"--", "--help"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal(), kNumberedWrites);
}

TEST_F(CommandLine, AnEmptyFirstArgumentIsNoProfile) {
    ProcessOptions o;
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const std::string p = write_profile("p.twf", numbered_profile());
    const ProcessResult r = tonewell({"", p}, o);
    EXPECT_EQ(r.status, 1) << "window mode, and there is no display";
    // The profile after it is ignored, and said so; then the window's one line.
    const std::string ignored = "tonewell: ignored '" + p + "': only the first PROFILE is used\n";
    ASSERT_EQ(r.err.rfind(ignored, 0), 0u) << r.err;
    const std::string rest = r.err.substr(ignored.size());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << r.err;
    EXPECT_EQ(rest.rfind("tonewell: no display", 0), 0u) << r.err;
    EXPECT_TRUE(journal().empty());
}

// Bad values and misplaced options: one line, status 1, nothing written, before any
// look at the card.
TEST_F(CommandLine, BadWaitAndHoldAreOneLineAndWriteNothing) {
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::vector<std::vector<std::string>> cases = {
        {"--wait", "soon", p},
        {"--wait", "-1", p},
        {"--wait", "601", p},
        {"--hold", "600.5", p},
        {"--hold", "1e2", p},
        {"--hold", " 5", p},
        {"--wait", "", p},
        {"--wait=", p},
        {"--hold=0x10", p},
        {"--wait", "2.", p},
        {"--hold", ".5", p},
        {"--wait", "+3", p},
        {"--wait", "nan", p},
        {"--hold", "600.0001", p},
        {"--wait", p},
        {"--hold"},
        {"--wait", "5"},
        {"--wait", "0"},
        {"--wait=0.000"},
        {"--hold", "0"},
        {"--check"},
        {"--check", "--hold", "1", p},
        {"--bogus", p},
        {"-x", p},
        {"--wait", "1", "--frobnicate", p},
        {p, "--wait", "soon"},
        {p, "--check", "--hold", "1"},
        {"-check", p},
        {p, "-keep"},
        {"-hold", "1", p},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += "[" + a + "]";
        const ProcessResult r = tonewell(args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tonewell: ", 0), 0u) << shown << ": " << r.err;
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(tonewell({"--wait", "nan", p}).err,
              "tonewell: --wait: 'nan' is not a number of seconds from 0 to 600\n");
    EXPECT_EQ(tonewell({"--hold"}).err,
              "tonewell: option '--hold' needs its SECONDS; tonewell --help lists the options\n");
    EXPECT_EQ(tonewell({"--wait", "0"}).err, "tonewell: no PROFILE given (see tonewell --help)\n");
    EXPECT_EQ(tonewell({"-check", p}).err,
              "tonewell: unknown option '-check'; did you mean --check?\n");
}

// What is a number of seconds, with a card that is there: applied at once, held for
// no longer than asked.  Options stand anywhere before "--", after the profile too.
TEST_F(CommandLine, GoodWaitAndHoldValuesAndWhereOptionsStand) {
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::vector<std::vector<std::string>> cases = {
        {"--wait", "0", p}, {"--wait", "600", p}, {"--wait=600.000", p},
        {"--hold", "0", p}, {"--hold=0.3", p},    {"--wait", "00012.5", "--hold", "0", p},
        {p, "--wait", "1"}, {p, "--hold=0"},      {"--wait", "1", "--", p},
    };
    for (const auto& args : cases) {
        card({"log", "--clear"});
        const ProcessResult r = tonewell(args);
        EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
        EXPECT_EQ(r.err, "") << args.front();
        EXPECT_EQ(journal(), kNumberedWrites) << args.front();
    }
    // A profile whose name is an option's.
    write_profile("--hold", numbered_profile());
    ProcessOptions o;
    o.cwd = dir.path();
    card({"log", "--clear"});
    const ProcessResult r = tonewell({"--wait", "1", "--", "--hold"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal(), kNumberedWrites);
}

// An option after the profile counts: "p.twf --check" checks and writes nothing, where
// it applied.  A second profile, or anything after "--" past the first, is ignored, and
// a line says so before what the mode says.
TEST_F(CommandLine, AnOptionAfterTheProfileCountsAndASecondProfileIsSaidIgnored) {
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::string other = write_profile("other.twf", profile_bytes(7));
    card({"log", "--clear"});
    ProcessResult r = tonewell({p, "--check"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("Master: card "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(journal().empty());

    r = tonewell({p, other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tonewell: ignored '" + other + "': only the first PROFILE is used\n");
    EXPECT_EQ(journal(), kNumberedWrites);

    card({"log", "--clear"});
    r = tonewell({"--", p, "--check", other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tonewell: ignored '--check' and 1 more: only the first PROFILE is used\n");
    EXPECT_EQ(journal(), kNumberedWrites);

    r = tonewell({p, "--check", other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tonewell: ignored '" + other + "': only the first PROFILE is used\n");
}

// A card that is not there yet (the driver counts none) is waited for, and the profile
// applied once it comes; with no card to the end, status 2 and nothing written.
TEST_F(CommandLine, WaitsForTheCardThenApplies) {
    const std::string p = write_profile("p.twf", numbered_profile());
    card({"cards", "0"});
    ProcessResult r = tonewell({"--wait", "0.5", p});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tonewell: " + p + ": not applied after waiting 0.5 s: the driver counts no card\n");
    EXPECT_TRUE(journal().empty());

    // Its opening of the card and first look are four reads of it, each look after that
    // one: three looks more, and nothing written.
    CardWatch looks(card_path);
    Child waiting = tonewell_in_background({"--wait", "60", p});
    EXPECT_TRUE(looks.wait_reads(4 + 3)) << waiting.err();
    EXPECT_TRUE(journal().empty()) << "written before the card came";
    card({"cards", "1"});
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), 0) << waiting.err();
    EXPECT_EQ(waiting.err(), "");
    EXPECT_EQ(journal(), kNumberedWrites);
}

// The hold writes back the control another program moved, once per move, and says so;
// then it ends, and what is set after it stays.
TEST_F(CommandLine, HoldWritesBackWhatAnotherProgramMovedAndSaysSo) {
    const std::string p = write_profile("p.twf", numbered_profile());
    Child holding = tonewell_in_background({"--hold", "8", p});
    ASSERT_TRUE(eventually([&] { return journal().size() >= 25; })) << holding.err();
    card({"set", "14", "0", "20"}); // Master, 33 in the profile
    card({"set", "2", "1", "1"});   // Front right switch, off in the profile
    EXPECT_TRUE(eventually([&] { return get("14", "0") == "33\n" && get("2", "1") == "0\n"; }));
    EXPECT_EQ(holding.wait_for(std::chrono::seconds(30)), 0) << holding.err();
    EXPECT_EQ(holding.err(), "tonewell: " + p +
                                 ": kept Front switch: changed by another program once; kept "
                                 "Master: changed by another program once\n");
    // The apply's writes, then the two sets, each followed by one write-back: nothing
    // else touched.
    const std::vector<Entry> log = journal();
    ASSERT_EQ(log.size(), 29u);
    EXPECT_EQ(std::vector<Entry>(log.begin(), log.begin() + 25), kNumberedWrites);
    const std::vector<Entry> later(log.begin() + 25, log.end());
    for (const auto& [set, back] : {std::pair{Entry{14, 0, 20, 0}, Entry{14, 0, 33, 0}},
                                    std::pair{Entry{2, 1, 1, 0}, Entry{2, 1, 0, 0}}}) {
        const auto at_set = std::find(later.begin(), later.end(), set);
        EXPECT_NE(at_set, later.end()) << set;
        EXPECT_EQ(std::count(at_set, later.end(), back), 1) << back;
    }

    card({"set", "14", "0", "20"});
    EXPECT_EQ(get("14", "0"), "20\n") << "the hold is over";
}

// A control whose write failed is not the apply's: the hold leaves it alone.  A control
// moved more than five times is left to whoever moves it.
TEST_F(CommandLine, HoldTouchesOnlyWhatTookItsValueAndGivesUpAfterFive) {
    std::string b = numbered_profile();
    b[4] = '\xff'; // Front left 255: the card refuses it
    const std::string p = write_profile("p.twf", b);
    Child holding = tonewell_in_background({"--hold", "15", p});
    ASSERT_TRUE(eventually([&] { return journal().size() >= 28; })) << holding.err();
    card({"set", "1", "0", "5"});
    for (int move = 0; move < 5; ++move) {
        card({"set", "14", "0", std::to_string(20 + move)});
        EXPECT_TRUE(eventually([&] { return get("14", "0") == "33\n"; })) << "move " << move;
    }
    card({"set", "14", "0", "40"});
    EXPECT_EQ(holding.wait_for(std::chrono::seconds(40)), 2) << holding.err();
    EXPECT_EQ(holding.err(),
              "tonewell: " + p +
                  ": 1 of 25 writes failed (Front: 255 is outside 0..64); let Master go: "
                  "changed by another "
                  "program more than 5 times\n");
    EXPECT_EQ(get("14", "0"), "40\n");
    EXPECT_EQ(get("1", "0"), "5\n") << "Front left was never the apply's";
    const std::vector<Entry> log = journal();
    EXPECT_EQ(std::count(log.begin(), log.end(), Entry{14, 0, 33, 0}), 6) << "the apply's and 5";
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const Entry& e) { return e.id == 1 && e.channel == 0; }),
              5)
        << "4 refused attempts and the set";
}

// On a card with fewer steps than the window a level reads back as the step it landed
// on: neither the hold nor the check takes that for a change.
TEST_F(CommandLine, ACardWithFewerStepsIsNoChangeToHoldOrCheck) {
    ASSERT_EQ(
        card({"reset", "--from",
              TONEWELL_SOURCE_DIR "/tests/data/cards/07-ac97-ess-allegro-gateway-solo9550.txt"})
            .status,
        0);
    std::string b = profile_bytes(0);
    for (int level : {4, 5, 9, 10, 14, 15, 19, 21, 22, 25, 26})
        b[level] = 3; // Master 3 of 64 lands on 1 of 31, which reads as 2
    b[30] = 1;        // Mic Boost 1 of 2 on a switch: on, which reads as 2
    const std::string p = write_profile("p.twf", b);
    const ProcessResult plain = tonewell({p});
    const std::size_t writes = journal().size();
    ASSERT_GT(writes, 0u);
    ASSERT_EQ(card({"get", "14", "0"}).out, "2\n");

    card({"log", "--clear"});
    const ProcessResult held = tonewell({"--hold", "1", p});
    EXPECT_EQ(held.status, plain.status);
    EXPECT_EQ(held.err, plain.err) << "no write-back";
    EXPECT_EQ(journal().size(), writes);

    const ProcessResult checked = tonewell({"--check", p});
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.status, 0) << checked.err;
}

// On a mono element both channels of a pair are one value, the last one written: a
// profile whose pair was saved apart is no change to the hold or the check there.
TEST_F(CommandLine, APairSavedApartOnAMonoElementIsNoChangeToHoldOrCheck) {
    struct Case {
        const char* what;
        std::string listing;
        std::vector<std::pair<std::size_t, uint8_t>> bytes; // of the profile, besides Master
        std::map<std::string, std::string> after;           // control id -> what it reads
    };
    const Case cases[] = {
        {"a mono Front",
         write_profile("mono-front.txt", "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                                         "  ; type=INTEGER,access=rw---R--,values=1,min=0,"
                                         "max=64,step=0\n"
                                         "  : values=20\n"
                                         "numid=2,iface=MIXER,name='Front Playback Volume'\n"
                                         "  ; type=INTEGER,access=rw---R--,values=1,min=0,"
                                         "max=64,step=0\n"
                                         "  : values=0\n"),
         {{4, 10}, {5, 50}},
         {{"1", "50\n"}}},
        {"a USB headset's mono Mic Capture Volume and Switch",
         TONEWELL_SOURCE_DIR "/tests/data/cards/10-usb-headset-pcm-capture-source.txt",
         {{21, 10}, {22, 30}, {23, 1}, {24, 0}},
         {{"8", "30\n"}, {"9", "0\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(card({"reset", "--from", c.listing}).status, 0);
        std::string b = profile_bytes(0);
        b[19] = 33; // Master
        for (const auto& [at, value] : c.bytes)
            b[at] = static_cast<char>(value);
        const std::string p = write_profile("p.twf", b);
        auto as_left = [&](const char* when) {
            for (const auto& [id, value] : c.after) {
                EXPECT_EQ(get(id.c_str(), "0"), value) << when;
                EXPECT_EQ(get(id.c_str(), "1"), value) << when;
            }
        };
        card({"log", "--clear"});
        const ProcessResult plain = tonewell({p});
        const std::size_t writes = journal().size();
        ASSERT_GT(writes, 0u);
        as_left("a plain apply");
        EXPECT_EQ(tonewell({"--check", p}).status, 0) << "right after a plain apply";

        card({"log", "--clear"});
        const ProcessResult held = tonewell({"--hold", "1", p});
        EXPECT_EQ(held.status, plain.status);
        EXPECT_EQ(held.err, plain.err) << "no write-back, no line";
        EXPECT_EQ(journal().size(), writes);
        as_left("a hold, as a plain apply");
        const ProcessResult checked = tonewell({"--check", p});
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.status, 0) << checked.err;
    }
}

// The check writes nothing and says, on standard output, each control that differs.
TEST_F(CommandLine, CheckSaysWhatDiffersAndWritesNothing) {
    const std::string p = write_profile("p.twf", numbered_profile());
    ASSERT_EQ(tonewell({p}).status, 0);
    ProcessResult r = tonewell({"--check", p});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    card({"set", "14", "0", "20"});
    card({"set", "2", "1", "1"});
    card({"set", "13", "0", "0"});
    card({"log", "--clear"});
    r = tonewell({"--wait", "5", "--check", p});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "Front right switch: card on, profile off\n"
                     "Master: card 20, profile 33\n"
                     "Input Source: card 0, profile 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(journal().empty());

    // A card that lacks controls says so as the apply does; a profile it cannot use,
    // a driver no retry mends: status 1.
    ASSERT_EQ(
        card({"reset", "--from", TONEWELL_SOURCE_DIR "/tests/data/cards/17-bcm2835-rpi-2012.txt"})
            .status,
        0);
    r = tonewell({"--check", p});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Master: card "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("tonewell: " + p + ": the card has no Front, HPhone, Beep, ", 0), 0u)
        << r.err;
    EXPECT_EQ(tonewell({"--check", dir.file("missing.twf")}).status, 1);
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "nonsense"}};
    r = tonewell({"--check", p}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tonewell: " + p +
                  ": not checked: unknown TONEWELL_DRIVER 'nonsense' (use 'alsa' or 'sim')\n");
    EXPECT_EQ(r.out, "");
}

// --master as a key binding runs it: one notch of the tray's step, never past an end, up
// from muted turns the switch on, toggle turns it over; nothing said on success.  No
// session bus here, so no notification either, and no line about it.
TEST_F(CommandLine, MasterMovesANotchOrTurnsItsSwitchOverAndSaysNothing) {
    struct Case {
        int level;
        int on;
        const char* word;
        int level_after;
        int on_after;
    };
    const Case cases[] = {
        {45, 1, "up", 48, 1},   {45, 1, "down", 42, 1},  {63, 1, "up", 64, 1},
        {64, 1, "up", 64, 1},   {1, 1, "down", 0, 1},    {0, 1, "down", 0, 1},
        {45, 0, "up", 48, 1},   {45, 0, "down", 42, 0},  {45, 1, "toggle", 45, 0},
        {45, 0, "toggle", 45, 1},
    };
    ::mkdir(dir.file("run").c_str(), 0700);
    ProcessOptions o;
    o.env = {{"XDG_RUNTIME_DIR", dir.file("run")}};
    o.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.on) + " " + c.word);
        ASSERT_EQ(card({"set", "14", "0", std::to_string(c.level)}).status, 0);
        ASSERT_EQ(card({"set", "15", "0", std::to_string(c.on)}).status, 0);
        const ProcessResult r = tonewell({"--master", c.word}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get("14", "0"), std::to_string(c.level_after) + "\n");
        EXPECT_EQ(get("15", "0"), std::to_string(c.on_after) + "\n");
    }
    // Up from muted: the level first, then the switch, so it never sounds at the old level.
    ASSERT_EQ(card({"set", "14", "0", "10"}).status, 0);
    ASSERT_EQ(card({"set", "15", "0", "0"}).status, 0);
    card({"log", "--clear"});
    ASSERT_EQ(tonewell({"--master", "up"}, o).status, 0);
    EXPECT_EQ(journal(), (std::vector<Entry>{{14, 0, 13, 0}, {15, 0, 1, 0}}));
}

// A write goes the panel's way: three failures are retried away, a fourth is the exit 2
// and its line; no Master to read is exit 2 and nothing written; a bad word is exit 1.
TEST_F(CommandLine, MasterKeepsThePanelsRetriesAndSaysEachFailureInOneLine) {
    ::mkdir(dir.file("run").c_str(), 0700);
    ProcessOptions o;
    o.env = {{"XDG_RUNTIME_DIR", dir.file("run")}};
    o.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    ASSERT_EQ(card({"set", "14", "0", "30"}).status, 0);
    card({"fail-writes", "3"});
    ProcessResult r = tonewell({"--master", "up"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("14", "0"), "33\n");

    card({"fail-writes", "4"});
    r = tonewell({"--master", "down"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonewell: Master: 1 of 1 writes failed (Input/output error)\n");
    EXPECT_EQ(get("14", "0"), "33\n");

    o.env["TONEWELL_ALSA_DEVICE"] = "nonexistent-device";
    o.env["TONEWELL_DRIVER"] = "alsa";
    r = tonewell({"--master", "up"}, o);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(tonewell_lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("tonewell: Master: not moved: ALSA device 'nonexistent-device'"))
        << r.err;

    o.env.erase("TONEWELL_ALSA_DEVICE");
    o.env.erase("TONEWELL_DRIVER");
    const std::string p = write_profile("p.twf", numbered_profile());
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--master", "sideways"}, "tonewell: --master: 'sideways' is not up, down or toggle\n"},
        {{"--master"},
         "tonewell: option '--master' needs its up|down|toggle; tonewell --help lists the "
         "options\n"},
        {{"-master", "up"}, "tonewell: unknown option '-master'; did you mean --master?\n"},
        {{"--master", "up", p},
         "tonewell: --master moves Master alone: it takes no PROFILE, --check, --wait, --hold, "
         "--keep or --tray\n"},
        {{"--tray", "--master", "toggle"},
         "tonewell: --master moves Master alone: it takes no PROFILE, --check, --wait, --hold, "
         "--keep or --tray\n"},
        {{"--master=up", "--keep"},
         "tonewell: --master moves Master alone: it takes no PROFILE, --check, --wait, --hold, "
         "--keep or --tray\n"},
    };
    card({"log", "--clear"});
    for (const auto& [args, line] : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = tonewell(args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, line);
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(get("14", "0"), "33\n");
}

} // namespace
} // namespace tonewell::test
