#include "driver/alsa/deadline_call.h"

#include "base/futex.h"
#include "driver/alsa/call_watchdog.h"
#include "driver/one_shot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::futex_wait;
using base::futex_wait_until;
using base::futex_wake;

// Long enough to bridge the gap between two calls of a burst and to cover a plugin's
// cached read; short enough that a spin that fails costs next to nothing.
constexpr auto kWorkerSpin = std::chrono::microseconds(10);
constexpr auto kCallerSpin = std::chrono::microseconds(20);
// A job that comes this soon after the last one ended is part of a burst: the worker
// spins for the next one after it.
constexpr auto kBurstGap = std::chrono::microseconds(50);

// No pause instruction: under a hypervisor a run of them makes the host take the CPU
// away from a spin that would have ended in a microsecond (measured: reads 30% slower).
inline void relax() {
    asm volatile("" ::: "memory");
}

// Spins until ready() or the spin time is up; true when ready.
template <class Ready> bool spin(Ready ready, std::chrono::nanoseconds how_long) {
    const Clock::time_point until = Clock::now() + how_long;
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        if (i % 64 == 0 && Clock::now() >= until)
            return false;
        relax();
    }
}

// A lock whose wait ends at a deadline (std::timed_mutex's does too, but TSan does not
// see its lock on this libc).  0 free, 1 taken, 2 taken with a waiter.
bool lock_until(std::atomic<uint32_t>& turn, Clock::time_point deadline) {
    uint32_t c = 0;
    if (turn.compare_exchange_strong(c, 1, std::memory_order_acquire))
        return true;
    if (c != 2)
        c = turn.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        if (Clock::now() >= deadline)
            return false;
        futex_wait_until(turn, 2, deadline);
        c = turn.exchange(2, std::memory_order_acquire);
    }
    return true;
}

void unlock(std::atomic<uint32_t>& turn) {
    if (turn.exchange(0, std::memory_order_release) == 2)
        futex_wake(turn);
}

struct Turn {
    std::atomic<uint32_t>& turn;
    ~Turn() { unlock(turn); }
};

} // namespace

// What the caller and one worker share.  Both futex words count jobs: `request` is the
// number of the latest job handed over (and one more once the worker is told to end),
// `done` the number of the latest one finished.
// What the caller writes and what the worker writes sit on cache lines of their own, so
// that one side's spinning does not pull a line away from the other's writes.
struct DeadlineCall::Worker {
    // Written by the caller.
    alignas(64) std::atomic<uint32_t> request{0};
    std::atomic<bool> caller_sleeps{false};
    std::atomic<bool> quit{false};
    uint32_t sent = 0;              // the caller's count
    DeadlineJob job;                // the caller's, run by the worker between `request` and `done`
    std::function<void()> done_run; // a started job's, run by the worker after `done`
    // Written by the worker; the values also by the caller before `request`, and their
    // first few share the line of `done` (a read's answer travels with it).
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<bool> worker_sleeps{false};
    std::atomic<uint32_t> ended{0};
    // Who ends it: kKept while its caller will join it, kAbandoned once counted stuck,
    // kEnded once it ended (the worker's exchange, so that it is counted off just once).
    std::atomic<uint32_t> fate{kKept};
    int result = 0; // the worker fills it before `done`
    std::array<int64_t, kCallValues> values{};
    alignas(64) StuckCount stuck;

    static constexpr uint32_t kKept = 0, kAbandoned = 1, kEnded = 2;

    // On the caller, giving the worker up: counts it stuck unless it ended already (then
    // false, and the thread is as good as ended: join it).
    bool abandon() {
        stuck->fetch_add(1);
        uint32_t kept = kKept;
        if (fate.compare_exchange_strong(kept, kAbandoned))
            return true;
        stuck->fetch_sub(1);
        return false;
    }

    // On the caller: tells the worker to end.  The word it sleeps on changes too, so a
    // worker between its look at `quit` and its sleep does not sleep through the news.
    void tell_quit() {
        quit.store(true);
        request.fetch_add(1);
        futex_wake(request);
    }

    // On the worker: true for a new job, false for quit.  `burst`: the last job was part
    // of a burst, so a spin for the next one is likely to catch it; it says afterwards
    // whether this one was.
    bool wait_for_job(uint32_t seen, bool& burst, Clock::time_point last_ended) {
        const auto ready = [&] {
            return quit.load(std::memory_order_acquire) ||
                   request.load(std::memory_order_acquire) != seen;
        };
        if (!burst || !spin(ready, kWorkerSpin)) {
            for (;;) {
                worker_sleeps.store(true);
                if (quit.load() || request.load() != seen)
                    break;
                futex_wait(request, seen);
            }
            worker_sleeps.store(false, std::memory_order_relaxed);
            burst = Clock::now() - last_ended < kBurstGap;
        }
        return !quit.load(std::memory_order_acquire);
    }

    static void run(std::shared_ptr<Worker> w) {
        // Its own name, not that of the thread that started it (the poller's, say).
        ::pthread_setname_np(::pthread_self(), "DeadlineCall");
        std::unique_ptr<WorkerOwned> owned;
        uint32_t seen = 0;
        bool burst = true; // a fresh worker's first job (an open) is followed by another
        Clock::time_point last_ended{};
        while (w->wait_for_job(seen, burst, last_ended)) {
            seen = w->request.load(std::memory_order_acquire);
            std::function<void()> told = std::move(w->done_run);
            int result = -EINVAL;
            if (w->job) {
                try {
                    result = w->job(owned, CallValues(w->values));
                } catch (...) {
                    result = -ENOMEM;
                }
            }
            w->result = result;
            w->done.store(seen);
            if (w->caller_sleeps.load())
                futex_wake(w->done);
            if (told && w->fate.load() != kAbandoned)
                told();
            last_ended = Clock::now();
        }
        owned.reset();
        if (w->fate.exchange(kEnded) == kAbandoned)
            w->stuck->fetch_sub(1);
        w->ended.store(1);
        futex_wake(w->ended);
    }

    // On the caller: true when job `seq` finished before the deadline.  It spins first
    // only when `spin_first` (the worker was awake to take the job at once).
    bool wait_done(uint32_t seq, Clock::time_point deadline, bool spin_first) {
        const auto ready = [&] { return done.load(std::memory_order_acquire) == seq; };
        if (spin_first && spin(ready, kCallerSpin))
            return true;
        bool finished = false;
        for (;;) {
            caller_sleeps.store(true);
            const uint32_t seen = done.load();
            if (seen == seq) {
                finished = true;
                break;
            }
            if (Clock::now() >= deadline)
                break;
            futex_wait_until(done, seen, deadline);
        }
        caller_sleeps.store(false, std::memory_order_relaxed);
        return finished;
    }
};

StuckCount stuck_count_for(const std::string& device) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<std::atomic<int>>> counts;
    std::lock_guard lock(mutex);
    for (auto at = counts.begin(); at != counts.end();)
        at = at->second.expired() ? counts.erase(at) : std::next(at);
    std::weak_ptr<std::atomic<int>>& slot = counts[device];
    StuckCount count = slot.lock();
    if (!count) {
        count = std::make_shared<std::atomic<int>>(0);
        slot = count;
    }
    return count;
}

DeadlineCall::DeadlineCall(std::chrono::nanoseconds deadline, int max_abandoned, StuckCount stuck,
                           std::string hang_words)
    : deadline_(deadline), max_abandoned_(max_abandoned), hang_words_(std::move(hang_words)),
      stuck_(stuck ? std::move(stuck) : std::make_shared<std::atomic<int>>(0)) {}

DeadlineCall::~DeadlineCall() {
    if (inline_owned_) {
        const alsa::WatchedCall watched(Clock::now() + deadline_, hang_words_);
        inline_owned_.reset();
    }
    if (!worker_)
        return;
    Worker& w = *worker_;
    w.tell_quit();
    const Clock::time_point deadline = Clock::now() + deadline_;
    while (w.ended.load() == 0 && Clock::now() < deadline)
        futex_wait_until(w.ended, 0, deadline);
    if (w.ended.load() == 0 && w.abandon())
        thread_.detach(); // still destroying what it owns: it ends by itself, counted stuck
    else
        thread_.join();
}

int DeadlineCall::stuck() const {
    return stuck_->load();
}

int DeadlineCall::ensure_worker() {
    if (worker_)
        return 0;
    if (stuck_->load() >= max_abandoned_)
        return -EBUSY;
    auto w = std::make_shared<Worker>();
    w->stuck = stuck_;
    try {
        thread_ = std::thread(&Worker::run, w);
    } catch (const std::system_error&) {
        return -EAGAIN;
    }
    worker_ = std::move(w);
    return 0;
}

uint32_t DeadlineCall::hand_over(DeadlineJob job, std::function<void()> done) {
    Worker& w = *worker_;
    w.job = std::move(job);
    w.done_run = std::move(done);
    const uint32_t seq = ++w.sent;
    w.request.store(seq);
    if (w.worker_sleeps.load())
        futex_wake(w.request);
    return seq;
}

// Counted before the worker can end and count itself off (it ends only once told to
// quit, here).
void DeadlineCall::abandon() {
    Worker& w = *worker_;
    w.abandon();
    w.tell_quit();
    thread_.detach();
    worker_.reset();
}

bool DeadlineCall::settle_started(Clock::time_point limit) {
    if (!started_ || started_settled_)
        return true;
    if (worker_ && worker_->wait_done(started_seq_, std::min(limit, started_deadline_), false)) {
        started_result_ = worker_->result;
    } else if (Clock::now() < started_deadline_) {
        return false;
    } else {
        if (worker_)
            abandon();
        started_result_ = -ETIMEDOUT;
    }
    started_settled_ = true;
    return true;
}

std::optional<int> DeadlineCall::call_inline(const DeadlineJob& job, std::span<int64_t> values,
                                             Clock::time_point deadline) {
    if (worker_ || !calls_inline())
        return std::nullopt;
    const alsa::WatchedCall watched(deadline, hang_words_);
    if (!watched.watched())
        return std::nullopt;
    std::copy(values.begin(), values.end(), inline_values_.begin());
    int result = -EINVAL;
    if (job) {
        try {
            result = job(inline_owned_, CallValues(inline_values_));
        } catch (...) {
            result = -ENOMEM;
        }
    }
    std::copy_n(inline_values_.begin(), values.size(), values.begin());
    return result;
}

int DeadlineCall::call(DeadlineJob job, std::span<int64_t> values) {
    return call(std::move(job), values, deadline_);
}

int DeadlineCall::call(DeadlineJob job, std::span<int64_t> values,
                       std::chrono::nanoseconds within) {
    if (values.size() > kCallValues)
        return -EINVAL;
    const Clock::time_point deadline = Clock::now() + within;
    if (const std::optional<int> result = call_inline(job, values, deadline))
        return *result;
    if (!lock_until(turn_, deadline))
        return -ETIMEDOUT;
    const Turn held{turn_};
    if (!settle_started(deadline))
        return -ETIMEDOUT;
    if (const int err = ensure_worker(); err < 0)
        return err;
    Worker& w = *worker_;
    std::copy(values.begin(), values.end(), w.values.begin());
    const bool awake = !w.worker_sleeps.load();
    const uint32_t seq = hand_over(std::move(job), nullptr);
    if (w.wait_done(seq, deadline, awake)) {
        std::copy_n(w.values.begin(), values.size(), values.begin());
        return w.result;
    }
    abandon();
    return -ETIMEDOUT;
}

int DeadlineCall::start(DeadlineJob job, std::function<void()> done) {
    return start(std::move(job), std::move(done), deadline_);
}

int DeadlineCall::start(DeadlineJob job, std::function<void()> done,
                        std::chrono::nanoseconds within) {
    const Clock::time_point deadline = Clock::now() + within;
    if (const std::optional<int> result = call_inline(job, {}, deadline)) {
        started_ = true;
        started_settled_ = true;
        started_result_ = *result;
        if (done)
            done();
        return 0;
    }
    if (!lock_until(turn_, deadline))
        return -ETIMEDOUT;
    const Turn held{turn_};
    // One started at a time: one not taken yet is waited for and dropped.
    if (!settle_started(deadline))
        return -ETIMEDOUT;
    started_ = false;
    if (const int err = ensure_worker(); err < 0)
        return err;
    started_seq_ = hand_over(std::move(job), std::move(done));
    started_ = true;
    started_settled_ = false;
    started_deadline_ = deadline;
    return 0;
}

int DeadlineCall::finish() {
    if (!lock_until(turn_, Clock::now() + deadline_))
        return -ETIMEDOUT;
    const Turn held{turn_};
    if (!started_)
        return -ECHILD;
    settle_started(started_deadline_);
    started_ = false;
    return started_result_;
}

} // namespace tonewell::driver
