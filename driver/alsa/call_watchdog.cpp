#include "driver/alsa/call_watchdog.h"

#include "base/futex.h"
#include "driver/one_shot.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::futex_wait;
using base::futex_wait_until;
using base::futex_wake;

// The deadline word: a call's deadline in nanoseconds of the steady clock, or one of these.
constexpr int64_t kIdle = 0;
constexpr int64_t kFired = -1;

struct Watchdog {
    std::atomic<int64_t> deadline{kIdle};
    // Counts the arms: what an idle watchdog sleeps on, so that an arm made as it goes to
    // sleep is not slept through.
    std::atomic<uint32_t> arms{0};
    std::atomic<bool> sleeps_idle{false};
    std::atomic<const std::string*> device{nullptr};
    std::atomic<bool> wrote{false};
    std::atomic<int> exit_status{-1}; // the process's, once it is exiting
    HangEnd end;                      // set before the first call, read only after a fire
};

// Never destroyed: the watchdog thread may look at it until the process is gone.
Watchdog& watchdog() {
    static Watchdog* const w = new Watchdog;
    return *w;
}

std::atomic<bool> g_inline{false};

[[noreturn]] void fire(Watchdog& w) {
    // The close at the exit: the command said what it had to, and ends as it meant to.
    if (const int status = w.exit_status.load(); status >= 0)
        ::_exit(status);
    const std::string* device = w.device.load();
    const std::string line = (w.wrote.load() ? w.end.written : w.end.unwritten) + ": " +
                             (device ? *device : std::string("a device"));
    if (w.end.end)
        w.end.end(line, w.end.status);
    ::_exit(w.end.status);
}

void run(Watchdog& w) {
    ::pthread_setname_np(::pthread_self(), "CallWatchdog");
    for (;;) {
        const uint32_t seen = w.arms.load();
        const int64_t d = w.deadline.load();
        if (d == kIdle) {
            w.sleeps_idle.store(true);
            if (w.deadline.load() == kIdle)
                futex_wait(w.arms, seen);
            w.sleeps_idle.store(false);
            continue;
        }
        const Clock::time_point at{std::chrono::nanoseconds(d)};
        if (Clock::now() < at) {
            futex_wait_until(w.arms, seen, at);
            continue;
        }
        // Still the call it armed for: a later one has a later deadline.
        int64_t found = d;
        if (w.deadline.compare_exchange_strong(found, kFired))
            fire(w);
    }
}

// on_exit's: the status a close that hangs at the exit ends the process with.
void note_exit(int status, void*) {
    watchdog().exit_status.store(status & 0xff);
}

} // namespace

void run_calls_inline(HangEnd end) {
    Watchdog& w = watchdog();
    w.end = std::move(end);
    ::on_exit(note_exit, nullptr);
    g_inline.store(true);
}

bool calls_inline() {
    return g_inline.load(std::memory_order_relaxed);
}

namespace alsa {

WatchedCall::WatchedCall(Clock::time_point deadline, const std::string& device) {
    Watchdog& w = watchdog();
    w.device.store(&device);
    w.deadline.store(std::max<int64_t>(deadline.time_since_epoch().count(), 1));
    w.arms.fetch_add(1);
    if (w.sleeps_idle.load())
        futex_wake(w.arms);
    // The first call starts the watchdog, which finds the deadline already armed (a
    // static made once: std::call_once would cost a futex wake).
    static const bool running = [&w] {
        try {
            std::thread([&w] { run(w); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }();
    watched_ = running;
    if (!watched_)
        w.deadline.store(kIdle);
}

WatchedCall::~WatchedCall() {
    if (!watched_)
        return;
    if (watchdog().deadline.exchange(kIdle) == kFired)
        for (;;)
            ::pause(); // the watchdog is ending the process
}

void note_device_write() {
    if (calls_inline())
        watchdog().wrote.store(true);
}

} // namespace alsa
} // namespace tonewell::driver
