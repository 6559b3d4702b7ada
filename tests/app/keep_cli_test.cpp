// `tonewell --keep` as a login session runs it, on the simulated card: the apply at the
// start, the apply again when the card comes back or the machine resumes (logind's
// signal on a private bus, from a stand-in), the stop, and the command lines refused.

#include "tests/support/alsa_support.h"
#include "tests/support/card_journal.h"
#include "tests/support/card_watch.h"
#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

std::string profile_with_master(uint8_t master) {
    std::string b = "TWF\x1b";
    b.append(29, '\0');
    b[19] = static_cast<char>(master);
    b[20] = 1;
    return b;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Keep : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(card({"reset"}).status, 0); }

    std::map<std::string, std::string> env() const {
        return {{"TONEWELL_DRIVER", "sim"},
                {"TONEWELL_SIM_CARD", card_path},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus_path}};
    }
    ProcessResult card(std::vector<std::string> args, const std::string& card_file = {}) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        ProcessOptions o;
        o.env = env();
        if (!card_file.empty())
            o.env["TONEWELL_SIM_CARD"] = card_file;
        return run_process(args, o);
    }
    ProcessResult tonewell(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell"));
        ProcessOptions o;
        o.env = env();
        return run_process(args, o);
    }
    Child keep(std::vector<std::string> args) {
        args.insert(args.begin(), {bin_path("tonewell"), "--keep"});
        ChildOptions o;
        o.env = env();
        o.stderr_path = dir.file("stderr");
        return Child(args, o);
    }
    std::string said() const { return read_text(dir.file("stderr")); }
    std::string master() { return card({"get", "14", "0"}).out; }
    // Whether the keeper's applier has ended: no thread of the program is the applier
    // (named KeepApplier); the keeper's thread looks at the card as it joins it.  A card
    // that goes and comes back while an apply still runs, in the same card file, tells
    // nothing the look after it sees.
    static bool applier_ended(const Child& keeping) {
        const std::string tasks = "/proc/" + std::to_string(keeping.pid()) + "/task/";
        bool applying = false;
        if (DIR* d = ::opendir(tasks.c_str())) {
            while (const dirent* e = ::readdir(d))
                applying = applying || (e->d_name[0] != '.' &&
                                        first_line(tasks + e->d_name + "/comm") == "KeepApplier");
            ::closedir(d);
        }
        return !applying;
    }
    // Whether the keeper has looked at the card since the card file last changed: no
    // apply runs, and the keeper's thread sleeps in its poll, so it has taken every event
    // the file made and made the look each asked for (an event wakes it as the change is
    // made).  The simulated-card driver keeps its file open, so a count at 0 and back
    // again that no look saw in between tells the keeper nothing: `cards 1` waits for
    // this after `cards 0`.
    static bool keeper_looked(const Child& keeping) {
        return applier_ended(keeping) &&
               first_line("/proc/" + std::to_string(keeping.pid()) + "/wchan") == "do_sys_poll";
    }
    // The card's count at 0, seen so, and at 1 again.
    void card_goes_and_comes_back(const Child& keeping) {
        ASSERT_EQ(card({"cards", "0"}).status, 0);
        ASSERT_TRUE(eventually([&] { return keeper_looked(keeping); })) << said();
        ASSERT_EQ(card({"cards", "1"}).status, 0);
    }
    std::vector<JournalWrite> journal() { return parse_card_log(card({"log"}).out); }
    void write_profile(const std::string& bytes) {
        std::ofstream(profile, std::ios::binary | std::ios::trunc) << bytes;
    }

    TempDir dir;
    std::string card_path = dir.file("card");
    std::string bus_path = dir.file("system-bus");
    std::string profile = dir.file("p.twf");
    const std::string no_bus = "tonewell: a resume from suspend is not heard: no system bus (No "
                               "such file or directory)\n";
};

// Applied at once; applied again, from the profile as it is then, each time the card
// comes back or another card stands in its place; a change in between is left to the
// user until then.  SIGTERM ends it with status 0.
TEST_F(Keep, AppliesAtOnceAndAgainWhenTheCardComesBack) {
    write_profile(profile_with_master(33));
    Child keeping = keep({profile});
    ASSERT_TRUE(eventually([&] {
        return master() == "33\n" && journal().size() == 25 && applier_ended(keeping);
    })) << said();

    struct Event {
        const char* what;
        uint8_t profile_master; // the profile rewritten to this first
        std::function<void()> make;
    };
    const std::vector<Event> events = {
        {"cards 0, reset, cards 1", 33,
         [&] {
             card({"cards", "0"});
             card({"reset"});
             card({"cards", "1"});
         }},
        {"cards 0 then cards 1", 33, [&] { card_goes_and_comes_back(keeping); }},
        {"a new card file renamed over the old one", 33,
         [&] {
             const std::string fresh = dir.file("fresh-card");
             ASSERT_EQ(card({"reset"}, fresh).status, 0);
             ASSERT_EQ(std::rename(fresh.c_str(), card_path.c_str()), 0);
         }},
        {"the profile rewritten, then cards 0 and 1", 40,
         [&] { card_goes_and_comes_back(keeping); }},
    };
    const std::string line = "tonewell: " + profile + ": applied again: the card came back\n";
    std::size_t again = 0;
    for (const Event& e : events) {
        SCOPED_TRACE(e.what);
        write_profile(profile_with_master(e.profile_master));
        ASSERT_EQ(card({"set", "14", "0", "20"}).status, 0); // the user's
        e.make();
        ++again;
        const std::string want = std::to_string(e.profile_master) + "\n";
        EXPECT_TRUE(eventually([&] {
            return count(said(), line) == again && master() == want && applier_ended(keeping);
        })) << said()
            << master();
    }
    EXPECT_EQ(
        said(), no_bus + [&] {
            std::string lines;
            for (std::size_t i = 0; i < again; ++i)
                lines += line;
            return lines;
        }());
    EXPECT_EQ(keeping.stop(), 0) << said();
}

// SIGTERM, SIGINT and SIGHUP end it at once with status 0, also in the middle of a hold, and
// never in the middle of a batch of writes: the apply's 25 writes are all there, and
// nothing after them.
TEST_F(Keep, TheStopEndsItWithStatus0EvenDuringAHold) {
    write_profile(profile_with_master(33));
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        card({"reset"});
        Child keeping = keep({"--hold", "300", profile});
        ASSERT_TRUE(eventually([&] { return journal().size() == 25; })) << said();
        ASSERT_EQ(::kill(keeping.pid(), sig), 0);
        EXPECT_EQ(keeping.wait_for(60s), 0) << said();
        EXPECT_EQ(journal().size(), 25u);
    }
}

// A card that comes back late in a hold, after the hold's last look at it (its 21st
// round of about 25), is applied again once the hold ends; so is the last card of a
// burst of returns under a short hold, each return heard while the one before it was
// being applied.  The line comes as the writes are made, not when the hold ends.
TEST_F(Keep, ACardThatComesBackDuringTheHoldIsAppliedAgain) {
    write_profile(profile_with_master(33));
    Child keeping = keep({"--hold", "3", profile});
    ASSERT_TRUE(eventually([&] { return journal().size() == 25; })) << said();
    {
        CardWatch rounds(card_path);
        ASSERT_TRUE(rounds.wait_reads(21)) << said();
    }
    ASSERT_EQ(card({"reset"}).status, 0);
    const std::string line = "tonewell: " + profile + ": applied again: the card came back\n";
    EXPECT_TRUE(eventually([&] { return master() == "33\n"; })) << said();
    EXPECT_EQ(said(), no_bus + line);
    EXPECT_EQ(keeping.stop(), 0) << said();

    card({"reset"});
    Child bursts = keep({"--hold", "0.3", profile});
    ASSERT_TRUE(eventually([&] { return journal().size() == 25; })) << said();
    for (int burst = 0; burst < 5; ++burst) {
        SCOPED_TRACE(burst);
        const std::size_t before = count(said(), line);
        for (int reset = 0; reset < 3; ++reset) {
            ASSERT_EQ(card({"reset"}).status, 0);
            // The next return while this one is being applied.
            if (reset < 2) {
                ASSERT_TRUE(eventually([&] { return !journal().empty(); })) << said();
            }
        }
        EXPECT_TRUE(eventually([&] { return master() == "33\n" && journal().size() == 25; }))
            << said();
        EXPECT_GT(count(said(), line), before);
    }
    EXPECT_EQ(bursts.stop(), 0) << said();
}

// The line of an apply again comes as soon as its writes are made, the hold after it
// still running.  (No card at the start, so that the first apply holds nothing.)
TEST_F(Keep, SaysItAppliedAgainWhenTheWritesAreMade) {
    write_profile(profile_with_master(33));
    card({"cards", "0"});
    Child keeping = keep({"--wait", "0.1", "--hold", "300", profile});
    const std::string away =
        "tonewell: " + profile + ": not applied after waiting 0.1 s: the driver counts no card\n";
    ASSERT_TRUE(eventually([&] { return said() == no_bus + away; })) << said();
    card({"cards", "1"});
    const std::string line = "tonewell: " + profile + ": applied again: the card came back\n";
    EXPECT_TRUE(eventually([&] { return said() == no_bus + away + line; })) << said();
    EXPECT_EQ(master(), "33\n");
    EXPECT_TRUE(keeping.running());
    EXPECT_EQ(keeping.stop(), 0) << said();
}

// A card that refuses every write of the first apply ends it with 2 and the apply's
// line, so that the login's service (Restart=on-failure) runs it again.
TEST_F(Keep, AFirstApplyWhoseWritesAreAllRefusedEndsWith2) {
    write_profile(profile_with_master(33));
    ASSERT_EQ(card({"fail-writes", "1000"}).status, 0);
    const ProcessResult plain = tonewell({profile});
    ASSERT_EQ(plain.status, 2);
    Child keeping = keep({"--hold", "20", profile});
    EXPECT_EQ(keeping.wait_for(20s), 2) << said();
    EXPECT_EQ(said(), no_bus + plain.err);
}

// A command line it cannot keep: status 1, one line, nothing written.  A profile that
// cannot be used at the start ends it as it ends the plain apply.
TEST_F(Keep, CommandLinesItCannotKeepWriteNothing) {
    write_profile(profile_with_master(33));
    const std::string hint = "; tonewell --help lists the options\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--keep"}, "tonewell: no PROFILE given (see tonewell --help)\n"},
        {{"--keep", "--"}, "tonewell: no PROFILE given (see tonewell --help)\n"},
        {{"--keep", "--check", profile},
         "tonewell: --check writes nothing, so it keeps nothing: --keep goes without it\n"},
        {{"--check", "--keep", profile},
         "tonewell: --check writes nothing, so it keeps nothing: --keep goes without it\n"},
        {{"--keep", "--frobnicate", profile}, "tonewell: unknown option '--frobnicate'" + hint},
        {{"--keep=yes", profile}, "tonewell: option '--keep' takes no value" + hint},
        {{"--keep", "--wait", "soon", profile},
         "tonewell: --wait: 'soon' is not a number of seconds from 0 to 600\n"},
    };
    for (const auto& [args, line] : cases) {
        const ProcessResult r = tonewell(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.out, "");
    }
    const std::string missing = dir.file("missing.twf");
    const ProcessResult plain = tonewell({missing});
    ASSERT_EQ(plain.status, 1);
    const ProcessResult kept = tonewell({"--keep", missing});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, no_bus + plain.err);
    EXPECT_TRUE(journal().empty());
}

// A resume, as logind tells it on the system bus: the profile comes back over what was
// set before the suspend; a PrepareForSleep of another shape is none.  A bus without
// logind is said once; logind heard once it comes.
TEST_F(Keep, AppliesAgainAfterAResume) {
    for (const char* program : {"dbus-daemon"})
        if (::system((std::string("command -v ") + program + " >/dev/null").c_str()) != 0)
            GTEST_SKIP() << program << " is not installed (scripts/deps installs dbus)";
    ChildOptions bus_options;
    bus_options.stderr_path = dir.file("bus.log");
    Child bus(
        {"dbus-daemon", "--session", "--address=unix:path=" + bus_path, "--nofork", "--nopidfile"},
        bus_options);
    ASSERT_TRUE(eventually([&] {
        struct stat st {};
        return ::stat(bus_path.c_str(), &st) == 0;
    }));
    write_profile(profile_with_master(33));
    Child keeping = keep({profile});
    ASSERT_TRUE(eventually([&] { return master() == "33\n" && journal().size() == 25; })) << said();
    EXPECT_EQ(said(), "tonewell: a resume from suspend is not heard: no logind on the system "
                      "bus (heard once it comes)\n");

    ChildOptions standin_options;
    standin_options.env = env();
    standin_options.stdout_path = dir.file("standin.out");
    standin_options.stderr_path = dir.file("standin.err");
    Child logind({bin_path("tonewell-logind-standin")}, standin_options);
    ASSERT_TRUE(eventually([&] {
        std::ifstream f(dir.file("standin.out"));
        std::string word;
        return f >> word && word == "ready";
    }));
    const std::string line = "tonewell: " + profile + ": applied again after a resume\n";
    auto standin_said = [&](const std::string& word) {
        std::ifstream f(dir.file("standin.out"));
        std::size_t n = 0;
        for (std::string w; f >> w;)
            n += w == word;
        return n;
    };
    for (int resume = 1; resume <= 2; ++resume) {
        SCOPED_TRACE(resume);
        ASSERT_EQ(card({"set", "14", "0", "20"}).status, 0);
        // PrepareForSleep in shapes logind never sends first: none of them is a resume.
        ASSERT_EQ(::kill(logind.pid(), SIGUSR2), 0);
        ASSERT_TRUE(
            eventually([&] { return standin_said("odd") == static_cast<std::size_t>(resume); }));
        ASSERT_EQ(::kill(logind.pid(), SIGUSR1), 0);
        EXPECT_TRUE(eventually([&] {
            return count(said(), line) == static_cast<std::size_t>(resume) && master() == "33\n";
        })) << said();
    }
    EXPECT_EQ(keeping.stop(), 0) << said();
    EXPECT_EQ(count(said(), "not heard"), 1u) << said();
}

// What --keep hears of its card, on the simulated-card driver and through the ALSA
// device the plugin gives (`-D tonewell`, as an installed package has it): every return
// of the card and every card of another shape in its place is applied again, and so is
// a new card in a folder made anew where the card's folder was moved away, and a card
// that stood there unreadable until a chmod.  As root, the program runs without the
// power to read what its mode forbids, as a user's own would.
class KeepCard : public Keep, public ::testing::WithParamInterface<const char*> {
  protected:
    KeepCard() {
        ::mkdir(dir.file("cards").c_str(), 0700);
        card_path = dir.file("cards/card");
    }
    Child keep_on_device(const std::vector<std::string>& args) {
        std::vector<std::string> argv;
        if (::geteuid() == 0)
            argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                    "-dac_override,-dac_read_search"};
        argv.insert(argv.end(), {bin_path("tonewell"), "--keep"});
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions o;
        o.env = env();
        if (std::string(GetParam()) == "plugin") {
            std::ofstream(dir.file(".asoundrc")) << asoundrc_text();
            o.env["HOME"] = dir.path();
            o.env["TONEWELL_DRIVER"] = "alsa";
            o.env["TONEWELL_ALSA_DEVICE"] = "tonewell";
            o.unset_env = {"XDG_CONFIG_HOME", "ALSA_CONFIG_PATH"};
        }
        o.stderr_path = dir.file("stderr");
        return Child(argv, o);
    }
    // Whether the program holds the card's file open, or the one it replaced.
    bool holds_the_card(pid_t pid) const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
        bool holds = false;
        if (DIR* d = ::opendir(fds.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                char target[4096] = {};
                const ssize_t n = ::readlink((fds + e->d_name).c_str(), target, sizeof target - 1);
                holds = holds || (n > 0 && std::string(target).rfind(card_path, 0) == 0);
            }
            ::closedir(d);
        }
        return holds;
    }
};

TEST_P(KeepCard, EveryReturnAndReplacementIsAppliedAgain) {
    if (::geteuid() == 0 && ::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv is not installed (util-linux)";
    write_profile(profile_with_master(33));
    Child keeping = keep_on_device({profile});
    ASSERT_TRUE(eventually([&] { return master() == "33\n" && applier_ended(keeping); })) << said();
    const std::string folder = dir.file("cards");
    const std::string fresh = dir.file("cards/fresh");
    struct Event {
        const char* what;
        std::function<void()> make;
        bool same_card = false;    // the card stays: the user's value set first tells
        bool default_shape = true; // Master is numid 14 afterwards
    };
    std::vector<Event> events;
    // The card's count at 0 and back, once the program let go of the card: through the
    // plugin that is seen (its handles closed); the simulated-card driver keeps its file
    // open, and Keep.AppliesAtOnceAndAgainWhenTheCardComesBack has it.
    if (std::string(GetParam()) == "plugin")
        for (int cycle = 0; cycle < 5; ++cycle)
            events.push_back({"cards 0 then cards 1",
                              [&] {
                                  card({"cards", "0"});
                                  ASSERT_TRUE(eventually(
                                      [&] { return !holds_the_card(keeping.pid()); }))
                                      << said();
                                  card({"cards", "1"});
                              },
                              true});
    events.push_back(
        {"replaced by a card of another shape",
         [&] {
             ASSERT_EQ(card({"reset", "--from", card_listing_path("varied.txt")}).status, 0);
         },
         false, false});
    events.push_back({"the default card again", [&] { ASSERT_EQ(card({"reset"}).status, 0); }});
    events.push_back({"its folder moved away and a new one made", [&] {
                          ASSERT_EQ(::rename(folder.c_str(), dir.file("old-cards").c_str()), 0);
                          ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                          ASSERT_EQ(card({"reset"}).status, 0);
                      }});
    events.push_back(
        {"an unreadable card in its place, then made readable",
         [&] {
             ASSERT_EQ(card({"reset", "--from", card_listing_path("varied.txt")}, fresh).status, 0);
             ASSERT_EQ(::chmod(fresh.c_str(), 0), 0);
             ASSERT_EQ(::rename(fresh.c_str(), card_path.c_str()), 0);
             // Found gone first: the old card let go, the new one not opened.
             ASSERT_TRUE(eventually([&] { return !holds_the_card(keeping.pid()); })) << said();
             ASSERT_EQ(::chmod(card_path.c_str(), 0600), 0);
         },
         false, false});
    const std::string line = "tonewell: " + profile + ": applied again: the card came back";
    std::size_t again = 0;
    for (const Event& e : events) {
        SCOPED_TRACE(e.what);
        if (e.same_card) {
            ASSERT_EQ(card({"set", "14", "0", "20"}).status, 0); // the user's
        }
        ASSERT_NO_FATAL_FAILURE(e.make());
        ++again;
        // The line comes as the writes are made; the next event once the apply is over.
        EXPECT_TRUE(eventually([&] {
            return count(said(), line) == again && (!e.default_shape || master() == "33\n") &&
                   applier_ended(keeping);
        })) << said()
            << master();
    }
    EXPECT_EQ(keeping.stop(), 0) << said();
}

INSTANTIATE_TEST_SUITE_P(Drivers, KeepCard, ::testing::Values("sim", "plugin"),
                         [](const auto& info) { return std::string(info.param); });

// A system bus that takes the connection and never answers (a dbus-daemon stopped with
// SIGSTOP) holds up neither the first apply nor the stop, and is said once, in its own
// words, once it has had its two seconds.
TEST_F(Keep, ASystemBusThatDoesNotAnswerHoldsUpNothing) {
    if (::system("command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps installs dbus)";
    ChildOptions bus_options;
    bus_options.stderr_path = dir.file("bus.log");
    Child bus(
        {"dbus-daemon", "--session", "--address=unix:path=" + bus_path, "--nofork", "--nopidfile"},
        bus_options);
    ASSERT_TRUE(eventually([&] {
        struct stat st {};
        return ::stat(bus_path.c_str(), &st) == 0;
    }));
    ASSERT_EQ(::kill(bus.pid(), SIGSTOP), 0);
    write_profile(profile_with_master(33));
    const std::string silent =
        "tonewell: a resume from suspend is not heard: the system bus does not answer (nothing "
        "in 2 s)\n";
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        card({"reset"});
        ::truncate(dir.file("stderr").c_str(), 0);
        Child keeping = keep({profile});
        // The apply is made while the bus is still being waited for; so is the stop.
        ASSERT_TRUE(eventually([&] { return journal().size() == 25; })) << said();
        ASSERT_EQ(::kill(keeping.pid(), sig), 0);
        EXPECT_EQ(keeping.wait_for(20s), 0) << said();
        EXPECT_LE(count(said(), "not heard"), 1u) << said();
    }
    card({"reset"});
    ::truncate(dir.file("stderr").c_str(), 0);
    Child keeping = keep({profile});
    ASSERT_TRUE(eventually([&] { return said() == silent; })) << said();
    EXPECT_EQ(journal().size(), 25u);
    ASSERT_TRUE(eventually([&] { return applier_ended(keeping); })) << said();
    ASSERT_NO_FATAL_FAILURE(card_goes_and_comes_back(keeping));
    const std::string line = "tonewell: " + profile + ": applied again: the card came back\n";
    EXPECT_TRUE(eventually([&] { return said() == silent + line; })) << said();
    EXPECT_EQ(keeping.stop(), 0) << said();
    ::kill(bus.pid(), SIGCONT);
}

} // namespace
} // namespace tonewell::test
