// `tonewell --keep` on a real PipeWire, through the `pipewire` and `pulse` control
// devices: the servers killed and started again (their null sink made anew at its own
// level), and the profile's Master is back soon after they answer.

#include "tests/support/pipewire_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonewell::test {
namespace {

// data/sample.twf's Master, 52 of 64, on the server's side.
const std::vector<int64_t> kSampleMaster = {53248, 53248};

int times(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

class ServerKeep : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (const std::string why = PipewireSession::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(pw.start()) << pw.error();
    }
    bool master_is_the_profiles() {
        return pw.levels("get-sink-volume", "nullsink") == kSampleMaster;
    }
    PipewireSession pw;
};

TEST_P(ServerKeep, TheProfileComesBackWhenTheServerDoes) {
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "10%"}).status, 0);
    ChildOptions o;
    o.env = pw.env();
    o.env["TONEWELL_DRIVER"] = "alsa";
    o.env["TONEWELL_ALSA_DEVICE"] = GetParam();
    o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + pw.dir().file("no-system-bus");
    o.unset_env = pw.unset_env();
    o.unset_env.push_back("XDG_CONFIG_HOME"); // no overrides of the user's
    o.stderr_path = pw.dir().file("keep.err");
    Child keep(
        {bin_path("tonewell"), "--keep", "--wait", "30", TONEWELL_SOURCE_DIR "/data/sample.twf"},
        o);
    ASSERT_TRUE(eventually([&] { return master_is_the_profiles(); }, std::chrono::seconds(40)))
        << keep.err() << pw.logs();

    // The device lacks most of the panel; the line says so after why it applied again.
    const std::string again = "tonewell: " TONEWELL_SOURCE_DIR
                              "/data/sample.twf: applied again: the card came back; the card "
                              "has no Front, HPhone, Beep, record line 2, Mic Boost, Input "
                              "Source\n";
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        pw.signal_servers(SIGKILL);
        ASSERT_TRUE(pw.restart()) << pw.error();
        ASSERT_NE(pw.levels("get-sink-volume", "nullsink"), kSampleMaster) << "not made anew";
        EXPECT_TRUE(eventually(
            [&] { return master_is_the_profiles() && times(keep.err(), again) == restart; },
            std::chrono::seconds(20)))
            << keep.err() << pw.logs();
        ASSERT_TRUE(keep.running()) << keep.err();
    }
    EXPECT_EQ(keep.stop(), 0) << keep.err();
}

INSTANTIATE_TEST_SUITE_P(Devices, ServerKeep, testing::Values("pipewire", "pulse"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace tonewell::test
