#include "window/thread_update.h"

#include "base/clock.h"
#include "driver/uniaud.h"
#include "profile/panel.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tonewell::window {

// The window's event loop watches only what this poller's way uses: every descriptor it
// polls costs each of its wake-ups.  Passes asked for by hand come through the reads'
// eventfd.
TThreadUpdate::TThreadUpdate(TForm1& form, Start start, Lines& lines)
    : TThread("TThreadUpdate"), form_(form), lines_(lines), ahead_(pass_reads()),
      timer_(ahead_.reads_ahead() ? -1
                                  : ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (ahead_.fd() >= 0 && (timer_ < 0 || start == Start::Manually)) {
        reads_in_ = std::make_unique<QSocketNotifier>(ahead_.fd(), QSocketNotifier::Read);
        QObject::connect(reads_in_.get(), &QSocketNotifier::activated, [this] { run_pass(); });
    }
    if (timer_ >= 0) {
        ticks_ = std::make_unique<QSocketNotifier>(timer_, QSocketNotifier::Read);
        QObject::connect(ticks_.get(), &QSocketNotifier::activated, [this] { run_tick(); });
    }
    if (start == Start::Now)
        this->start();
}

TThreadUpdate::~TThreadUpdate() {
    stop();
    ticks_.reset();
    reads_in_.reset();
    if (timer_ >= 0)
        ::close(timer_);
}

void TThreadUpdate::pause() {
    paused_ = true;
    poller_paused_.store(true, std::memory_order_release);
    wake();
}

void TThreadUpdate::resume() {
    paused_ = false;
    poller_paused_.store(false, std::memory_order_release);
    wake();
}

namespace {

constexpr auto kRhythm =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(profile::kPanelRhythm);

// The grid's first deadline after `now`, the grid being `next` and every period from it.
std::chrono::steady_clock::time_point next_after(std::chrono::steady_clock::time_point next,
                                                 std::chrono::steady_clock::time_point now) {
    if (next <= now)
        next += ((now - next) / kRhythm + 1) * kRhythm;
    return next;
}

} // namespace

// The first pass at once; then one at every deadline of the grid, each an absolute
// time, so the rhythm does not drift with the time a pass takes.
void TThreadUpdate::Execute() {
    if (timer_ >= 0)
        keep_timer();
    else
        keep_deadlines();
}

// Armed from `first` on at the rhythm, or stopped (nullptr).
void TThreadUpdate::set_timer(const Clock::time_point* first) {
    itimerspec spec{};
    if (first) {
        spec.it_value = base::to_timespec(first->time_since_epoch());
        spec.it_interval = base::to_timespec(kRhythm);
    }
    ::timerfd_settime(timer_, first ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

void TThreadUpdate::keep_timer() {
    Clock::time_point next = Clock::now();
    bool armed = false;
    bool first = true;
    for (;;) {
        const uint32_t seen = wakes(); // before looking, so that no wake-up is lost
        if (stopping())
            break;
        const bool paused = poller_paused_.load(std::memory_order_acquire);
        if (paused == armed) {
            if (!paused && !first)
                next = next_after(next, Clock::now()); // a deadline of the pause is skipped
            set_timer(paused ? nullptr : &next);
            armed = !paused;
            first = first && paused;
        }
        asleep_paused_.store(paused);
        sleep(seen, nullptr);
    }
    set_timer(nullptr);
}

void TThreadUpdate::keep_deadlines() {
    Clock::time_point next = Clock::now();
    for (;;) {
        const uint32_t seen = wakes();
        if (stopping())
            return;
        if (poller_paused_.load(std::memory_order_acquire)) {
            asleep_paused_.store(true);
            sleep(seen, nullptr);
            asleep_paused_.store(false);
            next = next_after(next, Clock::now());
            continue;
        }
        if (const Clock::time_point now = Clock::now(); now >= next) {
            request_pass();
            next = next_after(next, now);
        }
        sleep(seen, &next);
    }
}

void TThreadUpdate::request_pass() {
    if (ahead_.fd() < 0)
        return;
    if (pending_.exchange(true, std::memory_order_acq_rel)) {
        // The last pass is still to run: its reads are late (a device that hangs), and
        // the window's thread takes them now, waiting at most their deadline.
        if (started_.load(std::memory_order_acquire))
            ahead_.tell();
        return;
    }
    const bool started = ahead_.start();
    started_.store(started, std::memory_order_release);
    if (!started)
        ahead_.tell(); // nothing on its way: the window's thread reads
}

void TThreadUpdate::run_pass() {
    ahead_.clear();
    if (!pending_.load(std::memory_order_acquire))
        return; // late word of reads taken already
    if (paused_) {
        ++passes_skipped_; // its reads, if any, are dropped by the next start
    } else {
        refresh_from_mixer(form_, ahead_, memory_, lines_);
        ++passes_run_;
    }
    pending_.store(false, std::memory_order_release);
}

// Deadlines that passed while the window was busy make one pass.
void TThreadUpdate::run_tick() {
    uint64_t deadlines = 0;
    if (::read(timer_, &deadlines, sizeof deadlines) != sizeof deadlines)
        return;
    if (paused_) {
        ++passes_skipped_;
    } else {
        refresh_from_mixer(form_, memory_, lines_);
        ++passes_run_;
    }
}

} // namespace tonewell::window
