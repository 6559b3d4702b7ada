// The mapped backend over an in-memory card: what reads and writes do to the element's
// raw values, a pass's batch of reads, a batch of writes, its messages and its threads.

#include "driver/mapping/mapped_backend.h"
#include "tests/support/fake_element_source.h"

#include <array>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace tonewell::test {
namespace {

// A refresh pass's reads, in its order.
constexpr driver::ValueRead kPassReads[] = {
    {kMasterVolume, kMono}, {kMasterSwitch, kMono},  {kFrontSwitch, kLeft}, {kFrontSwitch, kRight},
    {kHPhoneSwitch, kLeft}, {kHPhoneSwitch, kRight}, {kFrontVolume, kLeft}, {kFrontVolume, kRight},
    {kHPhoneVolume, kLeft}, {kHPhoneVolume, kRight}, {kBeepVolume, kLeft},  {kBeepVolume, kRight},
    {kBeepSwitch, kLeft},   {kBeepSwitch, kRight}};

// A pass's batch, its answers beside it.
struct PassBatch {
    std::array<driver::ReadAnswer, std::size(kPassReads)> answers{};
    bool answered = false;
    driver::BatchStatus status;
    explicit PassBatch(driver::Backend& b) {
        status = b.begin_reads(kPassReads, answers, answered);
    }
    driver::ReadAnswer of(int32_t id, int32_t channel = kMono) const {
        for (std::size_t i = 0; i < std::size(kPassReads); ++i)
            if (kPassReads[i] == driver::ValueRead{id, channel})
                return answers[i];
        return {-EINVAL, true};
    }
};

// What one write does to the element's raw values, and the channels it says it sets.
TEST_F(Mapping, WritesChangeOnlyWhatTheyMean) {
    struct Case {
        const char* what;
        Row row;
        int32_t id, channel, value;
        std::vector<int64_t> after;
        uint64_t changed; // 0: nothing written
    };
    const Case cases[] = {
        // 33% reads as 21 of 64; writing that back must not round it to 21504.
        {"write-back keeps a level between the window's steps",
         pulse_master(21627, 21627),
         kMasterVolume,
         0,
         21,
         {21627, 21627},
         0b11},
        {"a mono control moves every channel by the same amount",
         pulse_master(45875, 19661),
         kMasterVolume,
         0,
         40,
         {40960, 14746},
         0b11},
        {"the balance is kept within the range",
         integer("Master Playback Volume", {70, 30}, 0, 100),
         kMasterVolume,
         0,
         64,
         {100, 60},
         0b11},
        {"and at its bottom",
         integer("Master Playback Volume", {70, 30}, 0, 100),
         kMasterVolume,
         0,
         10,
         {16, 0},
         0b11},
        {"150% reads as the top and stays",
         pulse_master(98304, 98304),
         kMasterVolume,
         0,
         64,
         {98304, 98304},
         0},
        {"until the control moves",
         pulse_master(98304, 98304),
         kMasterVolume,
         0,
         32,
         {32768, 32768},
         0b11},
        {"a negative bottom",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         0,
         {-10239},
         0b1},
        {"a negative range's middle",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         32,
         {-4919},
         0b1},
        {"a negative range's write-back",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         56,
         {-1000},
         0b1},
        {"a stereo control sets its own channel",
         integer("Front Playback Volume", {10, 20}, 0, 31),
         kFrontVolume,
         1,
         64,
         {10, 31},
         0b10},
        {"a stereo control over a mono element uses channel 0",
         integer("Beep Playback Volume", {3}, 0, 7),
         kBeepVolume,
         1,
         12,
         {7},
         0b1},
        {"a channel beyond the element's is its last",
         integer("Capture Volume", {5}, 0, 31),
         kRecord1Volume,
         1,
         30,
         {30},
         0b1},
        {"a mono switch sets every channel",
         boolean("Master Playback Switch", {1, 0}),
         kMasterSwitch,
         0,
         0,
         {0, 0},
         0b11},
        {"unless it is the write-back",
         boolean("Master Playback Switch", {1, 0}),
         kMasterSwitch,
         0,
         1,
         {1, 0},
         0b11},
        {"a per-channel source sets every channel",
         enumerated("Capture Source", {"Mic", "CD", "Video", "Aux", "Line"}, {0, 0}),
         kInputSource,
         0,
         1,
         {4, 4},
         0b11},
        {"a level over a boost switch",
         boolean("Mic Boost (+20dB)", {0}),
         kMicBoost,
         0,
         2,
         {1},
         0b1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        card->writes.clear();
        ASSERT_EQ(put(c.id, c.value, c.channel), 0);
        ASSERT_EQ(card->writes.size(), c.changed ? 1u : 0u);
        if (c.changed) {
            EXPECT_EQ(card->writes[0], (Write{c.row.element.name, c.after, c.changed}));
        }
        EXPECT_EQ(card->values[0], c.after);
    }
}

TEST_F(Mapping, ReadsGiveTheWindowsUnits) {
    struct Case {
        const char* what;
        Row row;
        int32_t id, channel, expect;
    };
    const Case cases[] = {
        {"33%", pulse_master(21627, 0), kMasterVolume, 0, 21},
        {"a mono control reads channel 0", pulse_master(0, 65536), kMasterVolume, 0, 0},
        {"150%", pulse_master(98304, 98304), kMasterVolume, 0, 64},
        {"a negative range", integer("PCM Playback Volume", {-1000}, -10239, 400), kMasterVolume, 0,
         56},
        {"a negative range's bottom", integer("PCM Playback Volume", {-10239}, -10239, 400),
         kMasterVolume, 0, 0},
        {"channel 1 over a mono element", integer("Beep Playback Volume", {7}, 0, 7), kBeepVolume,
         1, 12},
        {"a switch", boolean("Capture Switch", {0, 1}), kRecord1Switch, 1, 1},
        {"the source on line", enumerated("Input Source", {"Mic", "Front Mic", "Line"}, {2}),
         kInputSource, 0, 1},
        {"the source on another item",
         enumerated("Input Source", {"Mic", "Front Mic", "Line"}, {1}), kInputSource, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        EXPECT_EQ(get(c.id, c.channel), c.expect);
        EXPECT_TRUE(card->writes.empty());
    }
}

// The default simulated card: every range is the window's, so values cross unscaled and
// the card itself refuses what lies outside; elsewhere the mapping refuses it.
TEST_F(Mapping, ValuesOutsideTheWindowsRange) {
    open({integer("Front Playback Volume", {48, 48}, 0, 64),
          integer("Capture Volume", {20, 20}, 0, 62)});
    card->writes.clear();
    EXPECT_EQ(put(kFrontVolume, 65, 0), -EINVAL);
    ASSERT_EQ(card->writes.size(), 1u) << "the card judges it";
    EXPECT_EQ(card->writes[0].changed, 0b01u);
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{48, 48}));
    EXPECT_EQ(put(kRecord1Volume, 32, 1), -EINVAL);
    EXPECT_EQ(put(kRecord1Volume, -1, 1), -EINVAL);
    EXPECT_EQ(card->writes.size(), 1u) << "a scaled element never sees it";
    EXPECT_EQ(put(kFrontVolume, 0, 2), -EINVAL);
    EXPECT_EQ(put(kMasterVolume + 1, 0, 1), -EINVAL);
    EXPECT_EQ(put(12, 0, 0), -EINVAL);
    EXPECT_EQ(backend->put_value(1, kFrontVolume, 0, 0), -EINVAL);
    EXPECT_EQ(get(kFrontVolume, 2), -EINVAL);
    EXPECT_EQ(card->writes.size(), 1u);
}

TEST_F(Mapping, ControlsTheCardLacksAreAbsent) {
    open({pulse_master(100, 100), enumerated("Input Source", {"Mic", "CD"}, {1})});
    for (int32_t id : {kFrontVolume, kFrontSwitch, kHPhoneVolume, kRecord2Volume}) {
        EXPECT_EQ(get(id, 0), kAbsent) << id;
        EXPECT_EQ(put(id, 1, 0), kAbsent) << id;
        EXPECT_EQ(backend->describe(id).state, ControlDescription::State::Absent);
    }
    EXPECT_EQ(put(kInputSource, 1), kAbsent) << "no line input on this card";
    EXPECT_EQ(put(kInputSource, 0), 0);
    EXPECT_EQ(card->of("Input Source"), (std::vector<int64_t>{0}));
    const ControlDescription m = backend->describe(kMasterVolume);
    EXPECT_EQ(m.state, ControlDescription::State::Present);
    EXPECT_EQ(m.element, "Master Playback Volume");
    EXPECT_EQ(m.numid, 1u);
    EXPECT_EQ(m.max, 65536);
    EXPECT_EQ(m.channels, 2);
}

// A control's description carries its element's dB scale, and a level's value reads in
// it ("-63.3 dB"), in percent of the range without one, and not at all for a switch.
TEST_F(Mapping, LevelsReadInTheElementsDbScale) {
    Row master = integer("PCM Playback Volume", {191, 191}, 0, 255);
    master.element.db = {{driver::DbPart{0, 0, driver::DbLaw::MinMax, -12700, 0, 0, false}}};
    Row pi = integer("Headphone Playback Volume", {-1000}, -10239, 400);
    pi.element.db = {{driver::DbPart{0, 0, driver::DbLaw::Scale, -10239, 0, 1, true}}};
    open({master, boolean("PCM Playback Switch", {1}),
          integer("Beep Playback Volume", {2, 2}, 0, 3), pi});
    const ControlDescription m = backend->describe(kMasterVolume);
    EXPECT_EQ(m.db, master.element.db);
    EXPECT_EQ(m.step, 1);
    EXPECT_EQ(driver::db_range_text(m), "-127.00..0.00 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 64), "0.0 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 32), "-63.3 dB") << "raw 128: -63.26 dB";
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 0), "-127.0 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 65), "") << "outside the window's range";
    const ControlDescription beep = backend->describe(kBeepVolume);
    EXPECT_TRUE(beep.db.empty());
    EXPECT_EQ(driver::db_range_text(beep), "");
    EXPECT_EQ(driver::level_text(kBeepVolume, beep, 8), "67%") << "window 8 of 12 is raw 2 of 3";
    const ControlDescription hphone = backend->describe(kHPhoneVolume);
    EXPECT_EQ(driver::level_text(kHPhoneVolume, hphone, 0), "mute");
    EXPECT_EQ(driver::db_range_text(hphone), "mute, -102.38..4.00 dB");
    EXPECT_EQ(driver::level_text(kMasterSwitch, backend->describe(kMasterSwitch), 1), "")
        << "a switch's mute is its check box's business";
    EXPECT_EQ(driver::level_text(kFrontVolume, backend->describe(kFrontVolume), 10), "")
        << "absent";

    // The value on the card now, through the three functions.
    auto before = driver::install_backend(std::move(backend));
    EXPECT_EQ(driver::current_level_text(kMasterVolume, 0), "-31.9 dB")
        << "raw 191 reads as 48 of 64";
    EXPECT_EQ(driver::current_level_text(kBeepVolume, 1), "67%");
    EXPECT_EQ(driver::current_level_text(kFrontVolume, 0), "");
    card->fail_reads = 1;
    EXPECT_EQ(driver::current_level_text(kMasterVolume, 0), "") << "a read that fails";
    backend = driver::install_backend(std::move(before));
}

// A failed read before a write does not stop it: it starts from the values last known,
// else from the new level on every channel.
TEST_F(Mapping, AWriteGoesThroughWhenItsReadFails) {
    open({integer("Front Playback Volume", {10, 20}, 0, 31)});
    ASSERT_EQ(get(kFrontVolume, 0), 21);
    card->fail_reads = 1;
    ASSERT_EQ(put(kFrontVolume, 64, 1), 0);
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{10, 31}));
    open({integer("Front Playback Volume", {10, 20}, 0, 31)});
    card->fail_reads = 1;
    ASSERT_EQ(put(kFrontVolume, 64, 1), 0);
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{31, 31}));
}

TEST_F(Mapping, NoCardMeansNoMappingAndTheSourcesState) {
    card->open_error = -ENODEV;
    card->state = SourceState::NotReady;
    card->cards = 0;
    open({pulse_master(1, 1)});
    EXPECT_EQ(get(kMasterVolume), -ENODEV);
    EXPECT_EQ(put(kMasterVolume, 3), -ENODEV);
    EXPECT_EQ(backend->describe(kMasterVolume).state, ControlDescription::State::Unknown);
    EXPECT_EQ(backend->status().state, DriverState::NotReady);
    EXPECT_EQ(backend->status().reason, "fake card: not there");
    EXPECT_EQ(backend->get_cards(), 0);
    card->state = SourceState::Unusable;
    EXPECT_EQ(backend->status().state, DriverState::Unusable);
    card->open_error = 0;
    card->state = SourceState::Open;
    card->cards = 2;
    EXPECT_EQ(backend->status().state, DriverState::Ready);
    EXPECT_EQ(backend->get_cards(), 2);
    EXPECT_EQ(get(kMasterVolume), 0);
}

// A new element list (the device came back as another card) gives a new mapping.
TEST_F(Mapping, TheMappingFollowsTheSourcesGeneration) {
    open({pulse_master(0, 0)});
    ASSERT_EQ(element_of(kFrontVolume), "none");
    card->set({integer("PCM Playback Volume", {0, 0}, 0, 255),
               integer("Front Playback Volume", {31, 31}, 0, 31)});
    EXPECT_EQ(element_of(kFrontVolume), "Front Playback Volume");
    EXPECT_EQ(element_of(kMasterVolume), "PCM Playback Volume");
    EXPECT_EQ(get(kFrontVolume, 1), 64);
    ASSERT_EQ(put(kMasterVolume, 64), 0);
    EXPECT_EQ(card->of("PCM Playback Volume"), (std::vector<int64_t>{255, 255}));
}

// A pass reads each element once and gets its answers with its batch; a write in
// between starts from them too, and what it wrote is what the pass's answers say (a
// locked pair pulled together reads as pulled).  Reads outside the batch read the card.
TEST_F(Mapping, APassReadsEachElementOnceAndGetsItsAnswersWithItsBatch) {
    open(default_rows());
    const PassBatch first(*backend);
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.status.driver.state, DriverState::Ready);
    EXPECT_NE(first.status.controls_mark, 0u);
    EXPECT_EQ(card->reads, 8) << "Master, its switch, Front, HPhone, Beep: levels and switches";
    EXPECT_EQ(first.of(kFrontVolume, kLeft), (driver::ReadAnswer{48}));
    EXPECT_EQ(first.of(kMasterVolume), (driver::ReadAnswer{52}));
    EXPECT_EQ(first.of(kMasterSwitch), (driver::ReadAnswer{1}));
    card->values[0] = {1, 2}; // Front changes behind the pass
    ASSERT_EQ(put(kFrontVolume, 30, kRight), 0);
    EXPECT_EQ(card->writes.back(), (Write{"Front Playback Volume", {48, 30}, 0b10}))
        << "the write started from the pass's values";
    EXPECT_EQ(first.of(kFrontVolume, kRight), (driver::ReadAnswer{30}));
    EXPECT_EQ(first.of(kFrontVolume, kLeft), (driver::ReadAnswer{48}));
    EXPECT_EQ(card->reads, 8) << "no read during the pass";
    EXPECT_EQ(get(kMicBoost, kLeft), 0) << "a control the pass did not read is read";
    EXPECT_EQ(card->reads, 9);
    backend->end_reads();
    EXPECT_EQ(get(kFrontVolume, kRight), 30);
    EXPECT_EQ(card->reads, 10);

    // The shape stays until the card's element list changes.
    EXPECT_EQ(PassBatch(*backend).status.controls_mark, first.status.controls_mark);
    backend->end_reads();
    card->set(default_rows());
    EXPECT_NE(PassBatch(*backend).status.controls_mark, first.status.controls_mark);
    backend->end_reads();
}

// A device that goes away during the pass's batch: what the batch read is not used, and
// every answer says the device is gone.
TEST_F(Mapping, APassWhoseDeviceWentAwayAnswersNothingFromItsBatch) {
    open(default_rows());
    card->gone_after_reads = 8; // the batch's last read
    const PassBatch pass(*backend);
    EXPECT_EQ(pass.of(kFrontVolume, kLeft), (driver::ReadAnswer{-ENODEV, true}));
    EXPECT_EQ(pass.of(kMasterVolume), (driver::ReadAnswer{-ENODEV, true}));
    EXPECT_EQ(put(kFrontVolume, 30, kRight), -ENODEV);
    backend->end_reads();
}

// A read that fails in the pass fails each of its controls' answers, and only the pass's.
TEST_F(Mapping, APassReadThatFailsIsThatControlsAnswer) {
    open(default_rows());
    card->fail_reads = 1;
    const PassBatch pass(*backend);
    EXPECT_EQ(pass.of(kMasterVolume), (driver::ReadAnswer{-EIO, true}));
    EXPECT_EQ(pass.of(kMasterSwitch), (driver::ReadAnswer{1}));
    backend->end_reads();
    EXPECT_EQ(get(kMasterVolume), 52);
}

// A write batch writes what the card has, in order; a control it lacks is not tried at
// all.  A device that does not open says so, with every attempt: no absence.
TEST_F(Mapping, AWriteBatchWritesOnlyWhatTheCardHas) {
    open({pulse_master(0, 0), boolean("Master Playback Switch", {1})});
    driver::ValueWrite writes[] = {{kFrontVolume, kLeft, 10},
                                   {kMasterVolume, kMono, 32},
                                   {kBeepSwitch, kRight, 1},
                                   {kMasterSwitch, kMono, 0}};
    const driver::BatchStatus batch =
        backend->put_values(writes, {4, std::chrono::milliseconds(0)});
    EXPECT_EQ(batch.driver.state, DriverState::Ready);
    for (int absent : {0, 2}) {
        EXPECT_EQ(writes[absent].result, kAbsent);
        EXPECT_EQ(writes[absent].attempts, 0) << "tried a control the card lacks";
    }
    for (int present : {1, 3}) {
        EXPECT_EQ(writes[present].result, 0);
        EXPECT_EQ(writes[present].attempts, 1);
    }
    EXPECT_EQ(card->of("Master Playback Volume"), (std::vector<int64_t>{32768, 32768}));
    EXPECT_EQ(card->of("Master Playback Switch"), (std::vector<int64_t>{0}));
    EXPECT_EQ(card->writes.size(), 2u);

    card->open_error = -ENOENT; // as a failing snd_ctl_open gives it
    card->state = SourceState::NotReady;
    const driver::BatchStatus gone = backend->put_values(writes, {4, std::chrono::milliseconds(0)});
    EXPECT_EQ(gone.driver.state, DriverState::NotReady);
    EXPECT_EQ(gone.driver.reason, "fake card: not there");
    for (const driver::ValueWrite& w : writes) {
        EXPECT_EQ(w.result, -ENOENT) << "a device that does not open is no absent control";
        EXPECT_EQ(w.attempts, 4);
    }
}

// The driver prints nothing itself, and hands out each message once.
TEST_F(Mapping, MessagesAreHandedOutOnceAndNeverPrinted) {
    testing::internal::CaptureStderr();
    open({pulse_master(0, 0)}, "nonsense\n");
    EXPECT_EQ(element_of(kMasterVolume), "Master Playback Volume");
    backend->status(); // the status carries none
    backend->status();
    const std::vector<driver::DriverMessage> first{backend->take_messages()};
    const std::vector<driver::DriverMessage> second{backend->take_messages()};
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].text.find(":1: no '='"), std::string::npos) << first[0].text;
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(backend->take_messages().empty());
}

// The window's thread and the poller call at once; the mutex keeps the card whole.
TEST_F(Mapping, TwoThreadsAtOnce) {
    open({integer("Master Playback Volume", {0, 0}, 0, 100),
          integer("Front Playback Volume", {0, 0}, 0, 64)});
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            if (i % 2)
                put(kMasterVolume, i % 65, 0);
            else
                put(kFrontVolume, i % 65, (i / 2) % 2);
    });
    for (int i = 0; i < 2000; ++i) {
        EXPECT_GE(get(kMasterVolume), 0);
        EXPECT_GE(backend->describe(kFrontVolume).channels, 2);
    }
    writer.join();
    EXPECT_EQ(card->writes.size(), 2000u);
}

} // namespace
} // namespace tonewell::test
