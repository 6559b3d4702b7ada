#pragma once

// Following the card.
//
// Who owns what.  The window's thread owns the form, every widget and the pass: a
// refresh pass runs on it, between events, so it never overlaps a handler, and the
// pause is its flag.  The poller thread (TThreadUpdate's Execute) keeps the rhythm, the
// 120 ms grid of absolute deadlines, and owns nothing of the window's.  Where a pass's
// first work is done decides whom the rhythm wakes:
// - on a card that reads at once (the simulated card), the window's thread itself: the
//   poller sets a kernel timer (a timerfd) to the grid and the timer's descriptor is in
//   the window's event loop, so a pass costs that one wake-up, and the poller sleeps
//   until it is asked to pause, resume or end;
// - through ALSA, the poller: it sleeps to each deadline and hands the pass's reads to
//   the device's deadline worker (driver::ReadAhead), unless the last pass has not run
//   yet, and the worker tells the window's thread when they are in (an eventfd in its
//   event loop).  Should a handler have written in between, the reads are made again
//   when the pass runs, so a pass shows what the card holds after every write the
//   window made.  Reads that have not come in by the next deadline (a device that
//   hangs) are asked for then: the window's thread waits for them at most the driver's
//   deadline, counted from their start.
// The threads share only those descriptors and a few atomics: the poller and the worker
// call nothing of Qt's and hand no object across.
//
// A pause stops the timer or the requests and keeps the poller asleep without a
// deadline until the resume, so a paused window costs nothing; the resume goes on at
// the next deadline of the grid.

#include "driver/uniaud.h"
#include "window/lines.h"
#include "window/refresh_pass.h"
#include "window/tthread.h"

#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tonewell::window {

class TForm1;

class TThreadUpdate final : public TThread {
  public:
    enum class Start { Now, Manually };
    // Manually: no thread; request_pass is then called by hand (tests drive passes so).
    // The passes say their lines to `lines`.
    explicit TThreadUpdate(TForm1& form, Start start = Start::Now, Lines& lines = stderr_lines());
    ~TThreadUpdate() override;

    // Window's thread only.
    void pause();
    void resume();
    bool paused() const { return paused_; }

    // Any thread: starts a pass's reads and has the window's thread run the pass, unless
    // one is still waiting to be run; then it only has the window's thread take it now.
    void request_pass();

    // Passes run and passes skipped for a pause, so far.
    int passes_run() const { return passes_run_.load(); }
    int passes_skipped() const { return passes_skipped_.load(); }
    // Whether the poller sleeps without a deadline for a pause (its rhythm stopped), for
    // tests that wait for it.
    bool asleep_paused() const { return asleep_paused_.load(); }

  protected:
    void Execute() override;

  private:
    void keep_timer();     // Execute, for a card that reads at once
    void keep_deadlines(); // Execute, through ALSA
    void set_timer(const Clock::time_point* first);
    void run_pass(); // on the window's thread, when reads are in
    void run_tick(); // on the window's thread, at the timer

    TForm1& form_;
    Lines& lines_;
    driver::ReadAhead ahead_;
    int timer_ = -1; // the timerfd
    std::unique_ptr<QSocketNotifier> reads_in_;
    std::unique_ptr<QSocketNotifier> ticks_;
    std::atomic<bool> pending_{false}; // a pass asked for and not yet run
    std::atomic<bool> started_{false}; // its reads went to the device
    PassMemory memory_;
    bool paused_ = false;                    // the window's thread's
    std::atomic<bool> poller_paused_{false}; // the same, for the poller
    std::atomic<bool> asleep_paused_{false};
    std::atomic<int> passes_run_{0};
    std::atomic<int> passes_skipped_{0};
};

} // namespace tonewell::window
