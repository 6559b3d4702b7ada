// The poller: started with exactly one card, its requests, its pause, and the real
// poller thread at its rhythm in both of its ways.

#include "tests/window/form_fixture.h"
#include "window/thread_update.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::refresh_from_mixer;
using tonewell::window::TForm1;
using tonewell::window::TThreadUpdate;
using Calls = std::vector<std::string>;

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

// The poller's passes say their lines to the lines it was given.
TEST_F(Requests, ThePassesSayTheirLinesToThePollersLines) {
    HeardLines lines;
    TThreadUpdate poller(*form, TThreadUpdate::Start::Manually, lines);
    driver->fail_reads(14, 0, -EIO);
    testing::internal::CaptureStderr();
    poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines.heard, std::vector<std::string>{
                               "ALSA device 'hw:0' does not answer (reads fail: Input/output "
                               "error); the panel keeps what it shows until it does"});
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
    // A form anew on one card, its poller started and two passes run.
    void open_on_one_card() {
        form.reset();
        initial_card(*driver);
        driver->set_cards(1);
        open_form();
        ASSERT_NE(form->poller(), nullptr);
        ASSERT_TRUE(spin_until([&] { return form->poller()->passes_run() >= 2; }));
    }
};

// The design's rhythm, held here apart from the code's constant so that a change of
// the constant shows.
constexpr auto kRhythm = std::chrono::milliseconds(120);

double ms_since(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

TEST_P(Poller, FollowsAnOutsideChangeAtItsRhythm) {
    ASSERT_NO_FATAL_FAILURE(open_on_one_card());
    TThreadUpdate& poller = *form->poller();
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
    ASSERT_NO_FATAL_FAILURE(open_on_one_card());
    TThreadUpdate& poller = *form->poller();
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

} // namespace
} // namespace tonewell::test
