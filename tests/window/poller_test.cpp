// Following the card: one refresh pass at a time, driven by the test, and the real
// poller thread at its rhythm.

#include "tests/window/form_fixture.h"
#include "window/thread_update.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::refresh_from_mixer;
using tonewell::window::TForm1;
using tonewell::window::TThreadUpdate;
using Calls = std::vector<std::string>;

// The sim card's initial playback values.
void initial_card(RecordingBackend& d) {
    const int values[][3] = {{14, 0, 52}, {15, 0, 1}, {2, 0, 1},  {2, 1, 1},  {4, 0, 1},
                             {4, 1, 1},   {1, 0, 48}, {1, 1, 48}, {3, 0, 40}, {3, 1, 40},
                             {6, 0, 6},   {6, 1, 6},  {7, 0, 0},  {7, 1, 0}};
    for (const auto& v : values)
        d.set_value(v[0], v[1], v[2]);
}

// The reads of one pass, in order.
const char* const kReadOrder[] = {"get 14 0", "get 15 0", "get 2 0", "get 2 1", "get 4 0",
                                  "get 4 1",  "get 1 0",  "get 1 1", "get 3 0", "get 3 1",
                                  "get 6 0",  "get 6 1",  "get 7 0", "get 7 1"};

Calls reads_only(const Calls& calls) {
    Calls out;
    for (const std::string& c : calls)
        if (c.starts_with("get "))
            out.push_back(c.substr(0, c.find(" ->")));
    return out;
}

class Passes : public FormTest {
  protected:
    void SetUp() override {
        keep_hidden();
        FormTest::SetUp();
    }
};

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

struct CardCount {
    int cards;
    bool poller;
};

class PollerStart : public Passes, public testing::WithParamInterface<CardCount> {};

TEST_P(PollerStart, RunsOnlyWithExactlyOneCard) {
    form.reset();
    driver->set_cards(GetParam().cards);
    open_form();
    EXPECT_EQ(form->poller() != nullptr, GetParam().poller);
}

INSTANTIATE_TEST_SUITE_P(Window, PollerStart,
                         testing::Values(CardCount{0, false}, CardCount{1, true},
                                         CardCount{2, false}),
                         [](const testing::TestParamInfo<CardCount>& info) {
                             return std::to_string(info.param.cards) + "Cards";
                         });

using Requests = Passes;

// However many requests come while the window is busy, one pass runs for them.
TEST_F(Requests, DoNotPileUpWhileThePassIsPending) {
    TThreadUpdate poller(*form, TThreadUpdate::Start::Manually);
    for (int i = 0; i < 5; ++i)
        poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 1);
    EXPECT_EQ(driver->calls().size(), 14u);

    poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 2);
}

TEST_F(Requests, NoPassRunsBetweenPauseAndResume) {
    TThreadUpdate poller(*form, TThreadUpdate::Start::Manually);
    poller.pause();
    poller.request_pass();
    QCoreApplication::processEvents();
    poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 0);
    EXPECT_EQ(poller.passes_skipped(), 2);
    EXPECT_TRUE(driver->calls().empty());

    poller.resume();
    poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 1);
    EXPECT_EQ(reads_only(driver->calls()), Calls(std::begin(kReadOrder), std::end(kReadOrder)));
}

// Polls the window's events until `done` holds; a generous deadline, not a measurement.
bool spin_until(const std::function<bool()>& done, int deadline_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadline_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The real poller, in both of its ways: a timer on the window's thread (a card that
// reads at once), and its own sleeps to each deadline with the reads started ahead.
class Poller : public Passes, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Passes::SetUp();
        driver->read_ahead(GetParam());
    }
};

// The design's rhythm, held here apart from the code's constant so that a change of
// the constant shows.
constexpr auto kRhythm = std::chrono::milliseconds(120);

double ms_since(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

TEST_P(Poller, FollowsAnOutsideChangeAtItsRhythm) {
    form.reset();
    initial_card(*driver);
    driver->set_cards(1);
    open_form();
    ASSERT_NE(form->poller(), nullptr);
    TThreadUpdate& poller = *form->poller();
    ASSERT_TRUE(spin_until([&] { return poller.passes_run() >= 2; }));
    EXPECT_EQ(form->TrackBar1->value(), 52);

    // Each change is made just after the last one showed, so it shows at the next pass:
    // within about one period each, two allowed.
    constexpr int kChanges = 6;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= kChanges; ++i) {
        const int value = 30 + i;
        const int passes_before = poller.passes_run();
        driver->set_value(14, 0, value);
        ASSERT_TRUE(spin_until([&] { return form->TrackBar1->value() == value; }));
        EXPECT_LE(poller.passes_run() - passes_before, 2) << "change " << i;
    }
    EXPECT_LT(ms_since(clock), kChanges * 2.0 * kRhythm.count())
        << kChanges << " outside changes took " << ms_since(clock) << " ms to show";
    const Calls puts = driver->puts();
    EXPECT_EQ(std::count(puts.begin(), puts.end(), "put 14 0 31"), 1);

    // Every pass read the same fourteen elements in the same order.
    const Calls reads = reads_only(driver->calls());
    for (std::size_t i = 0; i < reads.size(); ++i)
        ASSERT_EQ(reads[i], kReadOrder[i % 14]) << "read " << i;
}

// Ten periods of the design's rhythm hold ten passes, give or take a few: a poller
// five times slower, or much faster, is seen.
TEST_P(Poller, KeepsTheRhythmOfTheDesign) {
    form.reset();
    driver->set_cards(1);
    open_form();
    ASSERT_NE(form->poller(), nullptr);
    TThreadUpdate& poller = *form->poller();
    ASSERT_TRUE(spin_until([&] { return poller.passes_run() >= 1; }));
    const int first = poller.passes_run();
    QElapsedTimer clock;
    clock.start();
    spin_until([&] { return ms_since(clock) >= 10.0 * kRhythm.count(); });
    const double periods = ms_since(clock) / static_cast<double>(kRhythm.count());
    const int passes = poller.passes_run() - first;
    EXPECT_GE(passes, periods * 0.6) << passes << " passes in " << periods << " periods";
    EXPECT_LE(passes, periods * 1.3 + 1) << passes << " passes in " << periods << " periods";
}

// Windows closed while their poller runs, also with a request in flight, end at once.
TEST_P(Poller, ClosingWithThePollerRunningEndsCleanly) {
    form.reset();
    driver->set_cards(1);
    for (int i = 0; i < 20; ++i) {
        auto f = std::make_unique<TForm1>();
        ASSERT_NE(f->poller(), nullptr);
        if (i % 2 == 0)
            spin_until([&] { return f->poller()->passes_run() >= 1; });
        f->poller()->request_pass();
        f.reset();
        QCoreApplication::processEvents();
    }
}

// Paused, the poller sleeps without a deadline, so nothing runs and nothing wakes; no
// pass runs while paused, also one whose reads were on their way; resumed, it goes on
// and the window shows what changed meanwhile.  Ended, it is joined.  Run under TSan.
TEST_P(Poller, SleepsThroughAPauseAndGoesOnAfterTheResume) {
    form.reset();
    initial_card(*driver);
    driver->set_cards(1);
    open_form();
    ASSERT_NE(form->poller(), nullptr);
    TThreadUpdate& poller = *form->poller();
    ASSERT_TRUE(spin_until([&] { return poller.passes_run() >= 2; }));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        poller.pause();
        const int run = poller.passes_run();
        ASSERT_TRUE(spin_until([&] { return poller.asleep_paused(); }));
        const int starts = driver->starts();
        driver->set_value(14, 0, 20 + round);
        QCoreApplication::processEvents();
        EXPECT_EQ(poller.passes_run(), run);
        EXPECT_EQ(driver->starts(), starts) << "reads started in a pause";
        EXPECT_NE(form->TrackBar1->value(), 20 + round);
        poller.resume();
        ASSERT_TRUE(spin_until([&] { return form->TrackBar1->value() == 20 + round; }));
        EXPECT_GT(poller.passes_run(), run);
        EXPECT_FALSE(poller.asleep_paused());
    }
    form.reset();
}

INSTANTIATE_TEST_SUITE_P(Window, Poller, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReadsAhead" : "TimerOnTheWindow";
                         });

// Reads started ahead are shown as they were read; should a handler write between the
// start and the pass, the pass reads again, and shows the card as it is after the write.
TEST_F(Requests, ReadsAheadAreReadAgainWhenAWriteCameBetween) {
    driver->read_ahead(true);
    initial_card(*driver);
    TThreadUpdate poller(*form, TThreadUpdate::Start::Manually);
    poller.request_pass();
    QCoreApplication::processEvents();
    ASSERT_EQ(form->TrackBar1->value(), 52);

    poller.request_pass();
    driver->set_value(14, 0, 30); // another program, after the reads
    ASSERT_TRUE(spin_until([&] { return poller.passes_run() == 2; }));
    EXPECT_EQ(form->TrackBar1->value(), 52) << "as read";

    poller.request_pass();
    driver->set_value(14, 0, 31);
    ASSERT_EQ(uniaud_mixer_put_value(0, 4, 0, 1), 0); // a handler's write between
    driver->clear_calls();
    ASSERT_TRUE(spin_until([&] { return poller.passes_run() == 3; }));
    EXPECT_EQ(form->TrackBar1->value(), 31) << "read again after the write";
    EXPECT_FALSE(form->CheckBox5->isChecked());
    EXPECT_EQ(reads_only(driver->calls()), Calls(std::begin(kReadOrder), std::end(kReadOrder)));
    EXPECT_EQ(driver->starts(), 3);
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
