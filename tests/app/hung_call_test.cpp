// A device call that never returns, under the commands that make their calls on their
// own thread (`tonewell PROFILE`, `--check`): the watchdog ends each with its status and
// one line that names the device and says how far it got, where before the command
// gave up on the call and went on.  What hangs: a sound server that takes every
// connection and never answers (tests/support/hung_server.h), and the simulated card's
// writes, held back by a reader's lock on its file while the reads go on.  A command
// that must outlive a hung call (--hold) still does.  How soon each ends is a figure
// of bench/run, not asserted here.

#include "driver/uniaud.h"
#include "tests/support/alsa_support.h"
#include "tests/support/hung_server.h"
#include "tests/support/plugin_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

constexpr const char* kTooLong = "not answering (a call took longer than 300 ms)";

enum class Hang { Server, CardWrites };

struct Case {
    const char* what;
    Hang hang;
    std::vector<std::string> options; // before the profile
    int status;
    std::string said; // after "tonewell: PATH: "
    bool whole = true; // the whole line; else how it starts
    bool profile = true; // false: no PROFILE, and the line is "tonewell: " and `said`
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class HungCall : public AlsaOnPlugin, public testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        AlsaOnPlugin::SetUp();
        // Levels and flags unlike the card's initial ones, so that every row is written.
        std::string profile = "TWF\x1b";
        profile += std::string{10, 20, 0, 1, 1, 30, 40, 1, 0, 0, 3, 4, 1, 0, 1,
                               50, 0,  5, 6, 0, 1,  7,  8, 1, 1, 1, 2, 0, 0};
        write_file(dir.file("p.twf"), profile);
    }
    void TearDown() override {
        if (held >= 0)
            ::close(held);
    }

    ProcessOptions options_for(Hang hang) {
        ProcessOptions o = alsa_options(dir);
        o.env["TONEWELL_DRIVER"] = "alsa";
        std::erase(o.unset_env, "TONEWELL_ALSA_DEVICE");
        if (hang == Hang::Server) {
            o.env["TONEWELL_ALSA_DEVICE"] = "pipewire";
            o.env["XDG_RUNTIME_DIR"] = server.runtime_dir();
            o.unset_env.push_back("PIPEWIRE_RUNTIME_DIR");
            o.unset_env.push_back("PIPEWIRE_REMOTE");
        } else {
            o.env["TONEWELL_ALSA_DEVICE"] = "tonewell";
        }
        return o;
    }

    HungServer server{dir.file("run")};
    int held = -1; // the card file, under a reader's lock
};

TEST_P(HungCall, EndsWithItsStatusAndOneLine) {
    const Case& c = GetParam();
    std::string device;
    if (c.hang == Hang::Server) {
        if (!driver::alsa_defines_ctl("pipewire"))
            GTEST_SKIP() << "no ctl.pipewire in the ALSA configuration (pipewire-alsa)";
        ASSERT_TRUE(server.error().empty()) << server.error();
        device = "pipewire";
    } else {
        // Reads take the card file's lock shared, writes exclusive: the open and the
        // reads go on, the first write waits for good.
        held = ::open(dir.file("card").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0) << std::strerror(errno);
        ASSERT_EQ(::flock(held, LOCK_SH), 0) << std::strerror(errno);
        device = "tonewell";
    }
    std::vector<std::string> argv = {bin_path("tonewell")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (c.profile)
        argv.push_back(dir.file("p.twf"));
    const ProcessResult r = run_process(argv, options_for(c.hang));
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string said = c.said;
    for (const std::string word : {"DEVICE", "TOOLONG"})
        if (const auto at = said.find(word); at != std::string::npos)
            said.replace(at, word.size(), word == "DEVICE" ? device : kTooLong);
    const std::string line = "tonewell: " + (c.profile ? dir.file("p.twf") + ": " : "") + said;
    if (c.whole)
        EXPECT_EQ(r.err, line + "\n");
    else
        EXPECT_TRUE(r.err.starts_with(line) && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
}

const Case kCases[] = {
    {"ApplyOnAServerThatNeverAnswers", Hang::Server, {}, 2,
     "not applied: ALSA device 'DEVICE': TOOLONG"},
    {"CheckOnAServerThatNeverAnswers", Hang::Server, {"--check"}, 2,
     "not checked: ALSA device 'DEVICE': TOOLONG"},
    {"ApplyWhoseWritesWaitForGood", Hang::CardWrites, {}, 2,
     "applied in part: ALSA device 'DEVICE': TOOLONG"},
    {"MasterOnAServerThatNeverAnswers", Hang::Server, {"--master", "up"}, 2,
     "Master: not moved: ALSA device 'DEVICE': TOOLONG", true, false},
    {"MasterWhoseWriteWaitsForGood", Hang::CardWrites, {"--master", "down"}, 2,
     "Master: perhaps moved: ALSA device 'DEVICE': TOOLONG", true, false},
    // The hold keeps the worker: it gives each hung call up and goes on to its end
    // (where the line says how many calls hang in the device by then).
    {"HoldOnAServerThatNeverAnswers", Hang::Server, {"--hold", "1"}, 2,
     "25 of 25 writes failed (ALSA device 'DEVICE': not answering (", false},
};

INSTANTIATE_TEST_SUITE_P(Commands, HungCall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
} // namespace tonewell::test
