// The deadline around calls that may never return: hung, late and concurrent calls,
// the bound on abandoned workers, and who destroys what on which thread.

#include "driver/alsa/deadline_call.h"

#include "driver/alsa/call_watchdog.h"
#include "driver/one_shot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonewell::driver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Exercises DeadlineCall with jobs that return, throw, run late or block, and checks both what the
// caller gets and what happens to the worker behind it. Most jobs go through count(), which keeps
// a Counter in the worker's owned slot, so the returned number shows whether the same worker is
// still serving: it goes on rising on one worker and starts at 1 on a fresh one. Gate holds a job
// for as long as a test needs, and eventually() waits for abandoned workers to finish. State that
// a late job touches is held by shared_ptr, because the job can outlive the call that started it.
constexpr auto kDeadline = 100ms;
// Far above the deadline: only a call that did not honour it at all takes this long.
constexpr auto kHang = 3s;

// A gate a job can wait at for as long as the test wants ("forever").
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        // The predicate makes the order irrelevant: a job that arrives after release() finds open
        // already true and passes straight through. Nothing sets open back to false.
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// What a worker owns: counts the jobs it ran, and says on which thread it died.
struct Counter : WorkerOwned {
    int runs = 0;
    // Shared with the test, so the thread id can still be read after the Counter is gone. It stays
    // null unless a test asks for it, and the destructor then records nothing.
    std::shared_ptr<std::atomic<std::thread::id>> died_on;
    ~Counter() override {
        if (died_on)
            died_on->store(std::this_thread::get_id());
    }
};

// The first call on a worker creates the Counter and returns 1, the next returns 2. The cast is
// unchecked, so a worker that uses this must own a Counter or nothing.
int count(std::unique_ptr<WorkerOwned>& owned) {
    if (!owned)
        owned = std::make_unique<Counter>();
    return ++static_cast<Counter&>(*owned).runs;
}
int count_job(std::unique_ptr<WorkerOwned>& owned, CallValues) {
    return count(owned);
}

// Polls about every millisecond for up to 5 seconds. The condition is tested before the clock, so
// one that already holds succeeds without sleeping.
bool eventually(const std::function<bool()>& done) {
    const auto until = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(DeadlineCall, RunsJobsOnOneWorkerThatKeepsWhatItOwns) {
    DeadlineCall calls(kDeadline);
    auto worker_thread = std::make_shared<std::atomic<std::thread::id>>();
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(calls.call([worker_thread](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            worker_thread->store(std::this_thread::get_id());
            return count(owned);
        }),
                  i);
    EXPECT_NE(worker_thread->load(), std::this_thread::get_id());
    EXPECT_EQ(calls.call([](auto&, auto) { return -EIO; }), -EIO);
    // An exception must not escape on the worker thread; bad_alloc comes back to the caller as an
    // error code.
    EXPECT_EQ(calls.call([](auto&, auto) -> int { throw std::bad_alloc(); }), -ENOMEM);
    // 100 counted jobs in the loop plus this one. The two failing jobs above never call count(),
    // and a replaced worker would give 1 here.
    EXPECT_EQ(calls.call(count_job), 101) << "errors and throws keep the worker";
    EXPECT_EQ(calls.stuck(), 0);

    std::vector<int64_t> values = {1, -2, 65536};
    EXPECT_EQ(calls.call(
                  [](auto&, CallValues v) {
                      for (int64_t& x : v.first(3))
                          x *= 2;
                      return 3;
                  },
                  values),
              3);
    EXPECT_EQ(values, (std::vector<int64_t>{2, -4, 131072})) << "values there and back";
    std::vector<int64_t> too_many(kCallValues + 1);
    EXPECT_EQ(calls.call(count_job, too_many), -EINVAL);
}

TEST(DeadlineCall, DestroysWhatTheWorkerOwnsOnTheWorkerThread) {
    auto died_on = std::make_shared<std::atomic<std::thread::id>>();
    auto worker_thread = std::make_shared<std::atomic<std::thread::id>>();
    {
        DeadlineCall calls(kDeadline);
        ASSERT_EQ(calls.call([&](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            auto c = std::make_unique<Counter>();
            c->died_on = died_on;
            owned = std::move(c);
            worker_thread->store(std::this_thread::get_id());
            return 0;
        }),
                  0);
    }
    // The inner scope has ended, so the destructor has run. Had the Counter not been destroyed
    // yet, died_on would still hold the default id, which matches no running thread.
    EXPECT_EQ(died_on->load(), worker_thread->load()) << "destroyed before the destructor returned";
}

TEST(DeadlineCall, AHungCallFailsAtTheDeadlineAndTheNextOneGetsAFreshWorker) {
    DeadlineCall calls(kDeadline);
    ASSERT_EQ(calls.call(count_job), 1);
    ASSERT_EQ(calls.call(count_job), 2);

    auto gate = std::make_shared<Gate>();
    auto stuck_owned_died_on = std::make_shared<std::atomic<std::thread::id>>();
    auto stuck_thread = std::make_shared<std::atomic<std::thread::id>>();
    const auto start = Clock::now();
    // Captures by value, since this job goes on using the gate and both id holders after call()
    // has given up on it.
    EXPECT_EQ(calls.call([=](std::unique_ptr<WorkerOwned>& owned, CallValues) {
        // Needs the Counter that the two counted calls above left in the slot; on a fresh worker
        // owned would be null.
        static_cast<Counter&>(*owned).died_on = stuck_owned_died_on;
        stuck_thread->store(std::this_thread::get_id());
        gate->wait(); // until the test ends, for the caller: forever
        return 0;
    }),
              -ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, kDeadline);
    EXPECT_LT(Clock::now() - start, kHang);
    EXPECT_EQ(calls.stuck(), 1);

    EXPECT_EQ(calls.call(count_job), 1) << "a fresh worker starts with nothing of the stuck one";
    EXPECT_EQ(calls.call(count_job), 2);

    gate->release();
    // The wait comes first because died_on is written only when the stuck worker cleans up; the
    // check below relies on stuck() dropping after that.
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 0; }));
    EXPECT_EQ(stuck_owned_died_on->load(), stuck_thread->load())
        << "the stuck worker destroys its own state when its call returns at last";
    EXPECT_EQ(calls.call(count_job), 3) << "the live worker is not disturbed";
}

TEST(DeadlineCall, ALateCallKeepsWhatItCapturedAndItsResultIsNotTaken) {
    auto landed = std::make_shared<std::atomic<int>>(0);
    DeadlineCall calls(kDeadline);
    EXPECT_EQ(calls.call([landed](auto&, auto) {
        std::this_thread::sleep_for(kDeadline + 50ms);
        landed->store(7); // into what the job owns, long after the caller gave up
        return 7;
    }),
              -ETIMEDOUT);
    EXPECT_EQ(calls.call([](auto&, auto) { return 5; }), 5) << "not the late 7";
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 0; }));
    EXPECT_EQ(landed->load(), 7);
    // The worker is counted out before it lets go of its job: its end is waited for.
    EXPECT_TRUE(eventually([&] { return landed.use_count() == 1; }))
        << "the late job was destroyed when its worker ended: " << landed.use_count();
}

TEST(DeadlineCall, AtMostTwoWorkersStuckThenCallsFailAtOnceUntilOneReturns) {
    DeadlineCall calls(kDeadline);
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    // The comma expression blocks at the gate first and then yields 0 as the job's result.
    EXPECT_EQ(calls.call([first](auto&, auto) { return first->wait(), 0; }), -ETIMEDOUT);
    EXPECT_EQ(calls.call([second](auto&, auto) { return second->wait(), 0; }), -ETIMEDOUT);
    EXPECT_EQ(calls.stuck(), kMaxAbandoned);

    std::atomic<bool> ran{false};
    const auto start = Clock::now();
    // Capturing a local by reference works only because this job is refused and never runs.
    EXPECT_EQ(calls.call([&ran](auto&, auto) { return ran = true, 0; }), -EBUSY);
    EXPECT_LT(Clock::now() - start, kDeadline) << "refused at once, not after a wait";
    EXPECT_FALSE(ran);

    first->release();
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 1; }));
    // One worker is still stuck, which leaves room under the limit for a new one, and its count
    // starts at 1.
    EXPECT_EQ(calls.call(count_job), 1);
    second->release();
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 0; }));
}

TEST(DeadlineCall, ADestructorDoesNotWaitForAWorkerThatHangsInItsCleanUp) {
    auto gate = std::make_shared<Gate>();
    struct HangsOnClose : WorkerOwned {
        std::shared_ptr<Gate> gate;
        ~HangsOnClose() override { gate->wait(); }
    };
    const StuckCount device = stuck_count_for("a device whose close hangs");
    const auto start = Clock::now();
    {
        DeadlineCall calls(kDeadline, kMaxAbandoned, device);
        ASSERT_EQ(calls.call([gate](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            auto h = std::make_unique<HangsOnClose>();
            h->gate = gate;
            owned = std::move(h);
            return 0;
        }),
                  0);
    }
    EXPECT_LT(Clock::now() - start, kHang);
    EXPECT_EQ(device->load(), 1) << "the worker left in its close counts as stuck";
    gate->release(); // the detached worker ends by itself
    EXPECT_TRUE(eventually([&] { return device->load() == 0; }));
}

// The panel moving away from a hung device and back: each time a new DeadlineCall, and
// the workers the earlier ones left stuck still count for the device.
TEST(DeadlineCall, WorkersStuckInADeviceCountForEveryDeadlineCallOnIt) {
    auto gates = std::vector{std::make_shared<Gate>(), std::make_shared<Gate>()};
    {
        DeadlineCall first(kDeadline, kMaxAbandoned, stuck_count_for("hung"));
        EXPECT_EQ(first.call([g = gates[0]](auto&, auto) { return g->wait(), 0; }), -ETIMEDOUT);
    }
    {
        DeadlineCall second(kDeadline, kMaxAbandoned, stuck_count_for("hung"));
        EXPECT_EQ(second.stuck(), 1);
        EXPECT_EQ(second.call([g = gates[1]](auto&, auto) { return g->wait(), 0; }), -ETIMEDOUT);
    }
    DeadlineCall third(kDeadline, kMaxAbandoned, stuck_count_for("hung"));
    EXPECT_EQ(third.stuck(), kMaxAbandoned);
    std::atomic<bool> ran{false};
    EXPECT_EQ(third.call([&ran](auto&, auto) { return ran = true, 0; }), -EBUSY);
    EXPECT_FALSE(ran) << "nothing more is started while two hang";

    // Another device, and a DeadlineCall of its own count, are not held back.
    DeadlineCall other(kDeadline, kMaxAbandoned, stuck_count_for("another"));
    EXPECT_EQ(other.call(count_job), 1);
    DeadlineCall own(kDeadline);
    EXPECT_EQ(own.call(count_job), 1);

    for (const auto& g : gates)
        g->release();
    ASSERT_TRUE(eventually([&] { return third.stuck() == 0; }));
    EXPECT_EQ(third.call(count_job), 1);
}

// A batch's call brings its own deadline: longer for a batch that pauses between its
// writes, and it holds for that call only.
TEST(DeadlineCall, ACallsOwnDeadlineHoldsForThatCall) {
    DeadlineCall calls(kDeadline);
    auto slow = [](auto&, auto) {
        std::this_thread::sleep_for(kDeadline + 50ms);
        return 4;
    };
    EXPECT_EQ(calls.call(slow, {}, kHang), 4) << "cut off at the default deadline";
    EXPECT_EQ(calls.stuck(), 0);
    // The same 150 ms job that just passed under 3 s now meets the 100 ms default again.
    EXPECT_EQ(calls.call(slow), -ETIMEDOUT) << "the longer deadline stayed";
    auto gate = std::make_shared<Gate>();
    EXPECT_EQ(calls.call([gate](auto&, auto) { return gate->wait(), 0; }, {}, kDeadline / 2),
              -ETIMEDOUT);
    gate->release();
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 0; }));
}

int threads_now() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A DeadlineCall given up at once after its call, as a backend replaced by the Card menu
// is: its worker, going to sleep just then, still hears it must end, and ends.
TEST(DeadlineCall, AWorkerToldToEndAsItGoesToSleepEnds) {
    const int before = threads_now();
    for (int i = 0; i < 2000; ++i) {
        DeadlineCall calls(kHang);
        ASSERT_EQ(calls.call(count_job), 1);
        EXPECT_EQ(calls.stuck(), 0);
    }
    EXPECT_TRUE(eventually([&] { return threads_now() <= before; }))
        << threads_now() - before << " workers left";
}

// A started job runs while its caller goes on; it says when its result is in, and
// finish() then takes that result.  A call made before it was taken waits for it and
// leaves its result to finish().
TEST(DeadlineCall, AStartedJobRunsOnWhileTheCallerGoesOnAndFinishTakesItsResult) {
    DeadlineCall calls(kDeadline);
    EXPECT_EQ(calls.finish(), -ECHILD) << "nothing started";
    auto gate = std::make_shared<Gate>();
    auto told = std::make_shared<std::atomic<int>>(0);
    ASSERT_EQ(calls.start(
                  [gate](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                      gate->wait();
                      return count(owned) + 40;
                  },
                  [told] { told->fetch_add(1); }),
              0);
    EXPECT_EQ(told->load(), 0) << "told before the job ran";
    gate->release();
    ASSERT_TRUE(eventually([&] { return told->load() == 1; }));
    EXPECT_EQ(calls.finish(), 41);
    EXPECT_EQ(calls.finish(), -ECHILD) << "taken once";

    ASSERT_EQ(calls.start([](auto& owned, auto) { return count(owned) + 40; }, nullptr), 0);
    EXPECT_EQ(calls.call(count_job), 3) << "the call came after the started job, on its worker";
    EXPECT_EQ(calls.finish(), 42) << "the started job's result was kept for finish()";
    EXPECT_EQ(calls.stuck(), 0);
}

// A started job that hangs: finish() gives up on it at the deadline counted from its
// start, and it counts among the stuck workers, whoever finds it so.  Its end says
// nothing to anyone: the caller gave up on it.
TEST(DeadlineCall, AStartedJobThatHangsIsAbandonedAtItsDeadline) {
    DeadlineCall calls(kDeadline);
    auto gate = std::make_shared<Gate>();
    auto told = std::make_shared<std::atomic<int>>(0);
    const auto hang = [gate](auto&, auto) { return gate->wait(), 0; };
    const auto tell = [told] { told->fetch_add(1); };
    ASSERT_EQ(calls.start(hang, tell), 0);
    EXPECT_EQ(calls.finish(), -ETIMEDOUT);
    EXPECT_EQ(calls.stuck(), 1);
    ASSERT_EQ(calls.start(hang, tell), 0) << "on a fresh worker";
    EXPECT_EQ(calls.call(count_job), -EBUSY)
        << "the call waited for the started job, which hung to its deadline: the second stuck";
    EXPECT_EQ(calls.stuck(), kMaxAbandoned);
    EXPECT_EQ(calls.finish(), -ETIMEDOUT) << "what the call found, kept for finish()";
    EXPECT_EQ(calls.start(hang, tell), -EBUSY) << "no third stuck worker";
    gate->release();
    ASSERT_TRUE(eventually([&] { return calls.stuck() == 0; }));
    EXPECT_EQ(told->load(), 0);
    EXPECT_EQ(calls.call(count_job), 1);
}

// Under TSan (label tsan): one thread starts jobs, another takes each result once the
// job said it is in, as the poller and the window's thread do, and a third thread's
// calls come in between.
TEST(DeadlineCall, JobsStartedOnOneThreadAreTakenOnAnother) {
    DeadlineCall calls(2s);
    constexpr int kJobs = 500;
    struct Counts {
        std::mutex m;
        std::condition_variable cv;
        int in = 0;
        int taken = 0;
    };
    auto counts = std::make_shared<Counts>();
    const auto wait_for = [&counts](int Counts::*which, int above) {
        std::unique_lock lock(counts->m);
        counts->cv.wait(lock, [&] { return (*counts).*which > above; });
    };
    std::vector<int> results;
    std::thread taker([&] {
        for (int i = 0; i < kJobs; ++i) {
            wait_for(&Counts::in, i);
            results.push_back(calls.finish());
            std::lock_guard lock(counts->m);
            ++counts->taken;
            counts->cv.notify_all();
        }
    });
    std::atomic<bool> stop{false};
    std::atomic<int> failed_calls{0};
    std::thread caller([&] {
        while (!stop.load()) {
            if (calls.call([](auto&, auto) { return 0; }) != 0)
                ++failed_calls;
            std::this_thread::sleep_for(50us);
        }
    });
    for (int i = 0; i < kJobs; ++i) {
        const auto mine = std::make_shared<int>(i);
        const int started = calls.start([mine](auto&, auto) { return *mine; },
                                        [counts] {
                                            std::lock_guard lock(counts->m);
                                            ++counts->in;
                                            counts->cv.notify_all();
                                        });
        if (started != 0) {
            ADD_FAILURE() << "start " << i << " gave " << started;
            std::lock_guard lock(counts->m);
            ++counts->in; // lets the taker go on
            counts->cv.notify_all();
        }
        wait_for(&Counts::taken, i);
    }
    taker.join();
    stop = true;
    caller.join();
    EXPECT_EQ(failed_calls.load(), 0);
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(results[static_cast<std::size_t>(i)], i);
}

// Run under TSan (label tsan): the handoff of jobs and results between threads.
TEST(DeadlineCall, ManyCallsFromSeveralThreadsEachGetTheirOwnResult) {
    // Far longer than any job here needs: a timeout would replace the worker and restart the count
    // checked at the end.
    DeadlineCall calls(2s);
    constexpr int kThreads = 4;
    constexpr int kCalls = 2000;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Each call carries a different number, e.g. thread 2, call 5 gives 2 * 2000 + 5 =
                // 4005, so a result handed to the wrong caller shows up.
                auto mine = std::make_shared<int>(t * kCalls + i);
                const int r = calls.call([mine](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                    count(owned);
                    return *mine;
                });
                seen[t].push_back(r);
                if (i % 500 == 0)
                    std::this_thread::sleep_for(200us); // let the worker fall asleep now and then
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i)
            ASSERT_EQ(seen[t][i], t * kCalls + i) << "thread " << t << " call " << i;
    }
    // 4 * 2000 + 1 = 8001. The counter is a plain int, so the total also depends on jobs running
    // one at a time.
    EXPECT_EQ(calls.call(count_job), kThreads * kCalls + 1) << "every job ran on the one worker";
}

// Inline (driver/one_shot.h), each in a child process of its own, since the switch
// stays on: the jobs on the caller's thread, and the watchdog's end of a hung one.

// What the command's end does: the line, then the status.
[[noreturn]] void say_and_end(const std::string& line, int status) {
    const std::string text = line + "\n";
    (void)!::write(2, text.data(), text.size());
    ::_exit(status);
}

// A worker's state whose destruction never ends.
struct HangsInCleanUp : WorkerOwned {
    ~HangsInCleanUp() override { std::this_thread::sleep_for(kHang); }
};

// The child's side of each test: it ends the process itself.
[[noreturn]] void inline_jobs() {
    run_calls_inline({"not done", "done in part", 5, say_and_end});
    const std::thread::id caller = std::this_thread::get_id();
    auto died_on = std::make_shared<std::atomic<std::thread::id>>();
    bool on_caller = true;
    int last = 0;
    {
        DeadlineCall calls(kDeadline);
        for (int i = 0; i < 3; ++i)
            last = calls.call([&](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                on_caller &= std::this_thread::get_id() == caller;
                if (!owned) {
                    auto c = std::make_unique<Counter>();
                    c->died_on = died_on;
                    owned = std::move(c);
                }
                return count(owned);
            });
        std::vector<int64_t> values = {1, -2};
        const int doubled = calls.call(
            [](auto&, CallValues v) {
                for (int64_t& x : v.first(2))
                    x *= 2;
                return 0;
            },
            values);
        bool ran = false;
        const int started =
            calls.start([](auto& owned, CallValues) { return count(owned); }, [&] { ran = true; });
        if (doubled != 0 || values != std::vector<int64_t>{2, -4} || started != 0 || !ran ||
            calls.finish() != 4 || calls.stuck() != 0)
            std::exit(2);
    }
    std::exit(on_caller && last == 3 && died_on->load() == caller ? 0 : 1);
}

[[noreturn]] void hung_job(bool wrote) {
    run_calls_inline({"not done", "done in part", 5, say_and_end});
    DeadlineCall calls(kDeadline, kMaxAbandoned, nullptr, "the device: hung");
    calls.call(count_job);
    calls.call([wrote](auto&, CallValues) {
        if (wrote)
            alsa::note_device_write();
        std::this_thread::sleep_for(kHang);
        std::fputs("the job went on\n", stderr);
        return 0;
    });
    std::fputs("the caller went on\n", stderr);
    std::exit(0);
}

[[noreturn]] void close_hangs_at_exit() {
    // Made before the switch, as the program's backend is: destroyed after the exit's
    // status is known.
    static DeadlineCall calls(kDeadline);
    run_calls_inline({"not done", "done in part", 5, say_and_end});
    calls.call([](std::unique_ptr<WorkerOwned>& owned, CallValues) {
        owned = std::make_unique<HangsInCleanUp>();
        return 0;
    });
    std::exit(3);
}

TEST(DeadlineCallInline, JobsRunOnTheCallersThreadAndKeepWhatTheyOwnThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(inline_jobs(), testing::ExitedWithCode(0), "");
}

TEST(DeadlineCallInline, AJobPastItsDeadlineEndsTheProcessWithOneLineAndTheStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hung_job(false), testing::ExitedWithCode(5), "^not done: the device: hung\n$");
    EXPECT_EXIT(hung_job(true), testing::ExitedWithCode(5), "^done in part: the device: hung\n$");
}

// Its close at the exit, after the command said what it had to: the exit's status, no line.
TEST(DeadlineCallInline, ACloseThatHangsAtTheExitEndsWithTheExitsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(close_hangs_at_exit(), testing::ExitedWithCode(3), "^$");
}

} // namespace
} // namespace tonewell::driver
