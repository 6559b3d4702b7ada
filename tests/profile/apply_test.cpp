#include "driver/backend.h"
#include "profile/apply.h"
#include "profile/panel.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace tonewell::profile {
namespace {

using Write = std::tuple<int32_t, int32_t, int32_t>; // id, channel, value
using State = driver::ControlDescription::State;

// Records every write and counts every question; ids can be made to fail, to be
// lacking, or to be described.
class RecordingBackend final : public driver::Backend {
  public:
    int32_t get_cards() override {
        ++card_counts;
        return 1;
    }
    int32_t get_value(int32_t, int32_t, int32_t) override {
        ++reads;
        return 0;
    }
    int32_t put_value(int32_t card, int32_t id, int32_t value, int32_t channel) override {
        EXPECT_EQ(card, 0);
        writes.emplace_back(id, channel, value);
        if (failing_ids.count(id))
            return -EIO;
        if (absent_ids.count(id))
            return driver::kAbsent;
        return 0;
    }
    driver::DriverStatus status() override { return status_now; }
    // A control it lacks is described so, unless `described` says otherwise.
    driver::ControlDescription describe(int32_t id) override {
        driver::ControlDescription d;
        if (auto it = described.find(id); it != described.end())
            d.state = it->second;
        else if (absent_ids.count(id))
            d.state = State::Absent;
        return d;
    }

    std::vector<Write> writes;
    std::set<int32_t> failing_ids;
    std::set<int32_t> absent_ids;
    std::map<int32_t, State> described;
    driver::DriverStatus status_now;
    int card_counts = 0;
    int reads = 0;
};

class ApplyProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<RecordingBackend>();
        fake = owned.get();
        previous = driver::install_backend(std::move(owned));
    }
    void TearDown() override { driver::install_backend(std::move(previous)); }

    // apply_profile_from_file on `record`: its status and its line.  It prints nothing:
    // the entry point says the line.
    std::pair<int, std::string> apply_file(const Record& record) {
        const std::string path = dir.file("p.twf");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), record.size());
        testing::internal::CaptureStderr();
        const ApplyOutcome outcome = apply_profile_from_file(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "printed by profile/";
        return {outcome.status, outcome.line};
    }
    std::string line(const std::string& text) { return dir.file("p.twf") + ": " + text; }

    RecordingBackend* fake = nullptr;
    std::unique_ptr<driver::Backend> previous;
    test::TempDir dir;
};

TEST_F(ApplyProfile, WritesThe25ValuesInRestoreOrder) {
    Record r = blank_record();
    for (std::size_t i = 4; i < kProfileSize; ++i)
        r[i] = static_cast<uint8_t>(100 + i); // every byte tells where it came from
    r[kFrontLeftOn] = 2;
    r[kFrontRightOn] = 255;
    r[kHPhoneLeftOn] = 0;
    r[kMasterOn] = 0;
    r[kRecord1LeftOn] = 0; // id 9's two flags differ, and so do id 11's
    r[kRecord2RightOn] = 0;
    r[kInputSourceByte] = 0;

    const ApplyResult result = apply_profile_to_mixer(r);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.absent_ids.empty());
    const std::vector<Write> expected = {
        {1, 0, 104}, {1, 1, 105}, {2, 0, 1},   {2, 1, 1},  {3, 0, 109},  {3, 1, 110},  {4, 0, 0},
        {4, 1, 1},   {6, 0, 114}, {6, 1, 115}, {7, 0, 1},  {7, 1, 1},    {14, 0, 119}, {15, 0, 0},
        {8, 0, 121}, {8, 1, 122}, {9, 0, 0},   {9, 1, 1},  {10, 0, 125}, {10, 1, 126}, {11, 0, 1},
        {11, 1, 0},  {5, 0, 130}, {5, 1, 130}, {13, 0, 0},
    };
    EXPECT_EQ(fake->writes, expected);
}

// The input source comes from byte 31 alone, whatever byte 32 (the record line) says.
TEST_F(ApplyProfile, WritesTheInputSourceFromItsOwnByte) {
    struct Case {
        uint8_t source, line;
        int32_t written;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{2, 0, 1}, Case{0, 0, 0}}) {
        Record r = blank_record();
        r[kInputSourceByte] = c.source;
        r[kRecordLineByte] = c.line;
        fake->writes.clear();
        apply_profile_to_mixer(r);
        ASSERT_EQ(fake->writes.size(), 25u);
        EXPECT_EQ(fake->writes.back(), (Write{13, 0, c.written}))
            << int(c.source) << " " << int(c.line);
    }
}

TEST_F(ApplyProfile, RunsToTheEndAndCountsWritesThatStillFailed) {
    fake->failing_ids = {14, 5};
    EXPECT_EQ(apply_profile_to_mixer(blank_record()).failed, 3);
    EXPECT_EQ(fake->writes.size(), 22u + 3 * 4) << "three writes tried four times each";
    EXPECT_EQ(std::get<0>(fake->writes.back()), 13);
}

// A control the card lacks is not written at all (no attempt, no retry, no pause) and is
// no failure; a control the card has whose write answers kAbsent all the same (an input
// the card cannot choose) is tried as any failing write, and counts as failed.
TEST_F(ApplyProfile, ControlsTheCardLacksAreNotWrittenAndAreNoFailures) {
    fake->absent_ids = {1, 2, 6, 10, 11, 13};
    ApplyResult result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.absent_ids, (std::vector<int32_t>{1, 2, 6, 10, 11, 13}));
    EXPECT_EQ(fake->writes.size(), 14u) << "the 11 writes to lacking controls were made";
    for (const Write& w : fake->writes)
        EXPECT_EQ(fake->absent_ids.count(std::get<0>(w)), 0u) << std::get<0>(w);

    fake->writes.clear();
    fake->described = {{6, State::Present}};
    result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 2) << "id 6, both channels: the card has it";
    EXPECT_EQ(result.absent_ids, (std::vector<int32_t>{1, 2, 10, 11, 13}));
    EXPECT_EQ(fake->writes.size(), 14u + 2 * 4);
    EXPECT_EQ(result.device_problem, "");
}

// With no card nothing is known to be lacking: every write fails its four attempts, and
// the result says why the device was not there.
TEST_F(ApplyProfile, WithNoCardEveryWriteFailsAndTheResultSaysWhy) {
    fake->failing_ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
    fake->status_now = {driver::DriverState::NotReady, "ALSA device 'hw:0': no such device"};
    const ApplyResult result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 25);
    EXPECT_TRUE(result.absent_ids.empty());
    EXPECT_EQ(fake->writes.size(), 100u);
    EXPECT_EQ(result.device_problem, "ALSA device 'hw:0': no such device");
}

TEST(AbsentControlsText, NamesEachControlOnceInWriteOrder) {
    const std::pair<std::vector<int32_t>, std::string> cases[] = {
        {{}, ""},
        {{1, 2}, "Front"},
        {{1}, "Front level"},
        {{4}, "HPhone switch"},
        {{13, 5, 7, 6, 15, 14}, "Beep, Master, Mic Boost, Input Source"},
        {{8, 9, 10, 11, 3, 4}, "HPhone, record line 1, record line 2"},
        {{11}, "record line 2 switch"},
    };
    for (const auto& [ids, text] : cases)
        EXPECT_EQ(lacking_text(ids), text);
}

// The sequence never depends on a card count: adding the question would change
// nothing a card sees, so it is counted here.
TEST_F(ApplyProfile, NeverAsksForTheNumberOfCards) {
    const auto [status, err] = apply_file(blank_record());
    EXPECT_EQ(status, kApplyOk) << err;
    EXPECT_EQ(fake->writes.size(), 25u);
    EXPECT_EQ(fake->card_counts, 0);
    EXPECT_EQ(fake->reads, 0);

    fake->failing_ids = {1};
    fake->status_now = {driver::DriverState::NotReady, "no card"};
    EXPECT_EQ(apply_file(blank_record()).first, kApplyWritesFailed);
    EXPECT_EQ(fake->card_counts, 0);
}

// Exactly one line for every non-zero status, and one for a card that lacks controls.
TEST_F(ApplyProfile, StatusAndItsOneLine) {
    struct Case {
        const char* what;
        std::set<int32_t> failing, absent;
        driver::DriverStatus status;
        int exit;
        std::string said; // after "tonewell: PATH: "; empty for silence
        std::size_t writes;
    };
    const driver::DriverStatus gone{driver::DriverState::NotReady,
                                    "ALSA device 'hw:0': no such device"};
    const Case cases[] = {
        {"all written", {}, {}, {}, 0, "", 25},
        {"two controls failed",
         {14, 6},
         {},
         {},
         2,
         "3 of 25 writes failed (Beep level, Master level: Input/output error)",
         22 + 3 * 4},
        {"no card",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15},
         {},
         gone,
         2,
         "25 of 25 writes failed (ALSA device 'hw:0': no such device)",
         100},
        {"lacks some",
         {},
         {3, 4, 6, 7, 13},
         {},
         0,
         "applied; the card has no HPhone, Beep, Input Source",
         16},
        {"lacks some, one failed",
         {14},
         {10, 11},
         {},
         2,
         "1 of 25 writes failed (Master level: Input/output error); the card has no record line 2",
         20 + 4},
        {"unknown driver",
         {},
         {},
         {driver::DriverState::Unusable, "unknown TONEWELL_DRIVER 'x'"},
         1,
         "not applied: unknown TONEWELL_DRIVER 'x'",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->writes.clear();
        fake->failing_ids = c.failing;
        fake->absent_ids = c.absent;
        fake->status_now = c.status;
        const auto [status, err] = apply_file(blank_record());
        EXPECT_EQ(status, c.exit);
        EXPECT_EQ(err, c.said.empty() ? "" : line(c.said));
        EXPECT_EQ(fake->writes.size(), c.writes);
    }
}

} // namespace
} // namespace tonewell::profile
