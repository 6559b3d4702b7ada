#include "window/thread_update.h"

#include "base/futex.h"
#include "base/text.h"
#include "driver/uniaud.h"
#include "mixer/control_map.h"
#include "window/card_menu.h"
#include "window/panel_widgets.h"
#include "window/unit_mix.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tonewell::window {

using namespace tonewell::mixer;

void print_driver_messages(const std::vector<driver::DriverMessage>& messages) {
    for (const driver::DriverMessage& m : messages)
        std::fprintf(stderr, "tonewell: %s\n", base::printable(m.text).c_str());
}

namespace {

// The pass's reads, in their order, from the panel's table.
constexpr std::array<driver::ValueRead, profile::kPassReads> kPassBatch = [] {
    std::array<driver::ValueRead, profile::kPassReads> batch{};
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const profile::PanelControl& c = profile::kPanelControls[profile::kPassRows[i]];
        batch[i] = {c.id, c.channel};
    }
    return batch;
}();
static_assert(std::ranges::all_of(profile::kPassRows,
                                  [](std::size_t row) {
                                      return profile::kPanelControls[row].holds !=
                                             profile::Holds::Source;
                                  }),
              "a pass shows levels on sliders and switches on boxes");

// A pass's reads failed: said once, unless the driver says why in a line of its own.  A
// device that closed in the pass (gone, or hung) is said by the driver at its next open
// that fails; one that opens again at once and still fails is said by the next pass.
void note_failed_reads(TForm1& f, const driver::BatchStatus& status,
                       const std::vector<driver::DriverMessage>& messages, int error,
                       PassMemory& memory) {
    const bool driver_said = std::ranges::any_of(messages, [](const driver::DriverMessage& m) {
        return m.about == driver::DriverMessage::About::Device;
    });
    if (driver_said || memory.answering == Answering::Said) {
        memory.answering = Answering::Said;
        return;
    }
    if (status.driver.state != driver::DriverState::Ready && memory.answering == Answering::Yes) {
        memory.answering = Answering::Unsaid;
        return;
    }
    memory.answering = Answering::Said;
    const QString card = f.card_chooser ? f.card_chooser->card_text() : TForm1::tr("the card");
    std::fprintf(stderr, "tonewell: %s\n",
                 TForm1::tr("%1 does not answer (reads fail: %2); the panel keeps what it shows "
                            "until it does")
                     .arg(card, QString::fromLocal8Bit(std::strerror(-error)))
                     .toLocal8Bit()
                     .constData());
}

// Qt's own test: a slider whose value and thumb are both at `value` already does
// nothing when set to it, so only one that is not is set.
void show_level(QSlider* slider, int32_t value) {
    if (slider->value() != value || slider->sliderPosition() != value)
        slider->setValue(value);
}

void show_switch(QAbstractButton* box, bool on) {
    if (box->isChecked() != on)
        box->setChecked(on);
}

void show_pass(TForm1& f, const driver::ReadBatch& batch, PassMemory& memory) {
    const std::vector<driver::DriverMessage> said = driver::take_driver_messages();
    print_driver_messages(said);
    // The card's controls are looked at again only when they may have changed.
    const uint64_t shape = batch.status().shape;
    if (shape == 0 || shape != memory.shape) {
        f.follow_card_shape();
        memory.shape = shape;
    }
    // Each read sets its row's slider or box.  A control the card lacks is not read;
    // should the card lose it between the look and the read, its read says so and the
    // control is left as well.  A read that fails leaves its control as it is, and so
    // does a level below 0.
    std::optional<int> failed; // the error of a read that failed
    for (std::size_t i = 0; i < profile::kPassRows.size(); ++i) {
        const std::size_t row = profile::kPassRows[i];
        const profile::PanelControl& c = profile::kPanelControls[row];
        if (f.card_lacks(c.id))
            continue;
        const driver::ReadAnswer read = batch.answer(i);
        if (read.failed) {
            failed = read.value;
        } else if (c.holds == profile::Holds::Level) {
            if (read.value >= 0)
                show_level(slider_of(f, kPanelWidgets[row]), read.value);
        } else if (read.value != driver::kAbsent) {
            show_switch(button_of(f, kPanelWidgets[row].widget), switch_on(read.value));
        }
    }
    if (failed)
        note_failed_reads(f, batch.status(), said, *failed, memory);
    else
        memory.answering = Answering::Yes;
}

} // namespace

std::span<const driver::ValueRead> pass_reads() {
    return kPassBatch;
}

void refresh_from_mixer(TForm1& f) {
    PassMemory fresh;
    refresh_from_mixer(f, fresh);
}

void refresh_from_mixer(TForm1& f, PassMemory& memory) {
    const driver::ReadBatch batch(kPassBatch);
    show_pass(f, batch, memory);
}

void refresh_from_mixer(TForm1& f, driver::ReadAhead& ahead, PassMemory& memory) {
    const driver::ReadBatch batch(ahead);
    show_pass(f, batch, memory);
}

TThread::~TThread() {
    stop();
}

void TThread::start() {
    stopping_.store(false);
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), name_);
        Execute();
    });
}

void TThread::stop() {
    stopping_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable())
        thread_.join();
}

void TThread::wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    base::futex_wake(wakes_);
}

uint32_t TThread::wakes() const {
    return wakes_.load(std::memory_order_acquire);
}

void TThread::sleep(uint32_t seen, const Clock::time_point* deadline) {
    if (deadline)
        base::futex_wait_until(wakes_, seen, *deadline);
    else
        base::futex_wait(wakes_, seen);
}

// The window's event loop watches only what this poller's way uses: every descriptor it
// polls costs each of its wake-ups.  Passes asked for by hand come through the reads'
// eventfd.
TThreadUpdate::TThreadUpdate(TForm1& form, Start start)
    : TThread("TThreadUpdate"), form_(form), ahead_(kPassBatch),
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

timespec to_timespec(std::chrono::nanoseconds d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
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
        spec.it_value = to_timespec(first->time_since_epoch());
        spec.it_interval = to_timespec(kRhythm);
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
        refresh_from_mixer(form_, ahead_, memory_);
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
        refresh_from_mixer(form_, memory_);
        ++passes_run_;
    }
}

} // namespace tonewell::window
