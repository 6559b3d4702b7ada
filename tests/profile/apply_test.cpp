#include "driver/backend.h"
#include "profile/apply.h"
#include "profile/panel.h"
#include "tests/support/recording_backend.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <tuple>
#include <vector>

namespace tonewell::profile {
namespace {

using Write = test::RecordedWrite;
using State = driver::ControlDescription::State;

// One card: writes to `failing` fail with EIO, the controls in `absent` it lacks.
void script(test::RecordingBackend& card, const std::set<int32_t>& failing,
            const std::set<int32_t>& absent, const driver::DriverStatus& status = {}) {
    card.set_cards(1);
    for (const int32_t id : failing)
        card.fail_writes_to(id, -EIO);
    for (const int32_t id : absent)
        card.describe_as(id, State::Absent);
    card.set_status(status);
}

class ApplyProfile : public ::testing::Test {
  protected:
    void SetUp() override { fake->set_cards(1); }
    void TearDown() override { EXPECT_EQ(fake->other_card_calls(), 0) << "not card 0"; }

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

    test::ScopedRecordingBackend fake;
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
    EXPECT_EQ(fake->writes(), expected);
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
        fake->clear_calls();
        apply_profile_to_mixer(r);
        ASSERT_EQ(fake->writes().size(), 25u);
        EXPECT_EQ(fake->writes().back(), (Write{13, 0, c.written}))
            << int(c.source) << " " << int(c.line);
    }
}

TEST_F(ApplyProfile, RunsToTheEndAndCountsWritesThatStillFailed) {
    script(*fake, {14, 5}, {});
    EXPECT_EQ(apply_profile_to_mixer(blank_record()).failed, 3);
    EXPECT_EQ(fake->writes().size(), 22u + 3 * 4) << "three writes tried four times each";
    EXPECT_EQ(std::get<0>(fake->writes().back()), 13);
}

// A control the card lacks is not written at all (no attempt, no retry, no pause) and is
// no failure; a control the card has whose write answers kAbsent all the same (an input
// the card cannot choose) is tried as any failing write, and counts as failed.
TEST_F(ApplyProfile, ControlsTheCardLacksAreNotWrittenAndAreNoFailures) {
    const std::set<int32_t> absent = {1, 2, 6, 10, 11, 13};
    script(*fake, {}, absent);
    ApplyResult result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.absent_ids, (std::vector<int32_t>{1, 2, 6, 10, 11, 13}));
    EXPECT_EQ(fake->writes().size(), 14u) << "the 11 writes to lacking controls were made";
    for (const Write& w : fake->writes())
        EXPECT_EQ(absent.count(std::get<0>(w)), 0u) << std::get<0>(w);

    fake->clear_calls();
    fake->describe_as(6, State::Present);
    fake->fail_writes_to(6, driver::kAbsent);
    result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 2) << "id 6, both channels: the card has it";
    EXPECT_EQ(result.absent_ids, (std::vector<int32_t>{1, 2, 10, 11, 13}));
    EXPECT_EQ(fake->writes().size(), 14u + 2 * 4);
    EXPECT_EQ(result.device_problem, "");
}

// With no card nothing is known to be lacking: every write fails its four attempts, and
// the result says why the device was not there.
TEST_F(ApplyProfile, WithNoCardEveryWriteFailsAndTheResultSaysWhy) {
    script(*fake, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}, {},
           {driver::DriverState::NotReady, "ALSA device 'hw:0': no such device"});
    const ApplyResult result = apply_profile_to_mixer(blank_record());
    EXPECT_EQ(result.failed, 25);
    EXPECT_TRUE(result.absent_ids.empty());
    EXPECT_EQ(fake->writes().size(), 100u);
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
    EXPECT_EQ(fake->writes().size(), 25u);
    EXPECT_EQ(fake->card_queries(), 0);
    EXPECT_EQ(fake->reads(), 0);

    script(*fake, {1}, {}, {driver::DriverState::NotReady, "no card"});
    EXPECT_EQ(apply_file(blank_record()).first, kApplyWritesFailed);
    EXPECT_EQ(fake->card_queries(), 0);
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
        test::ScopedRecordingBackend card; // in the fixture's place for this case
        script(*card, c.failing, c.absent, c.status);
        const auto [status, err] = apply_file(blank_record());
        EXPECT_EQ(status, c.exit);
        EXPECT_EQ(err, c.said.empty() ? "" : line(c.said));
        EXPECT_EQ(card->writes().size(), c.writes);
        EXPECT_EQ(card->other_card_calls(), 0) << "not card 0";
    }
}

} // namespace
} // namespace tonewell::profile
