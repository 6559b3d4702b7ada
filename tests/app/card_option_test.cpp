// Choosing the card from the command line, as a script does it: tonewell and
// tonewell-card as real processes on the simulated card through the plugin device
// `tonewell`, with the card's journal as the witness of what reached it.

#include "tests/support/alsa_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::test {
namespace {

// Runs both programs on one simulated card, with the profile, the ALSA setup and the remembered
// card all inside the test's own folder. A test usually calls before_apply(), runs a program and
// then asks applied() or writes() what reached the card.
class CardOption : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        write_file(dir.file(".asoundrc"), asoundrc_text());
        // Tests below count on the values the card has after a reset, such as Master at 52.
        ASSERT_EQ(sim({"reset"}).status, 0);
        std::string bytes = "TWF\x1b";
        bytes.append(29, '\1');
        // The values start after the 4 signature bytes, so this is byte 19 of the file. 33 differs
        // from the 1 of the other values, which makes an applied Master easy to tell.
        bytes[4 + 15] = 33; // Master
        write_file(profile, bytes);
    }

    // A program with the test's ALSA setup and no TONEWELL_DRIVER: the ALSA backend.
    ProcessResult run(const std::string& program, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), bin_path(program));
        ProcessOptions o = alsa_options(dir);
        // A TONEWELL_DRIVER in the environment of whoever runs the tests must not choose the
        // backend. A test that wants one passes it in env, which takes the name off the unset list
        // again.
        o.unset_env.push_back("TONEWELL_DRIVER");
        for (const auto& [k, v] : env) {
            o.env[k] = v;
            std::erase(o.unset_env, k);
        }
        return run_process(args, o);
    }
    ProcessResult tonewell(std::vector<std::string> args,
                           std::map<std::string, std::string> env = {}) {
        return run("tonewell", std::move(args), std::move(env));
    }
    // The simulated card's own tool on the card file itself.
    ProcessResult sim(std::vector<std::string> args) {
        return run("tonewell-card", std::move(args), {{"TONEWELL_DRIVER", "sim"}});
    }
    // Master away from the profile's, and an empty journal.
    void before_apply() {
        // The order matters: the set is itself a write, so the journal is cleared after it. With
        // Master at 0, a 33 found later can only come from the apply.
        ASSERT_EQ(sim({"set", "14", "0", "0"}).status, 0);
        ASSERT_EQ(sim({"log", "--clear"}).status, 0);
    }
    // Both halves are needed: the journal shows that something was written, the value that it was
    // this profile.
    bool applied() { return writes() > 0 && sim({"get", "14", "0"}).out == "33\n"; }
    // Through the plugin every channel of an element written is an entry.
    std::size_t writes() {
        // The journal has one line per entry, so newlines are counted.
        const std::string log = sim({"log"}).out;
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    // May be called again within a test: mkdir then fails because the folder exists, its result is
    // not looked at, and the file is replaced.
    void remember(const std::string& text) {
        ::mkdir(dir.file(".config").c_str(), 0700);
        ::mkdir(dir.file(".config/tonewell").c_str(), 0700);
        write_file(dir.file(".config/tonewell/card"), text);
    }
    // Text without a newline at its end counts as no line, so the tests for one line also ask for
    // the newline.
    static int lines(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    TempDir dir;
    // Made from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::string profile = dir.file("p.twf");
};

TEST_F(CardOption, ADeviceOrACardOnTheCommandLineIsTheOneApplied) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-D", "tonewell", profile},
          std::vector<std::string>{profile, "--device=tonewell"}, // options after it count
          std::vector<std::string>{"-D", "tonewell", "--", profile}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ASSERT_NO_FATAL_FAILURE(before_apply());
        // The option wins over TONEWELL_ALSA_DEVICE.
        const ProcessResult r = tonewell(args, {{"TONEWELL_ALSA_DEVICE", "hw:7"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(applied());
    }
    // A card that is not there: the apply's one line names its device, status 2.
    const ProcessResult r = tonewell({"-c", "5", profile});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonewell: " + profile +
                         ": 25 of 25 writes failed (ALSA device 'hw:5': no such device (Cannot get "
                         "card index for 5))\n");
}

TEST_F(CardOption, BadOptionsAreOneLineStatus1AndNothingWritten) {
    ASSERT_EQ(sim({"log", "--clear"}).status, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"-x", profile},
        {"--wait", "soon", profile},
        {"-D"},
        {"--card"},
        {"-c", "0", "-D", "tonewell", profile},
        {"-D", "tonewell", "--card=0", profile},
        {"--device=tonewell", profile, "-c", "9"},
        {"-c", "a,b", profile},
        {"-c", "PCH;x", profile},
        {"-c", "40", profile},
        {"-c", std::string(100000, 'x'), profile},
        {"--device=", profile},
        {"-x"}, // the window mode is not reached either
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = tonewell(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tonewell: ", 0), 0u) << r.err;
        EXPECT_LT(r.err.size(), 200u) << "an argument shown whole";
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(writes(), 0u);
}

TEST_F(CardOption, TheRememberedCardComesAfterTheEnvironment) {
    // The card does not exist, and its name in the error shows that the file was read and used.
    remember("card = Nothing_here\n");
    ProcessResult r = tonewell({profile});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonewell: " + profile +
                         ": 25 of 25 writes failed (ALSA device 'hw:Nothing_here': no such device "
                         "(Cannot get card index for Nothing_here))\n");

    // The line starting with "#" has to be skipped, or the file would be reported as making no
    // sense.
    remember("# chosen in the Card menu\ndevice = tonewell\n");
    ASSERT_NO_FATAL_FAILURE(before_apply());
    r = tonewell({profile});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(applied());

    // TONEWELL_ALSA_DEVICE, the simulated card's own backend, and an option win over it.
    ASSERT_EQ(sim({"log", "--clear"}).status, 0);
    // The file still names the working device, so an error about hw:7 shows that the variable, and
    // below it the option, was preferred.
    r = tonewell({profile}, {{"TONEWELL_ALSA_DEVICE", "hw:7"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ALSA device 'hw:7'"), std::string::npos) << r.err;
    r = tonewell({"-c", "7", profile});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ALSA device 'hw:7'"), std::string::npos) << r.err;
    // Neither apply may fall back to the remembered device when its own does not open.
    EXPECT_EQ(writes(), 0u);
    r = tonewell({profile}, {{"TONEWELL_DRIVER", "sim"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The journal was empty until here, so the 25 entries are those of this one apply.
    EXPECT_EQ(writes(), 25u);

    // XDG_CONFIG_HOME moves it; a relative one is ignored.
    const std::string elsewhere = dir.file("elsewhere");
    ::mkdir(elsewhere.c_str(), 0700);
    ::mkdir((elsewhere + "/tonewell").c_str(), 0700);
    write_file(elsewhere + "/tonewell/card", "card = Elsewhere\n");
    // The two remembered files name different cards, so the device in the error tells which one
    // was read.
    r = tonewell({profile}, {{"XDG_CONFIG_HOME", elsewhere}});
    EXPECT_NE(r.err.find("ALSA device 'hw:Elsewhere'"), std::string::npos) << r.err;
    ASSERT_NO_FATAL_FAILURE(before_apply());
    // The relative name matches the folder made above, but it must not be followed: the file under
    // .config still names the working device, so the apply succeeds.
    r = tonewell({profile}, {{"XDG_CONFIG_HOME", "elsewhere"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(applied());
}

TEST_F(CardOption, ARememberedFileThatMakesNoSenseIsIgnoredInOneLine) {
    const std::string file = dir.file(".config/tonewell/card");
    struct Case {
        std::string text;
        std::string why;
    };
    for (const Case& c :
         {Case{"card = a,b\n", "line 1: 'a,b' is not a card id"},
          Case{"device = hw:1\n", "line 1: 'hw:1' is none of pipewire, pulse, tonewell"},
          Case{"PCH\n", "line 1: not 'card = ID' or 'device = NAME'"}, Case{"", "names no card"}}) {
        SCOPED_TRACE(c.text);
        remember(c.text);
        const ProcessResult r = tonewell({profile});
        // hw:0 is not here: the apply's own line follows.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tonewell: " + file + ": " + c.why +
                             "; ignored, opening hw:0\n"
                             "tonewell: " +
                             profile +
                             ": 25 of 25 writes failed (ALSA device 'hw:0': no such device "
                             "(Cannot get card index for 0))\n");
    }
    // One that cannot be read at all.
    ::unlink(file.c_str());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const ProcessResult r = tonewell({profile});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "tonewell: " + file + ": is a FIFO, not a regular file; ignored, opening hw:0");
}

TEST_F(CardOption, TonewellCardTakesTheSameOptions) {
    ProcessResult r = run("tonewell-card", {"-D", "tonewell", "get", "14", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "52\n");
    r = run("tonewell-card", {"--device=tonewell", "set", "14", "0", "40"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim({"get", "14", "0"}).out, "40\n");
    r = run("tonewell-card", {"-D", "tonewell", "map"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("master          14  numid=14 'Master Playback Volume'"),
              std::string::npos)
        << r.out;
    r = run("tonewell-card", {"-D", "tonewell", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 15);
    r = run("tonewell-card", {"-c", "6", "get", "14", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ALSA device 'hw:6': no such device"), std::string::npos) << r.err;

    // The remembered card, as the panel would open it.
    remember("device = tonewell\n");
    r = run("tonewell-card", {"get", "14", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "40\n");
    // The simulated card remembered as its file: the tool is on it as with
    // TONEWELL_DRIVER=sim, its own commands included, and so is the apply.
    remember("driver = sim\n");
    r = run("tonewell-card", {"set", "14", "0", "41"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim({"get", "14", "0"}).out, "41\n");
    r = run("tonewell-card", {"log", "--clear"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = tonewell({profile});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim({"get", "14", "0"}).out, "33\n");
    remember("device = tonewell\n");

    // Bad arguments are the tool's status 2, one line with its form.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "list"}, std::vector<std::string>{"-D"},
          std::vector<std::string>{"-c", "0", "-D", "tonewell", "list"},
          std::vector<std::string>{"-c", "a b", "list"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = run("tonewell-card", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("usage: tonewell-card [OPTION]... COMMAND"), std::string::npos);
    }
    // The simulated card's own commands are not for an ALSA device.
    ASSERT_EQ(sim({"log", "--clear"}).status, 0);
    r = run("tonewell-card", {"-D", "tonewell", "cards", "0"}, {{"TONEWELL_DRIVER", "sim"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell-card: 'cards' works on the simulated card only, not on ALSA device "
                     "'tonewell' (set TONEWELL_DRIVER=sim, without -D or -c)\n");
    EXPECT_EQ(sim({"get", "14", "0"}).status, 0) << "the card still answers";
}

// --help says which card wins, in lines that fit a terminal of 80 columns.
TEST_F(CardOption, HelpSaysWhichCardWins) {
    for (const char* program : {"tonewell", "tonewell-card"}) {
        SCOPED_TRACE(program);
        const ProcessResult r = run(program, {"--help"});
        EXPECT_EQ(r.status, 0);
        for (const char* text :
             {"-D, --device=NAME", "-c, --card=CARD", "else TONEWELL_ALSA_DEVICE", "Card menu"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LT(line.size(), 80u) << line;
    }
}

} // namespace
} // namespace tonewell::test
