// The on-screen level as a user with a key binding sees it: `tonewell --master` against
// real notification servers on a private session bus and X display (dunst with a
// configuration of the test's own, xfce4-notifyd), against a bus with no server, and
// against a server that has stopped answering.  The card is the simulated one, read
// back with tonewell-card.

#include "tests/support/notify_session.h"
#include "tests/support/run_process.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

class OnScreenLevel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(card({"reset"}).status, 0);
        ASSERT_EQ(card({"set", "14", "0", "30"}).status, 0);
        ASSERT_EQ(card({"set", "15", "0", "1"}).status, 0);
    }
    ProcessResult card(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("tonewell-card"));
        ProcessOptions o;
        o.env = sim_env();
        return run_process(args, o);
    }
    std::map<std::string, std::string> sim_env() const {
        return {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", dir.file("card")}};
    }
    ProcessResult master(const NotifySession& n, const std::string& word) {
        ProcessOptions o;
        o.env = sim_env();
        return run_process({bin_path("tonewell"), "--master", word}, n.process_options(o));
    }
    std::string level() { return card({"get", "14", "0"}).out; }

    TempDir dir;
};

// dunst stacks nothing: five steps leave one notification displayed, and the last one
// carries the level as its progress.  A bad id file from before is ignored.
TEST_F(OnScreenLevel, DunstShowsOneNotificationWithTheLevelAsItsProgress) {
    if (const std::string m = NotifySession::missing("/usr/bin/dunst"); !m.empty())
        GTEST_SKIP() << m;
    if (::access("/usr/bin/dunstctl", X_OK) != 0)
        GTEST_SKIP() << "dunstctl is not installed (scripts/deps installs dunst)";
    XSession x(dir);
    ASSERT_TRUE(x.ok());
    NotifySession n(dir, x.display());
    ASSERT_TRUE(n.start()) << n.error();
    ASSERT_TRUE(n.start_dunst()) << n.error();
    ::mkdir(dir.file("notify/run/tonewell").c_str(), 0700);
    std::ofstream(n.id_file()) << "not a number\n";

    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const ProcessResult r = master(n, "up");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(level(), std::to_string(30 + 3 * i) + "\n");
        EXPECT_TRUE(eventually([&] { return n.dunstctl({"count", "displayed"}) == "1\n"; }))
            << n.dunstctl({"count", "displayed"}) << n.logs();
    }
    const std::string id = first_line(n.id_file());
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;

    // 45 of 64 steps is 70%: the bar and the body say the same.
    n.dunstctl({"close-all"});
    std::string history;
    ASSERT_TRUE(eventually([&] {
        history = n.dunstctl({"history"});
        return history.find("\"progress\"") != std::string::npos;
    })) << history;
    EXPECT_NE(history.find("\"data\" : 70\n"), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : \"70%\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : \"Tonewell\""), std::string::npos) << history;

    // Muted: the body says so.
    ASSERT_EQ(master(n, "toggle").status, 0);
    EXPECT_EQ(card({"get", "15", "0"}).out, "0\n");
    n.dunstctl({"close-all"});
    ASSERT_TRUE(eventually([&] {
        history = n.dunstctl({"history"});
        return history.find("\"data\" : \"muted\"") != std::string::npos;
    })) << history;
}

// xfce4-notifyd has no tags: the notification replaces the last one by its id, which
// the next start finds where the last one left it.
TEST_F(OnScreenLevel, XfceNotifydIsHandedTheLastIdToReplace) {
    if (const std::string m = NotifySession::missing(kXfceNotifyd); !m.empty())
        GTEST_SKIP() << m;
    XSession x(dir);
    ASSERT_TRUE(x.ok());
    NotifySession n(dir, x.display());
    ASSERT_TRUE(n.start()) << n.error();
    ASSERT_TRUE(n.start_xfce4_notifyd()) << n.error();
    ProcessResult r = master(n, "up");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string first = first_line(n.id_file());
    ASSERT_FALSE(first.empty()) << n.logs();
    for (const char* word : {"down", "toggle", "up"}) {
        SCOPED_TRACE(word);
        r = master(n, word);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(first_line(n.id_file()), first) << "a second notification, not the same one";
    }
    EXPECT_EQ(level(), "33\n");
}

// What goes over the bus, as dbus-monitor sees it: the app's name, the icon by level, the
// summary and the level, the bar's value, both servers' tags, transient, low urgency,
// 1.5 s; the next one carries the id of the last to replace.
TEST_F(OnScreenLevel, TheNotificationCarriesWhatServersRead) {
    if (const std::string m = NotifySession::missing("/usr/bin/dunst"); !m.empty())
        GTEST_SKIP() << m;
    if (::access("/usr/bin/dbus-monitor", X_OK) != 0)
        GTEST_SKIP() << "dbus-monitor is not installed (scripts/deps installs dbus)";
    XSession x(dir);
    ASSERT_TRUE(x.ok());
    NotifySession n(dir, x.display());
    ASSERT_TRUE(n.start()) << n.error();
    ASSERT_TRUE(n.start_dunst()) << n.error();
    ChildOptions o;
    o.env = n.env();
    o.stdout_path = dir.file("monitor.log");
    Child monitor({"/usr/bin/dbus-monitor", "--session",
                   "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                  o);
    ASSERT_TRUE(eventually([&] { return read_text(dir.file("monitor.log")).find("NameAcquired") !=
                                        std::string::npos; }));
    ASSERT_EQ(master(n, "up").status, 0); // 33 of 64: 52%
    std::string said;
    ASSERT_TRUE(eventually([&] {
        said = read_text(dir.file("monitor.log"));
        return said.find("int32 1500") != std::string::npos;
    })) << said;
    const std::string call = said.substr(said.find("member=Notify"));
    for (const char* part :
         {"string \"Tonewell\"\n   uint32 0\n   string \"audio-volume-medium\"\n"
          "   string \"Master\"\n   string \"52%\"\n",
          "string \"value\"\n         variant             int32 52",
          "string \"x-canonical-private-synchronous\"\n         variant             string "
          "\"io.github.tonewell.Tonewell\"",
          "string \"x-dunst-stack-tag\"\n         variant             string "
          "\"io.github.tonewell.Tonewell\"",
          "string \"transient\"\n         variant             boolean true",
          "string \"urgency\"\n         variant             byte 0", "int32 1500"})
        EXPECT_NE(call.find(part), std::string::npos) << part << "\nin:\n" << call;
    const std::string id = first_line(n.id_file());
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(master(n, "up").status, 0);
    ASSERT_TRUE(eventually([&] {
        said = read_text(dir.file("monitor.log"));
        return said.find("uint32 " + id + "\n") != std::string::npos;
    })) << said;
}

// A bus with no notification server, and one whose server stopped answering: the write
// is in and read back, nothing is said, and nothing is kept.
TEST_F(OnScreenLevel, NoServerOrAStoppedOneNeitherHoldsTheWriteNorSaysAWord) {
    if (const std::string m = NotifySession::missing("/usr/bin/dunst"); !m.empty())
        GTEST_SKIP() << m;
    XSession x(dir);
    ASSERT_TRUE(x.ok());
    NotifySession n(dir, x.display());
    ASSERT_TRUE(n.start()) << n.error();
    ProcessResult r = master(n, "up");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(level(), "33\n");
    EXPECT_NE(::access(n.id_file().c_str(), F_OK), 0) << "no server, no id";

    ASSERT_TRUE(n.start_dunst()) << n.error();
    n.stop_server();
    for (const char* word : {"up", "down", "toggle"}) {
        SCOPED_TRACE(word);
        r = master(n, word);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(level(), "33\n");
    EXPECT_EQ(card({"get", "15", "0"}).out, "0\n");
    EXPECT_NE(::access(n.id_file().c_str(), F_OK), 0) << "no answer, no id";
}

} // namespace
} // namespace tonewell::test
