// The refresh pass, one at a time, driven by the test: what it reads, what it sets, what
// the sliders it moves write back, and what it says of reads that fail.

#include "tests/window/form_fixture.h"
#include "window/refresh_pass.h"

#include <QCoreApplication>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::refresh_from_mixer;
using tonewell::window::TForm1;
using Calls = std::vector<std::string>;

TEST_F(Passes, APassReadsInOrderAndMovedSlidersWriteBack) {
    initial_card(*driver);
    refresh_from_mixer(*form);
    EXPECT_EQ(
        driver->calls(),
        (Calls{"get 14 0 -> 52", "put 14 0 52",   "get 15 0 -> 1", "get 2 0 -> 1",  "get 2 1 -> 1",
               "get 4 0 -> 1",   "get 4 1 -> 1",  "get 1 0 -> 48", "put 1 0 48",    "get 1 1 -> 48",
               "put 1 1 48",     "get 3 0 -> 40", "put 3 0 40",    "get 3 1 -> 40", "put 3 1 40",
               "get 6 0 -> 6",   "put 6 0 6",     "get 6 1 -> 6",  "put 6 1 6",     "get 7 0 -> 0",
               "get 7 1 -> 0"}));
    EXPECT_EQ(form->TrackBar1->value(), 52);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox5->isChecked());
    EXPECT_FALSE(form->CheckBox9->isChecked());

    // Nothing changed on the card: the next pass only reads.
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(reads_only(driver->calls()), Calls(std::begin(kReadOrder), std::end(kReadOrder)));
    EXPECT_EQ(driver->puts(), Calls{});
}

// Another program set the locked Front pair apart; one pass brings it together.
TEST_F(Passes, ALockedPairIsBroughtTogetherAtTheNextPass) {
    initial_card(*driver);
    refresh_from_mixer(*form);
    input::click(form->CheckBoxBal1);
    driver->set_value(1, 0, 30);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(driver->puts(), (Calls{"put 1 0 30", "put 1 1 30"}));
    EXPECT_EQ(form->TrackBar3->value(), 30);
    EXPECT_EQ(form->TrackBar4->value(), 30);
    EXPECT_EQ(driver->value(1, 1), 30);
}

// The record controls, the mic boost and the radio buttons are not the pass's.
TEST_F(Passes, RecordInputAndBoostKeepTheirState) {
    input::click(form->RadioButtonLineIn);
    input::click(form->RadioButtonLine1);
    for (int id : {5, 8, 9, 10, 11, 13})
        for (int ch : {0, 1})
            driver->set_value(id, ch, 1);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(reads_only(driver->calls()), Calls(std::begin(kReadOrder), std::end(kReadOrder)));
    EXPECT_EQ(form->TrackBar2->value(), 0);
    EXPECT_EQ(form->TrackBar10->value(), 0);
    EXPECT_FALSE(form->CheckBox7->isChecked());
    EXPECT_TRUE(form->RadioButtonLineIn->isChecked());
}

// A failing read leaves its slider, so nothing is written back, and its switch as it
// is.  A level above the slider's range is clamped and the clamp written.
TEST_F(Passes, FailingReadsWriteNothingBack) {
    initial_card(*driver);
    refresh_from_mixer(*form);
    driver->fail_reads(14, 0, -5);
    driver->fail_reads(1, 1, -19);
    driver->fail_reads(15, 0, -5);
    driver->set_value(6, 0, 20);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(driver->puts(), (Calls{"put 6 0 12"}));
    EXPECT_EQ(form->TrackBar1->value(), 52);
    EXPECT_EQ(form->TrackBar4->value(), 48);
    EXPECT_TRUE(form->CheckBox1->isChecked()) << "a failed read is no value";
    EXPECT_EQ(form->TrackBar8->value(), 12);
}

// A switch shows what the card holds, 0 and below as off; a read that fails is no value
// and leaves the box as it was, ticked or not.
TEST_F(Passes, ASwitchShowsWhatTheCardHoldsAndKeepsItsStateWhenTheReadFails) {
    struct Row {
        const char* what;
        bool before;
        int32_t value;   // what the card holds
        int32_t failure; // the read's error; 0: the read works
        bool after;
    };
    const Row rows[] = {
        {"on", false, 1, 0, true},
        {"off", true, 0, 0, false},
        {"held below 0", true, -1, 0, false},
        {"held far below 0", true, -5, 0, false},
        {"a failed read, ticked", true, 0, -EIO, true},
        {"a failed read, not ticked", false, 1, -EIO, false},
        {"a device gone", true, 0, -ENODEV, true},
        {"a call that hung", true, 0, -ETIMEDOUT, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        initial_card(*driver);
        form->CheckBox1->setChecked(r.before);
        driver->set_value(15, 0, r.value);
        driver->fail_reads(15, 0, r.failure);
        refresh_from_mixer(*form);
        EXPECT_EQ(form->CheckBox1->isChecked(), r.after);
        driver->fail_reads(15, 0, 0);
    }
}

// Reads that fail are said once, however many passes they last, and the passes follow
// the card again once they work; a second time they fail is said again.
TEST_F(Passes, ReadsThatFailAreSaidOnceAndThePassesFollowOnceTheyWork) {
    initial_card(*driver);
    tonewell::window::PassMemory memory;
    refresh_from_mixer(*form, memory);
    ASSERT_TRUE(form->CheckBox4->isChecked());
    testing::internal::CaptureStderr();
    for (const auto& [id, ch] : {std::pair{15, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 1}, {14, 0}})
        driver->fail_reads(id, ch, -EIO);
    driver->set_value(2, 0, 0); // meanwhile the card's switch went off
    for (int pass = 0; pass < 5; ++pass)
        refresh_from_mixer(*form, memory);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tonewell: ALSA device 'hw:0' does not answer (reads fail: Input/output error); "
              "the panel keeps what it shows until it does\n");
    for (QAbstractButton* box : {static_cast<QAbstractButton*>(form->CheckBox1),
                                 static_cast<QAbstractButton*>(form->CheckBox4),
                                 static_cast<QAbstractButton*>(form->CheckBox3),
                                 static_cast<QAbstractButton*>(form->CheckBox6),
                                 static_cast<QAbstractButton*>(form->CheckBox5)})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(form->TrackBar1->value(), 52);

    testing::internal::CaptureStderr();
    for (const auto& [id, ch] : {std::pair{15, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 1}, {14, 0}})
        driver->fail_reads(id, ch, 0);
    refresh_from_mixer(*form, memory);
    EXPECT_FALSE(form->CheckBox4->isChecked()) << "followed again";
    EXPECT_TRUE(form->CheckBox3->isChecked());
    driver->fail_reads(15, 0, -EIO);
    refresh_from_mixer(*form, memory);
    refresh_from_mixer(*form, memory);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tonewell: ALSA device 'hw:0' does not answer (reads fail: Input/output error); "
              "the panel keeps what it shows until it does\n");
}

// What a pass says goes to the lines it is handed, and nowhere else.
TEST_F(Passes, SayTheirLinesToTheLinesTheyAreHanded) {
    initial_card(*driver);
    tonewell::window::PassMemory memory;
    HeardLines lines;
    refresh_from_mixer(*form, memory, lines);
    driver->fail_reads(14, 0, -EIO);
    testing::internal::CaptureStderr();
    refresh_from_mixer(*form, memory, lines);
    refresh_from_mixer(*form, memory, lines);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines.heard, std::vector<std::string>{
                               "ALSA device 'hw:0' does not answer (reads fail: Input/output "
                               "error); the panel keeps what it shows until it does"});
}

// A pass gives a widget its value only where it shows another: a card that did not
// change costs no widget a set, while a slider that moved still writes its value back,
// and a thumb held off its slider's value is put back on it as Qt's setValue does,
// its handler running.
TEST_F(Passes, OnlyWhatDiffersIsSetAndAMovedSliderStillWritesBack) {
    initial_card(*driver);
    refresh_from_mixer(*form);
    driver->set_value(3, 1, 20);
    form->TrackBar5->setTracking(false);
    form->TrackBar5->setSliderPosition(30);
    ASSERT_EQ(form->TrackBar5->value(), 40);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(driver->puts(), (Calls{"put 3 0 40", "put 3 1 20"}));
    EXPECT_EQ(form->TrackBar5->sliderPosition(), 40);
    EXPECT_EQ(form->TrackBar6->value(), 20);

    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(driver->puts(), Calls{});
}

} // namespace
} // namespace tonewell::test
