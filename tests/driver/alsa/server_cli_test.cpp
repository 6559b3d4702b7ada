// tonewell-card and the command-line apply on a real PipeWire, through the `pipewire`
// and `pulse` control devices; pactl says what the server holds.

#include "tests/support/pipewire_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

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

INSTANTIATE_TEST_SUITE_P(Devices, ServerCli, testing::Values("pipewire", "pulse"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace tonewell::test
