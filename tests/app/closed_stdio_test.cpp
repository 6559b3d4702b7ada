// The programs started with stdout or stderr closed, as a shell's `>&-` or a unit with
// no journal starts them: what they would print never reaches the simulated card, whose
// file would otherwise take the closed number, and the card is a card afterwards.

#include "tests/support/alsa_support.h"
#include "tests/support/card_journal.h"
#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonewell::test {
namespace {

class ClosedStdio : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tonewell_card({"reset"}).status, 0);
        write_file(dir.file(".asoundrc"), asoundrc_text());
    }
    ProcessOptions options() const {
        ProcessOptions o = alsa_client_options(dir);
        o.env["TONEWELL_DRIVER"] = "sim";
        o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir.file("no-bus");
        return o;
    }
    ProcessResult tonewell_card(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        return run_process(args, options());
    }
    // argv run with the descriptors `closing` ("1", "2", "1 2") closed.
    std::vector<std::string> closed(const std::string& closing, std::vector<std::string> argv) {
        std::string redirect;
        for (const char c : closing)
            if (c != ' ')
                redirect += std::string(" ") + c + ">&-";
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirect});
        return argv;
    }
    // The card as tonewell-card reads it: a card, and whole.
    void expect_a_card() {
        const ProcessResult r = tonewell_card({"get", "14", "0"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const ProcessResult log = tonewell_card({"log"});
        EXPECT_EQ(log.status, 0) << log.err;
    }

    TempDir dir;
    std::string profile = TONEWELL_SOURCE_DIR "/data/sample.twf";
};

TEST_F(ClosedStdio, NothingPrintedReachesTheCard) {
    struct Case {
        const char* what;
        std::vector<std::string> before; // tonewell-card's arguments, first
        std::vector<std::string> argv;
    };
    std::vector<Case> cases = {
        {"--check with stdout closed", {}, closed("1", {bin_path("tonewell"), "--check", profile})},
        {"--check with stdout and stderr closed",
         {},
         closed("1 2", {bin_path("tonewell"), "--check", profile})},
        {"a failing apply with stderr closed",
         {"fail-writes", "100"},
         closed("2", {bin_path("tonewell"), profile})},
        {"tonewell-card refusing a value with stderr closed",
         {},
         closed("2", {bin_path("tonewell-card"), "set", "1", "0", "70"})},
        {"tonewell-card's listing with stdout closed",
         {},
         closed("1", {bin_path("tonewell-card"), "list"})},
    };
    if (!amixer_path().empty() && (sanitize_mode().empty() || !sanitizer_preload().empty())) {
        cases.push_back({"amixer through the plugin with stdout closed",
                         {},
                         closed("1", {amixer_path(), "-D", "tonewell", "cset", "numid=14", "30"})});
        cases.push_back({"amixer through the plugin refusing with stderr closed",
                         {},
                         closed("2", {amixer_path(), "-D", "tonewell", "cset", "numid=99", "3"})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tonewell_card({"reset"}).status, 0);
        if (!c.before.empty()) {
            ASSERT_EQ(tonewell_card(c.before).status, 0);
        }
        run_process(c.argv, options());
        ASSERT_EQ(tonewell_card({"fail-writes", "0"}).status, 0);
        expect_a_card();
    }
}

// --keep as a unit without a journal starts it: both closed, for as long as it runs.
TEST_F(ClosedStdio, KeepWithNothingToPrintToLeavesTheCardACard) {
    ChildOptions o;
    o.env = options().env;
    o.unset_env = options().unset_env;
    Child keeping(closed("1 2", {bin_path("tonewell"), "--keep", profile}), o);
    ASSERT_TRUE(eventually([&] { return parse_card_log(tonewell_card({"log"}).out).size() >= 25; }))
        << tonewell_card({"log"}).err;
    ASSERT_EQ(tonewell_card({"cards", "0"}).status, 0);
    ASSERT_EQ(tonewell_card({"cards", "1"}).status, 0);
    EXPECT_EQ(keeping.stop(), 0);
    expect_a_card();
}

} // namespace
} // namespace tonewell::test
