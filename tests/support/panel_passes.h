#pragma once

// The refresh passes of a panel that runs as a process of its own, counted from
// outside through /proc, so that a test waits for passes and not for a time: on a
// loaded machine the passes come later and the test waits longer.
//
// The poller keeps a grid of absolute deadlines 120 ms apart (window/thread_update.h),
// and a pass runs on the window's thread for each deadline, or for several that came
// while that thread was busy.  On a card that reads at once the poller sets a timerfd
// of the window's thread to the grid: its fdinfo says that it is set (it_interval
// 120 ms) and when it next expires (it_value), so the deadlines passed since a first
// look follow from the clock.  Through ALSA the poller thread (named TThreadUpdate)
// wakes at each deadline: its voluntary context switches count them.  So once k + 1
// deadlines have passed since a look read n and the window's thread waits for events again, k whole
// passes have begun after that look and are done.  A count is this object's own, from
// its first look; a pause, which stops the rhythm, stops the count.
//
// Whether the panel follows the card is settled before its window shows (TForm1 starts
// the poller as it is made), so from then on a panel without a poller makes no pass
// until it is given a card; what it does by itself is then done once its window's
// thread sits idle in its event loop.

#include "base/text.h"
#include "tests/support/x_session.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tonewell::test {

class PanelPasses {
  public:
    explicit PanelPasses(pid_t pid) : pid_(pid) {}

    // Deadlines of the poller's rhythm since this object first looked, or -1 while the
    // panel has no poller keeping it (or is gone).
    int requested() const {
        const Rhythm r = scan();
        if (r.timer_next) {
            const auto now = Clock::now();
            if (!origin_)
                origin_ = *r.timer_next;
            if (now < *origin_)
                return 0;
            return static_cast<int>((now - *origin_) / kRhythm) + 1;
        }
        if (r.poller_wakes >= 0) {
            if (!wakes_origin_)
                wakes_origin_ = r.poller_wakes;
            return static_cast<int>(r.poller_wakes - *wakes_origin_);
        }
        return -1;
    }

    bool has_poller() const { return requested() >= 0; }

    // Whether the window's timer is set to the rhythm (a card that reads at once): a
    // paused poller, or none, leaves it unset.
    bool timer_set() const { return scan().timer_next.has_value(); }

    // Waits until `passes` whole passes have run that began after requested() gave
    // `mark`; false at the timeout or when the panel is gone.
    bool wait_after(int mark, int passes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        const auto end = Clock::now() + timeout;
        if (!wait_requested(mark + 1 + passes, timeout))
            return false;
        return eventually([&] { return gone() || idle(); }, left(end),
                          std::chrono::milliseconds(5)) &&
               !gone();
    }
    // The same, counted from now.
    bool wait(int passes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        return wait_after(std::max(requested(), 0), passes, timeout);
    }

    // Waits until `count` deadlines have passed since the first look; false at the
    // timeout or when the panel is gone.
    bool wait_requested(int count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        eventually([&] { return gone() || requested() >= count; }, timeout,
                   std::chrono::milliseconds(10));
        return requested() >= count;
    }

    // Whether the window's thread waits for events (blocked in poll, as its event loop
    // does when it has nothing to do); true where /proc does not say.
    bool idle() const {
        const std::string wchan = first_line("/proc/" + std::to_string(pid_) + "/wchan");
        return wchan.empty() || wchan == "0" || wchan.find("poll") != std::string::npos;
    }

    // Whether the panel keeps a rhythm, or has no poller: a poller that has not set its
    // rhythm yet leaves it open, as does a window's thread still at work.
    bool known() const {
        const Rhythm r = scan();
        return r.timer_next || r.poller_wakes >= 0 || (!r.fresh && idle());
    }

    // For what must not happen by itself: lets `passes` whole passes go by, or, when the
    // panel has no poller and so no pass will come, waits until its window's thread
    // has done what it was doing and waits for events.  False when neither came.
    bool settle(int passes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        if (!eventually([&] { return gone() || known(); }, timeout, std::chrono::milliseconds(10)))
            return false;
        return !has_poller() || wait(passes, timeout);
    }

    // The panel's threads as /proc shows them, a line each (id, name, state, where it
    // sleeps, its sleeps so far) and its timers: what a test prints when a wait failed.
    std::string threads() const {
        const std::string proc = "/proc/" + std::to_string(pid_) + "/";
        std::string out = "threads of " + std::to_string(pid_) + ":";
        DIR* d = ::opendir((proc + "task").c_str());
        if (!d)
            return out + " (gone)";
        while (const dirent* e = ::readdir(d)) {
            const std::string tid = e->d_name;
            if (tid == "." || tid == "..")
                continue;
            const std::string task = proc + "task/" + tid + "/";
            const std::string state = line_with(task + "status", "State:");
            out += "\n  " + tid + " " + first_line(task + "comm") + " [" + state + "] " +
                   first_line(task + "wchan") + " sleeps " +
                   std::to_string(field(task + "status", "voluntary_ctxt_switches:"));
        }
        ::closedir(d);
        const Rhythm r = scan();
        out += r.timer_next ? "\n  a timer keeps the rhythm" : "\n  no timer keeps the rhythm";
        return out;
    }

  private:
    static constexpr std::chrono::milliseconds kRhythm{120};

    struct Rhythm {
        std::optional<Clock::time_point> timer_next; // the window's timer, when set
        long poller_wakes = -1; // the poller's sleeps, through ALSA; -1: none seen
        bool fresh = false;     // the poller has not slept yet
    };

    Rhythm scan() const {
        Rhythm r;
        const std::string proc = "/proc/" + std::to_string(pid_) + "/";
        if (first_line(proc + "comm").empty())
            return r;
        // The window's timer: a timerfd set to the rhythm.
        if (DIR* d = ::opendir((proc + "fdinfo").c_str())) {
            while (const dirent* e = ::readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                const auto looked = Clock::now();
                const std::string text = read_text(proc + "fdinfo/" + e->d_name);
                if (text.find("it_interval: (0, 120000000)") == std::string::npos)
                    continue;
                long long s = 0, ns = 0;
                const auto at = text.find("it_value: (");
                if (at == std::string::npos ||
                    std::sscanf(text.c_str() + at, "it_value: (%lld, %lld)", &s, &ns) != 2)
                    continue;
                r.timer_next = looked + std::chrono::seconds(s) + std::chrono::nanoseconds(ns);
            }
            ::closedir(d);
        }
        // The poller thread, which through ALSA sleeps to each deadline: the first thread
        // of its name, as the task folder lists threads in the order they were made.  A
        // thread the poller starts has its name until it names itself, or for good when
        // it never does (a library's, say), and does not sleep to the rhythm.
        const std::string task = proc + "task/";
        DIR* d = ::opendir(task.c_str());
        if (!d)
            return r;
        while (const dirent* e = ::readdir(d)) {
            const std::string tid = e->d_name;
            if (tid == "." || tid == ".." || first_line(task + tid + "/comm") != "TThreadUpdate")
                continue;
            const long wakes = field(task + tid + "/status", "voluntary_ctxt_switches:");
            if (wakes == 0)
                r.fresh = true; // it has not set its rhythm yet
            else if (!r.timer_next && wakes > 0)
                r.poller_wakes = wakes;
            break;
        }
        ::closedir(d);
        return r;
    }

    static std::chrono::milliseconds left(Clock::time_point end) {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                        std::chrono::milliseconds(0));
    }

    // The number after `key` in a /proc file of "key value" lines, or -1.
    static long field(const std::string& path, const std::string& key) {
        std::ifstream in(path);
        for (std::string k; in >> k;) {
            if (k == key) {
                long v = -1;
                in >> v;
                return v;
            }
        }
        return -1;
    }

    // The rest of the line of a /proc file that starts with `key`.
    static std::string line_with(const std::string& path, const std::string& key) {
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            if (l.starts_with(key))
                return std::string(base::trim(std::string_view(l).substr(key.size())));
        return {};
    }

    bool gone() const { return first_line("/proc/" + std::to_string(pid_) + "/comm").empty(); }

    pid_t pid_;
    mutable std::optional<Clock::time_point> origin_; // the first deadline after the first look
    mutable std::optional<long> wakes_origin_;
};

} // namespace tonewell::test
