#pragma once

// Calls into code that may never return (a sound server's ALSA plugin waits on the
// server without a timeout), made so that the caller waits at most a deadline.
//
// Who owns what.  A DeadlineCall has at most one live worker thread.  The worker owns
// `owned`, the state its jobs work on (for the ALSA source: the control handle and its
// element ids); no other thread ever touches it, and the worker destroys it on its own
// thread when it ends.  A job owns what it captures (by value or shared_ptr), and must
// capture nothing else: a caller that gave up on it may be gone when it runs.  The caller
// owns the DeadlineCall; its calls are serialised, and each waits at most the deadline
// in all, for its turn as well as for its job.
//
// A job that has not returned by the deadline is abandoned with its worker: the call
// gives -ETIMEDOUT, the worker is never joined, woken for work or touched again, and the
// next call starts a fresh worker (with an empty `owned`).  When the stuck job returns at
// last, its worker destroys its job and `owned` and ends.  At most max_abandoned workers
// may be stuck at once (2 by default: the call that found the server hung, and one fresh
// open that hung too; past that a server that hangs every new connection would only
// gain threads, sockets and plugin threads without end).  While that many are stuck,
// calls give -EBUSY at once, until one returns.
//
// The stuck workers are counted per device, not per DeadlineCall: every DeadlineCall made
// with the same StuckCount (stuck_count_for(device)) shares the count and its bound, so a
// caller that gives a hung device up and makes a new DeadlineCall for it later finds the
// workers it left there still counted, and opens nothing more while they are that many.
// The count is owned jointly by those DeadlineCalls and by every worker one of them
// abandoned (each holds it by shared_ptr, and a worker counts itself off as it ends);
// the table behind stuck_count_for holds it only weakly, so a device with neither is
// forgotten.  A DeadlineCall destroyed while its worker is still busy (a close that hangs)
// leaves that worker stuck and counted like any other.
//
// A job may be a whole batch of device calls (the ALSA source's read_batch and
// run_batch): it then gets one deadline for all of them, given with the call.
//
// A job may also be started and left to run while its caller goes on (start): the
// refresh pass's reads are started by the poller and taken by the window's thread once
// the worker said they are in (finish, which then finds them done).  A started job keeps
// its deadline from its start; a call made before it was taken waits for it first (it
// holds the worker) and keeps its result for finish().  One job is started at a time.
//
// Inline (driver/one_shot.h: a command that makes its calls and ends): once the switch is
// on, a DeadlineCall that has no worker yet makes no worker.  Each job then runs on the
// caller's thread under the process's watchdog (call_watchdog.h), with an `owned` that
// the DeadlineCall keeps for it and destroys in its destructor, under the watchdog too;
// a job that passes its deadline ends the process, saying `hang_words` of the device.
// A started job runs at once and its `done` after it; finish() gives its result.
//
// Cost: the handoff is lock-free.  A worker that was given its last job soon after the
// one before spins a little while for the next before it sleeps on a futex, and a caller
// whose worker was awake spins a little for the result before its timed wait, so the
// jobs of a burst (an apply's open and batch, a handler's writes) cost no system call;
// a worker that waited long for its last job, or a caller whose worker slept, sleeps at
// once: a spin that would fail is not made (bench/alsa_bench.cpp measures both).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace tonewell::driver {

inline constexpr std::chrono::milliseconds kCallDeadline{300};
inline constexpr int kMaxAbandoned = 2;

// The worker's own state; jobs give it their own derived type.
struct WorkerOwned {
    virtual ~WorkerOwned() = default;
};

// Values a job takes from its caller and gives back: a small area the worker shares with
// the caller, so that a job needs to capture nothing for them (a job of small, trivially
// copyable captures is stored without allocating).
inline constexpr std::size_t kCallValues = 64;
using CallValues = std::span<int64_t, kCallValues>;

// Runs on the worker; gives a result >= 0 or a negative errno.
using DeadlineJob = std::function<int(std::unique_ptr<WorkerOwned>& owned, CallValues values)>;

// The count of workers stuck in calls into one device (see "Who owns what").
using StuckCount = std::shared_ptr<std::atomic<int>>;
// The count for the device named `device`: the same one for as long as a DeadlineCall or
// an abandoned worker holds it.  Thread-safe.
StuckCount stuck_count_for(const std::string& device);

class DeadlineCall {
  public:
    // stuck: the device's count; a count of its own when null.  hang_words: what the
    // line says of the device when a job made inline hangs ("ALSA device 'pipewire':
    // not answering ...").
    explicit DeadlineCall(std::chrono::nanoseconds deadline = kCallDeadline,
                          int max_abandoned = kMaxAbandoned, StuckCount stuck = nullptr,
                          std::string hang_words = "a device");
    // Ends an idle worker and waits for it at most the deadline (its `owned` is destroyed
    // on its thread); a worker that does not end by then is left to end by itself, and
    // counts as stuck until it does.  Inline, destroys `owned` under the watchdog.
    ~DeadlineCall();
    DeadlineCall(const DeadlineCall&) = delete;
    DeadlineCall& operator=(const DeadlineCall&) = delete;

    // The job's result; -ETIMEDOUT when it (or the wait for a turn) took longer than the
    // deadline; -EBUSY when max_abandoned workers are stuck; -EAGAIN when no thread could
    // be started.  values (at most kCallValues) go to the job's CallValues before it runs
    // and come back from them when it returned in time.
    int call(DeadlineJob job, std::span<int64_t> values = {});
    // The same under a deadline of this call's own (a batch's), in place of the one the
    // DeadlineCall was made with.
    int call(DeadlineJob job, std::span<int64_t> values, std::chrono::nanoseconds deadline);

    // Hands the job to the worker and returns at once: 0, or -EBUSY, -EAGAIN or
    // -ETIMEDOUT as call() gives them, the job then not started.  `done` runs on the
    // worker once the job's result is in, unless the job was abandoned first.
    int start(DeadlineJob job, std::function<void()> done);
    int start(DeadlineJob job, std::function<void()> done, std::chrono::nanoseconds deadline);
    // The started job's result, waited for at most until its deadline (counted from its
    // start); -ETIMEDOUT when it missed it (its worker is then abandoned), -ECHILD when
    // no job was started.
    int finish();

    // Workers abandoned and not yet ended, by every DeadlineCall of the same count.
    int stuck() const;
    std::chrono::nanoseconds deadline() const { return deadline_; }

  private:
    struct Worker;
    using Clock = std::chrono::steady_clock;
    // With the turn held: a live worker, made when there is none.
    int ensure_worker();
    // Hands the job over; gives its number.
    uint32_t hand_over(DeadlineJob job, std::function<void()> done);
    // With the turn held: the started job's result in started_result_, waited for until
    // `limit` at the latest; false when the limit came before the job's own deadline.
    bool settle_started(Clock::time_point limit);
    // Gives the live worker up (its job missed its deadline).
    void abandon();
    // The job on this thread under the watchdog, when calls are made inline and this
    // DeadlineCall has no worker; nothing when they are not (or no watchdog runs).
    std::optional<int> call_inline(const DeadlineJob& job, std::span<int64_t> values,
                                   Clock::time_point deadline);

    std::chrono::nanoseconds deadline_;
    int max_abandoned_;
    std::string hang_words_;
    std::unique_ptr<WorkerOwned> inline_owned_; // inline: what the jobs work on
    std::array<int64_t, kCallValues> inline_values_{};
    std::atomic<uint32_t> turn_{0};  // a futex lock: 0 free, 1 taken, 2 taken and waited for
    std::shared_ptr<Worker> worker_; // the live one, or null
    std::thread thread_;             // its thread
    StuckCount stuck_;               // shared with abandoned workers
    // The started job, under the turn: its number, deadline and, once settled, result.
    bool started_ = false;
    bool started_settled_ = false;
    uint32_t started_seq_ = 0;
    Clock::time_point started_deadline_{};
    int started_result_ = 0;
};

} // namespace tonewell::driver
