// The ALSA element source on a real PipeWire, through both of its control devices
// (`pipewire`, and `pulse` through pipewire-pulse): what it lists, values both ways, and
// a server that hangs, dies and comes back.  pactl is the witness on the server's side.

#include "driver/alsa/deadline_call.h"
#include "driver/alsa/alsa_source.h"
#include "driver/backend.h"
#include "driver/mapping/element_source.h"
#include "tests/support/pipewire_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;
using driver::ElementKind;
using driver::ElementSource;

// Far above the deadline: a call this slow was not cut off.
constexpr auto kHang = 2s;

class ServerSource : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (const std::string why = PipewireSession::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(pw.start()) << pw.error();
        pw.use_here();
        ::setenv("TONEWELL_ALSA_DEVICE", GetParam(), 1);
        source = driver::make_alsa_source();
        ASSERT_TRUE(wait_open()) << source->problem() << "\n" << pw.logs();
    }
    void TearDown() override {
        source.reset();
        ::unsetenv("TONEWELL_ALSA_DEVICE");
    }

    bool wait_open(std::chrono::milliseconds timeout = 10s) {
        const auto until = Clock::now() + timeout;
        while (source->ensure_open() != 0 || find("Master Playback Volume") < 0 ||
               find("Capture Volume") < 0) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Position in elements(), or -1.
    int find(const std::string& name, uint32_t index = 0) const {
        const auto& els = source->elements();
        for (std::size_t i = 0; i < els.size(); ++i)
            if (els[i].name == name && els[i].index == index)
                return static_cast<int>(i);
        return -1;
    }

    // One call, timed; fails the test when it was not cut off by the deadline.
    std::vector<int64_t> read(const std::string& name, int* result = nullptr) {
        if (source->ensure_open() != 0) {
            if (result)
                *result = -ENODEV;
            return {};
        }
        const int at = find(name);
        if (at < 0) {
            if (result)
                *result = -ENOENT;
            return {};
        }
        std::vector<int64_t> v(static_cast<std::size_t>(source->elements()[at].channels));
        const auto start = Clock::now();
        const int r = source->read(static_cast<std::size_t>(at), v);
        EXPECT_LT(Clock::now() - start, kHang) << "a read hung";
        if (result)
            *result = r;
        return r == 0 ? v : std::vector<int64_t>{};
    }
    int write(const std::string& name, std::vector<int64_t> v) {
        if (const int err = source->ensure_open(); err != 0)
            return err;
        const int at = find(name);
        if (at < 0)
            return -ENOENT;
        const auto start = Clock::now();
        const int r = source->write(static_cast<std::size_t>(at), v, ~uint64_t{0});
        EXPECT_LT(Clock::now() - start, kHang) << "a write hung";
        return r;
    }

    std::vector<int64_t> sink_volume() { return pw.levels("get-sink-volume", "nullsink"); }
    std::vector<int64_t> source_volume() { return pw.levels("get-source-volume", "nullmic"); }

    template <class Done> bool eventually(Done done, std::chrono::milliseconds timeout = 10s) {
        const auto until = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    PipewireSession pw;
    std::unique_ptr<ElementSource> source;
};

TEST_P(ServerSource, ListsTheDefaultSinkAndSourceAsFourElementsAtIndexZero) {
    struct Want {
        const char* name;
        ElementKind kind;
        int32_t channels;
        int64_t max;
    };
    const Want want[] = {{"Master Playback Volume", ElementKind::Integer, 2, 65536},
                         {"Master Playback Switch", ElementKind::Boolean, 1, 1},
                         {"Capture Volume", ElementKind::Integer, 2, 65536},
                         {"Capture Switch", ElementKind::Boolean, 1, 1}};
    ASSERT_EQ(source->elements().size(), 4u);
    for (const Want& w : want) {
        const int at = find(w.name);
        ASSERT_GE(at, 0) << w.name;
        const auto& e = source->elements()[at];
        EXPECT_EQ(e.kind, w.kind) << w.name;
        EXPECT_EQ(e.channels, w.channels) << w.name;
        EXPECT_EQ(e.min, 0) << w.name;
        EXPECT_EQ(e.max, w.max) << w.name;
        // The servers' plugins give no TLV data: their levels are told in percent.
        EXPECT_TRUE(e.db.empty()) << w.name;
    }
    EXPECT_EQ(find("Capture Volume", 1), -1) << "the plugin answers index 1, but does not list it";
    EXPECT_EQ(source->cards(), 1);
    EXPECT_EQ(source->problem(), "");
}

TEST_P(ServerSource, ValuesGoBothWaysAndABalanceSetElsewhereReadsExactly) {
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "70%", "30%"}).status, 0);
    ASSERT_EQ(pw.pactl({"set-source-volume", "nullmic", "12000"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        return read("Master Playback Volume") == std::vector<int64_t>{45875, 19660};
    })) << read("Master Playback Volume").size();
    EXPECT_TRUE(eventually([&] {
        return read("Capture Volume") == std::vector<int64_t>{12000, 12000};
    }));

    ASSERT_EQ(write("Master Playback Volume", {30000, 20000}), 0);
    EXPECT_EQ(sink_volume(), (std::vector<int64_t>{30000, 20000}));
    ASSERT_EQ(write("Master Playback Switch", {0}), 0);
    EXPECT_NE(pw.pactl({"get-sink-mute", "nullsink"}).out.find("yes"), std::string::npos);
    EXPECT_EQ(read("Master Playback Switch"), std::vector<int64_t>{0});
    ASSERT_EQ(write("Capture Volume", {5000, 6000}), 0);
    EXPECT_EQ(source_volume(), (std::vector<int64_t>{5000, 6000}));

    EXPECT_EQ(write("Master Playback Volume", {70000, 0}), -EINVAL) << "above the listed top";
}

// pulse gives 150% as 98304, above the listed top; the pipewire plugin cuts it to 65536
// on its side.  Either way Master shows as the top, and writing that back (what the
// window's refresh pass does) leaves the server at 150%.
TEST_P(ServerSource, ALevelAboveTheTopReadsAsTheTopAndSurvivesTheWriteBack) {
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "150%"}).status, 0);
    std::vector<int64_t> v;
    ASSERT_TRUE(eventually([&] {
        v = read("Master Playback Volume");
        return !v.empty() && v[0] >= 65536;
    }));
    EXPECT_EQ(v[0], GetParam() == std::string("pulse") ? 98304 : 65536);
    EXPECT_EQ(write("Master Playback Volume", v), GetParam() == std::string("pulse") ? -EINVAL : 0)
        << "above the listed top";

    source.reset();
    auto backend = driver::make_alsa_backend();
    for (int pass = 0; pass < 10; ++pass) {
        ASSERT_EQ(backend->get_value(0, 14, 0), 64) << "pass " << pass;
        ASSERT_EQ(backend->put_value(0, 14, 64, 0), 0) << "pass " << pass;
    }
    EXPECT_EQ(sink_volume(), (std::vector<int64_t>{98304, 98304}));
}

// The window's case in small: calls go on while the server hangs, then dies, then
// comes back; none of them may take much longer than the deadline.
TEST_P(ServerSource, AHungServerCostsADeadlinePerEpisodeAndAnewServerIsPickedUp) {
    ASSERT_EQ(write("Master Playback Volume", {40000, 40000}), 0);
    pw.signal_servers(SIGSTOP);

    int failures = 0, calls = 0;
    auto worst = Clock::duration::zero();
    const auto until = Clock::now() + 3s;
    for (int64_t level = 1000; Clock::now() < until; level += 1000) {
        const auto start = Clock::now();
        int r = write("Master Playback Volume", {level, level});
        read("Master Playback Volume", &r);
        worst = std::max(worst, Clock::now() - start);
        failures += r < 0;
        ++calls;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(failures, 0) << "a stopped server answered every call";
    EXPECT_LE(worst, 2 * driver::kCallDeadline + 200ms) << "one write and one read at most";
    EXPECT_NE(source->problem().find("not answering"), std::string::npos) << source->problem();
    EXPECT_EQ(source->cards(), 0);

    pw.signal_servers(SIGKILL);
    ASSERT_TRUE(pw.restart()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "12345"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        return read("Master Playback Volume") == std::vector<int64_t>{12345, 12345};
    })) << source->problem();
    EXPECT_EQ(source->cards(), 1);
    EXPECT_EQ(write("Master Playback Volume", {23456, 23456}), 0);
    EXPECT_EQ(sink_volume(), (std::vector<int64_t>{23456, 23456}));
}

TEST_P(ServerSource, ADeadServerClosesTheHandleAndTheNewServersValuesAreRead) {
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "40000"}).status, 0);
    ASSERT_TRUE(eventually([&] {
        return read("Master Playback Volume") == std::vector<int64_t>{40000, 40000};
    }));
    const uint64_t generation = source->generation();
    pw.signal_servers(SIGKILL);

    // The first call after the death fails (pipewire says so only once, pulse always);
    // from then on the device is closed, not read from a stale copy.
    int r = 0;
    ASSERT_TRUE(eventually([&] {
        read("Master Playback Volume", &r);
        return r < 0;
    }));
    EXPECT_EQ(source->state(), driver::SourceState::NotReady);
    EXPECT_NE(source->problem(), "");

    ASSERT_TRUE(pw.restart()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "12345"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        return read("Master Playback Volume") == std::vector<int64_t>{12345, 12345};
    })) << source->problem();
    EXPECT_GT(source->generation(), generation);
}

// A batch on a server that stops: the whole batch ends at one deadline, the device then
// counts as not answering, and the job that returns late, once the server goes on, makes
// no further call: its later writes never reach the server.  Under TSan (label tsan) the
// late job's answers and the caller's giving up are checked for races as well.
TEST_P(ServerSource, ABatchOnAHungServerEndsAtItsDeadlineAndItsLateRestIsNotWritten) {
    ASSERT_EQ(write("Master Playback Volume", {40000, 40000}), 0);
    const auto master = static_cast<std::size_t>(find("Master Playback Volume"));
    pw.signal_servers(SIGSTOP);
    auto results = std::make_shared<std::vector<int>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const int err = source->run_batch(
        [results, ended, master](driver::ElementCalls& calls) {
            for (const int64_t level : {10000, 20000, 30000}) {
                const int64_t values[] = {level, level};
                results->push_back(calls.write(master, values, 0b11));
            }
            ended->store(true);
        },
        std::chrono::milliseconds(0));
    EXPECT_EQ(err, -ETIMEDOUT) << "the batch was not cut off at its deadline";
    EXPECT_EQ(source->state(), driver::SourceState::NotReady);
    EXPECT_NE(source->problem().find("not answering"), std::string::npos) << source->problem();

    pw.signal_servers(SIGCONT);
    ASSERT_TRUE(eventually([&] { return ended->load(); })) << "the late job never returned";
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[1], -ETIMEDOUT) << "a call made after the caller gave up";
    EXPECT_EQ((*results)[2], -ETIMEDOUT);
    EXPECT_TRUE(eventually([&] {
        return sink_volume() == std::vector<int64_t>{10000, 10000};
    })) << "only the write that hung reaches the server, late";

    // The device opens again, and a batch on it answers.
    ASSERT_TRUE(wait_open()) << source->problem();
    std::vector<int64_t> now(2);
    driver::ElementRead reads[] = {{static_cast<std::size_t>(find("Master Playback Volume")), now}};
    source->read_batch(reads);
    EXPECT_EQ(reads[0].result, 0);
    EXPECT_EQ(now, (std::vector<int64_t>{10000, 10000}));
}

INSTANTIATE_TEST_SUITE_P(Devices, ServerSource, testing::Values("pipewire", "pulse"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace tonewell::test
