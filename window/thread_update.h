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
#include "profile/panel.h"

#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::window {

class TForm1;

// Whether the card answers the passes' reads, as the passes have said it.
enum class Answering : uint8_t {
    Yes,    // the last pass's reads worked
    Unsaid, // they failed while the device was closing: the driver may say why next
    Said,   // they fail, and that was said (by the pass, or the driver's own line)
};

// What one refresh pass leaves for the next: the card's shape it last looked at, and
// whether its reads work.
struct PassMemory {
    uint64_t shape = 0;
    Answering answering = Answering::Yes;
};

// One refresh pass: the card's playback levels and switches into the window, in the
// fixed order.  A value that differs from what its widget shows is given to it: a
// slider that moves runs its handler, which writes the value back and pulls a locked
// partner along.  A widget already showing its value is left alone.  A read that fails
// changes nothing on the screen, a slider's or a switch's (a switch the card holds at 0
// or below shows off), and a control the card lacks is neither read nor touched.  That
// the card does not answer is said once, in a line, unless the driver says why itself;
// the passes follow again once reads work.  The reads are one batch, their answers
// handed back with it (driver::ReadBatch); which controls the card has is looked at when
// the card's shape differs from the one in memory, or always, with no memory.
void refresh_from_mixer(TForm1& form);
void refresh_from_mixer(TForm1& form, PassMemory& memory);
// The same on the reads `ahead` started (the poller's).
void refresh_from_mixer(TForm1& form, driver::ReadAhead& ahead, PassMemory& memory);

// The pass's reads, in its order, from the panel's table.
std::span<const driver::ValueRead> pass_reads();

// The driver's messages, a line each on stderr after the program's name.
void print_driver_messages(const std::vector<driver::DriverMessage>& messages);

// A thread whose body is Execute, named `name` (what top -H and /proc show; at most 15
// characters).  The subclass's destructor must call stop().
class TThread {
  public:
    explicit TThread(const char* name) : name_(name) {}
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void start();
    // Asks Execute to end, wakes it from its sleep and waits for it.
    void stop();

  protected:
    virtual void Execute() = 0;
    using Clock = std::chrono::steady_clock;
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // Wakes Execute from its sleep, to look at what changed.
    void wake();
    // The wake-ups so far: taken before Execute looks at what may have changed, then
    // given to sleep(), which returns at once when a wake-up came in between.
    uint32_t wakes() const;
    // Sleeps until `deadline`, or without end when there is none, unless woken; it may
    // also return early for no reason.
    void sleep(uint32_t seen, const Clock::time_point* deadline);

  private:
    const char* name_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> wakes_{0}; // the sleep's futex word, counting wake()s
};

class TThreadUpdate final : public TThread {
  public:
    enum class Start { Now, Manually };
    // Manually: no thread; request_pass is then called by hand (tests drive passes so).
    explicit TThreadUpdate(TForm1& form, Start start = Start::Now);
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
