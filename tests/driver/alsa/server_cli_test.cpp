// tonewell-card and the command-line apply on a real PipeWire, through the `pipewire`
// and `pulse` control devices; pactl says what the server holds.

#include "tests/support/pipewire_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

// The environment of our programs on device `device` of the session.
ChildOptions device_options(const PipewireSession& pw, const std::string& device) {
    ChildOptions o;
    o.env = pw.env();
    o.env["TONEWELL_DRIVER"] = "alsa";
    o.env["TONEWELL_ALSA_DEVICE"] = device;
    o.unset_env = pw.unset_env();
    o.unset_env.push_back("XDG_CONFIG_HOME"); // no overrides of the user's
    return o;
}

class ServerCli : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (const std::string why = PipewireSession::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(pw.start()) << pw.error();
    }

    ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin_path(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = pw.env();
        o.env["TONEWELL_DRIVER"] = "alsa";
        o.env["TONEWELL_ALSA_DEVICE"] = GetParam();
        o.unset_env = pw.unset_env();
        o.unset_env.push_back("XDG_CONFIG_HOME"); // no overrides of the user's
        return run_process(argv, o);
    }

    std::vector<int64_t> volume(const char* what, const char* name) {
        return pw.levels(what, name);
    }
    bool muted(const char* what, const char* name) {
        return pw.pactl({what, name}).out.find("yes") != std::string::npos;
    }

    PipewireSession pw;
};

TEST_P(ServerCli, MapFindsMasterAndRecordLineOneAndNothingElse) {
    const ProcessResult map = run("tonewell-card", {"map"});
    ASSERT_EQ(map.status, 0) << map.err;
    const std::vector<std::pair<std::string, std::string>> found = {
        {"master", "'Master Playback Volume' index 0, 0..65536, 2 channels"},
        {"master-switch", "'Master Playback Switch' index 0, 0..1, 1 channel"},
        {"record1", "'Capture Volume' index 0, 0..65536, 2 channels"},
        {"record1-switch", "'Capture Switch' index 0, 0..1, 1 channel"},
    };
    std::istringstream lines(map.out);
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        const std::string key = line.substr(0, line.find(' '));
        const auto it =
            std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == key; });
        if (it != found.end())
            EXPECT_NE(line.find(it->second), std::string::npos) << line;
        else
            EXPECT_EQ(line.substr(line.size() - 4), "none") << line;
    }
    EXPECT_EQ(rows, 14) << map.out;
    EXPECT_NE(map.out.find("record2 "), std::string::npos);
}

// data/sample.twf has Master at 52 of 64, on; record line 1 at 20 of 31, on; record
// line 2 at 12, off.  The device has no line 2: answering it as line 1 would mute the
// microphone.
TEST_P(ServerCli, TheSampleProfileSetsWhatTheDeviceHasAndSaysWhatItLacks) {
    ASSERT_EQ(pw.pactl({"set-source-volume", "nullmic", "1000"}).status, 0);
    ASSERT_EQ(pw.pactl({"set-source-mute", "nullmic", "1"}).status, 0);
    ASSERT_EQ(pw.pactl({"set-sink-mute", "nullsink", "1"}).status, 0);

    const ProcessResult apply = run("tonewell", {TONEWELL_SOURCE_DIR "/data/sample.twf"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(std::count(apply.err.begin(), apply.err.end(), '\n'), 1) << apply.err;
    for (const char* lacks : {"Front", "HPhone", "Beep", "record line 2", "Mic Boost"})
        EXPECT_NE(apply.err.find(lacks), std::string::npos) << lacks << ": " << apply.err;

    EXPECT_EQ(volume("get-source-volume", "nullmic"), (std::vector<int64_t>{42281, 42281}));
    EXPECT_FALSE(muted("get-source-mute", "nullmic")) << "record line 2's switch reached line 1";
    EXPECT_EQ(volume("get-sink-volume", "nullsink"), (std::vector<int64_t>{53248, 53248}));
    EXPECT_FALSE(muted("get-sink-mute", "nullsink"));
}

TEST_P(ServerCli, MasterGoesBothWaysBetweenTonewellCardAndPactl) {
    ASSERT_EQ(run("tonewell-card", {"set", "14", "0", "32"}).status, 0);
    EXPECT_EQ(volume("get-sink-volume", "nullsink"), (std::vector<int64_t>{32768, 32768}));
    ASSERT_EQ(run("tonewell-card", {"set", "15", "0", "0"}).status, 0);
    EXPECT_TRUE(muted("get-sink-mute", "nullsink"));
    ASSERT_EQ(run("tonewell-card", {"set", "15", "0", "1"}).status, 0);
    EXPECT_FALSE(muted("get-sink-mute", "nullsink"));

    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "49152"}).status, 0);
    EXPECT_EQ(run("tonewell-card", {"get", "14", "0"}).out, "48\n");
    ASSERT_EQ(pw.pactl({"set-sink-mute", "nullsink", "1"}).status, 0);
    EXPECT_EQ(run("tonewell-card", {"get", "15", "0"}).out, "0\n");
}

// data/sample.twf's Master, 52 of 64, on the server's side.
const std::vector<int64_t> kSampleMaster = {53248, 53248};

// The restore at login: the server restores its own state after the profile was
// applied (pactl here), and the hold puts the profile's level back.  Once the hold is
// over, a level set stays.
void expect_held_against_pactl(PipewireSession& pw, Child& restore) {
    ASSERT_TRUE(
        eventually([&] { return pw.levels("get-sink-volume", "nullsink") == kSampleMaster; },
                   std::chrono::seconds(40)))
        << restore.err() << pw.logs();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        return pw.levels("get-sink-volume", "nullsink") == kSampleMaster;
    })) << "not written back: "
        << restore.err();
    EXPECT_EQ(restore.wait_for(std::chrono::seconds(60)), 0) << restore.err();
    const std::string err = restore.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("; kept Master: changed by another program "), std::string::npos) << err;

    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pw.levels("get-sink-volume", "nullsink"), (std::vector<int64_t>{20000, 20000}))
        << "the hold is over";
}

TEST_P(ServerCli, TheHoldWritesBackWhatTheServerWasSetToAndThenEnds) {
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "10%"}).status, 0);
    ChildOptions o = device_options(pw, GetParam());
    o.stderr_path = pw.dir().file("restore.err");
    Child restore({bin_path("tonewell"), "--hold", "10", TONEWELL_SOURCE_DIR "/data/sample.twf"},
                  o);
    expect_held_against_pactl(pw, restore);
}

// The sound server starts two seconds after the restore did, as at a login: the device
// opens and lists its controls only then, and the profile is applied once it does.
TEST(ServerLater, TheRestoreWaitsForTheServerThenHolds) {
    if (const std::string why = PipewireSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    PipewireSession pw;
    ChildOptions o = device_options(pw, "pipewire");
    o.stderr_path = pw.dir().file("restore.err");
    Child restore({bin_path("tonewell"), "--wait", "30", "--hold", "10",
                   TONEWELL_SOURCE_DIR "/data/sample.twf"},
                  o);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(restore.running()) << "ended before the server started: " << restore.err();
    ASSERT_TRUE(pw.start()) << pw.error();
    expect_held_against_pactl(pw, restore);
}

INSTANTIATE_TEST_SUITE_P(Devices, ServerCli, testing::Values("pipewire", "pulse"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace tonewell::test
