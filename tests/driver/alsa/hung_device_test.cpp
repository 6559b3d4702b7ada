// A device whose server hangs, chosen again and again the way the Card menu chooses (a
// new backend installed, the old one given up), with the simulated card's device in
// between: the calls stuck in it stay two, whichever backend left them, so the threads
// and descriptors stay bounded; they go when the server dies; and with few descriptors
// allowed the next choice still opens.  The server is tests/support/hung_server.h.
// An open given up at its deadline goes on setting up in the plugin (its threads, its
// socket) until it connects and waits on the server: what two stuck calls hold is
// counted once the server has their two connections.

#include "driver/backend.h"
#include "driver/sim/sim_card.h"
#include "driver/uniaud.h"
#include "tests/support/alsa_support.h"
#include "tests/support/hung_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;
using driver::DriverState;
using driver::DriverStatus;

constexpr int kRoundTrips = 8;

bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class HungDevice : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        std::string error;
        card = alsa_setup_here_with_card(dir, &error);
        ASSERT_TRUE(card) << error;
        if (!driver::alsa_defines_ctl("pipewire"))
            GTEST_SKIP() << "no ctl.pipewire in the ALSA configuration (pipewire-alsa)";
        ASSERT_TRUE(server.error().empty()) << server.error();
        server.use_here();
        ::getrlimit(RLIMIT_NOFILE, &files_allowed);
        previous = driver::install_backend(driver::make_alsa_backend("tonewell"));
        ASSERT_EQ(driver::driver_status().state, DriverState::Ready);
    }
    void TearDown() override {
        ::setrlimit(RLIMIT_NOFILE, &files_allowed);
        server.die();
        driver::install_backend(std::move(previous));
    }

    // A choice in the Card menu: the old backend goes, the new one is asked how it is.
    static DriverStatus choose(const std::string& device) {
        driver::use_alsa_device(device);
        return driver::driver_status();
    }
    // A round trip: the hung server's device, then the simulated card's; what the
    // first choice said.
    static DriverStatus round_trip() {
        const DriverStatus on_server = choose("pipewire");
        const DriverStatus on_card = choose("tonewell");
        EXPECT_EQ(on_card.state, DriverState::Ready) << on_card.reason;
        return on_server;
    }
    // Two round trips: each choice of the server's device leaves an open stuck in it;
    // done once both opens reached the server and wait on it.
    void two_stuck() {
        for (int i = 0; i < 2; ++i) {
            const DriverStatus s = round_trip();
            EXPECT_EQ(s.state, DriverState::NotReady);
            EXPECT_NE(s.reason.find("not answering"), std::string::npos) << s.reason;
        }
        EXPECT_TRUE(eventually([&] { return server.connections() >= 2; }))
            << "the server took " << server.connections() << " connections";
    }

    TempDir dir;
    HungServer server{dir.file("run")};
    std::unique_ptr<driver::SimCard> card;
    std::unique_ptr<driver::Backend> previous;
    rlimit files_allowed{};
};

TEST_F(HungDevice, ChosenAgainAndAgainItKeepsTwoCallsStuckAndLetsThemGoWhenTheServerDies) {
    const ProcessCounts at_start = ProcessCounts::now();
    two_stuck();
    const ProcessCounts with_two = ProcessCounts::now();
    EXPECT_GT(with_two.threads, at_start.threads) << "the stuck calls' workers";

    // Every further choice finds the two still waiting and opens nothing.
    for (int i = 0; i < kRoundTrips; ++i) {
        const DriverStatus s = round_trip();
        EXPECT_EQ(s.state, DriverState::NotReady);
        EXPECT_NE(s.reason.find("2 calls still hang in it"), std::string::npos) << s.reason;
    }
    ProcessCounts now;
    EXPECT_TRUE(eventually([&] { return (now = ProcessCounts::now()).within(with_two); }))
        << "after " << kRoundTrips << " round trips more: " << now.text()
        << "; with two calls stuck " << with_two.text() << "\n"
        << ProcessCounts::listing();
    EXPECT_EQ(server.connections(), 2) << "no open but the two stuck ones reached the server";

    // The server dies: the stuck calls return, and their workers, handles and sockets go.
    server.die();
    EXPECT_TRUE(eventually([&] { return (now = ProcessCounts::now()).within(at_start); }))
        << "after the server died: " << now.text() << "; at the start " << at_start.text() << "\n"
        << ProcessCounts::listing();
    const DriverStatus s = choose("pipewire");
    EXPECT_EQ(s.state, DriverState::NotReady);
    EXPECT_EQ(s.reason.find("not answering"), std::string::npos)
        << "no call hangs now: " << s.reason;
}

TEST_F(HungDevice, WithFewDescriptorsAllowedTheNextChoiceStillOpens) {
    two_stuck();
    // Room for the simulated card's device and a little more, far less than eight
    // round trips' opens of the server's device would take.
    rlimit few = files_allowed;
    few.rlim_cur = static_cast<rlim_t>(ProcessCounts::now().fds + 24);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0) << std::strerror(errno);
    for (int i = 0; i < kRoundTrips; ++i)
        round_trip();
    const DriverStatus next = choose("tonewell");
    EXPECT_EQ(next.state, DriverState::Ready) << next.reason;
    EXPECT_EQ(driver::describe_control(driver::kFrontVolume).state,
              driver::ControlDescription::State::Present);
    EXPECT_GE(uniaud_mixer_get_value(driver::kCard, driver::kFrontVolume, driver::kLeft), 0);
}

} // namespace
} // namespace tonewell::test
