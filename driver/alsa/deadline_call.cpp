#include "driver/alsa/deadline_call.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to bridge the gap between two calls of one refresh pass and to cover a
// plugin's cached read; short enough that an idle poller costs next to nothing.
constexpr auto kWorkerSpin = std::chrono::microseconds(10);
constexpr auto kCallerSpin = std::chrono::microseconds(20);

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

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

timespec to_timespec(std::chrono::nanoseconds d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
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
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        const timespec t = to_timespec(left);
        futex_wait(turn, 2, &t);
        c = turn.exchange(2, std::memory_order_acquire);
    }
    return true;
}

void unlock(std::atomic<uint32_t>& turn) {
    if (turn.exchange(0, std::memory_order_release) == 2)
        futex_wake(turn);
}

} // namespace

// What the caller and one worker share.  Both futex words count jobs: `request` is the
// number of the latest job handed over, `done` the number of the latest one finished.
// What the caller writes and what the worker writes sit on cache lines of their own, so
// that one side's spinning does not pull a line away from the other's writes.
struct DeadlineCall::Worker {
    // Written by the caller.
    alignas(64) std::atomic<uint32_t> request{0};
    std::atomic<bool> caller_sleeps{false};
    std::atomic<bool> quit{false};
    uint32_t sent = 0; // the caller's count
    DeadlineJob job;   // the caller's, run by the worker between `request` and `done`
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

    // On the worker: true for a new job, false for quit.
    bool wait_for_job(uint32_t seen) {
        const auto ready = [&] {
            return quit.load(std::memory_order_acquire) ||
                   request.load(std::memory_order_acquire) != seen;
        };
        if (!spin(ready, kWorkerSpin)) {
            for (;;) {
                worker_sleeps.store(true);
                if (quit.load() || request.load() != seen)
                    break;
                futex_wait(request, seen, nullptr);
            }
            worker_sleeps.store(false, std::memory_order_relaxed);
        }
        return !quit.load(std::memory_order_acquire);
    }

    static void run(std::shared_ptr<Worker> w) {
        std::unique_ptr<WorkerOwned> owned;
        uint32_t seen = 0;
        while (w->wait_for_job(seen)) {
            seen = w->request.load(std::memory_order_acquire);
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
        }
        owned.reset();
        if (w->fate.exchange(kEnded) == kAbandoned)
            w->stuck->fetch_sub(1);
        w->ended.store(1);
        futex_wake(w->ended);
    }

    // On the caller: true when job `seq` finished before the deadline.
    bool wait_done(uint32_t seq, Clock::time_point deadline) {
        const auto ready = [&] { return done.load(std::memory_order_acquire) == seq; };
        if (spin(ready, kCallerSpin))
            return true;
        bool finished = false;
        for (;;) {
            caller_sleeps.store(true);
            const uint32_t seen = done.load();
            if (seen == seq) {
                finished = true;
                break;
            }
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            const timespec t = to_timespec(left);
            futex_wait(done, seen, &t);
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

DeadlineCall::DeadlineCall(std::chrono::nanoseconds deadline, int max_abandoned, StuckCount stuck)
    : deadline_(deadline), max_abandoned_(max_abandoned),
      stuck_(stuck ? std::move(stuck) : std::make_shared<std::atomic<int>>(0)) {}

DeadlineCall::~DeadlineCall() {
    if (!worker_)
        return;
    Worker& w = *worker_;
    w.quit.store(true);
    futex_wake(w.request);
    const Clock::time_point deadline = Clock::now() + deadline_;
    while (w.ended.load() == 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const timespec t = to_timespec(left);
        futex_wait(w.ended, 0, &t);
    }
    if (w.ended.load() == 0 && w.abandon())
        thread_.detach(); // still destroying what it owns: it ends by itself, counted stuck
    else
        thread_.join();
}

int DeadlineCall::stuck() const {
    return stuck_->load();
}

int DeadlineCall::call(DeadlineJob job, std::span<int64_t> values) {
    return call(std::move(job), values, deadline_);
}

int DeadlineCall::call(DeadlineJob job, std::span<int64_t> values,
                       std::chrono::nanoseconds within) {
    if (values.size() > kCallValues)
        return -EINVAL;
    const Clock::time_point deadline = Clock::now() + within;
    if (!lock_until(turn_, deadline))
        return -ETIMEDOUT;
    struct Unlock {
        std::atomic<uint32_t>& turn;
        ~Unlock() { unlock(turn); }
    } unlock_at_end{turn_};
    if (!worker_) {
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
    }
    Worker& w = *worker_;
    w.job = std::move(job);
    std::copy(values.begin(), values.end(), w.values.begin());
    const uint32_t seq = ++w.sent;
    w.request.store(seq);
    if (w.worker_sleeps.load())
        futex_wake(w.request);
    if (w.wait_done(seq, deadline)) {
        std::copy_n(w.values.begin(), values.size(), values.begin());
        return w.result;
    }

    // Abandoned: counted before the worker can end and count itself off (it ends only
    // once told to quit, below).
    w.abandon();
    w.quit.store(true);
    futex_wake(w.request);
    thread_.detach();
    worker_.reset();
    return -ETIMEDOUT;
}

} // namespace tonewell::driver
