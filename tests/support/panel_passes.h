#pragma once

// The refresh passes of a panel that runs as a process of its own, counted from
// outside through /proc, so that a test waits for passes and not for a time: on a
// loaded machine the passes come later and the test waits longer.
//
// The poller thread asks the window's thread for each pass with one write to an
// eventfd, and asks again only once that pass is done (window/thread_update.h).  The
// thread's count of 8-byte writes is therefore the number of passes asked for so far.
// When it reads n, a pass asked for later may already have started, but the one after
// it has not: so once it reads n + 2 + k, k whole passes have run that began after the
// count read n.  The poller is the thread named as the program, other than the main
// one, that has written and never read (the ALSA source's deadline worker reads the
// device, or where there is none only sleeps); its first write is the first thing it
// does.
//
// Whether the panel follows the card is settled before its window shows (TForm1 starts
// the poller as it is made), so from then on a panel without a poller makes no pass
// until it is given a card; what it does by itself is then done once its window's
// thread sits idle in its event loop.

#include "tests/support/x_session.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace tonewell::test {

class PanelPasses {
  public:
    explicit PanelPasses(pid_t pid) : pid_(pid) {}

    // Passes asked for so far, or -1 while the panel has no poller that has asked (or
    // is gone).
    int requested() const { return scan().requests; }

    bool has_poller() const { return requested() >= 0; }

    // Waits until `passes` whole passes have run that began after requested() gave
    // `mark`; false at the timeout or when the panel is gone.
    bool wait_after(int mark, int passes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        return wait_requested(mark + 2 + passes, timeout);
    }
    // The same, counted from now (from the first request, when none was made yet).
    bool wait(int passes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        return wait_after(std::max(requested(), 0), passes, timeout);
    }

    // Waits until `count` passes have been asked for; false at the timeout or when the
    // panel is gone.
    bool wait_requested(int count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        eventually([&] { return gone() || requested() >= count; }, timeout,
                   std::chrono::milliseconds(10));
        return requested() >= count;
    }

    // Whether the window's thread waits for events (blocked in poll, as its event loop
    // does when it has nothing to do); true where /proc does not say.
    bool idle() const {
        const std::string wchan = line("/proc/" + std::to_string(pid_) + "/wchan");
        return wchan.empty() || wchan == "0" || wchan.find("poll") != std::string::npos;
    }

    // Whether the panel has asked for a pass, or has no poller: a thread that could be
    // one but has not run yet leaves it open, as does a window's thread still at work.
    bool known() const {
        const Threads t = scan();
        return t.requests >= 0 || (!t.fresh && idle());
    }

    // For what must not happen by itself: lets `passes` whole passes go by, or, when the
    // panel has no poller and so no pass will come, waits until its window's thread
    // has done what it was doing and waits for events.  False when neither came.
    bool settle(int passes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        if (!eventually([&] { return gone() || known(); }, timeout, std::chrono::milliseconds(10)))
            return false;
        return !has_poller() || wait(passes, timeout);
    }

  private:
    struct Threads {
        int requests = -1;  // the poller's writes; -1: no thread has written
        bool fresh = false; // a thread that could be the poller has not run yet
    };

    Threads scan() const {
        Threads t;
        const std::string task = "/proc/" + std::to_string(pid_) + "/task/";
        const std::string name = line(task + std::to_string(pid_) + "/comm");
        DIR* d = ::opendir(task.c_str());
        if (!d || name.empty()) {
            if (d)
                ::closedir(d);
            return t;
        }
        while (const dirent* e = ::readdir(d)) {
            const std::string tid = e->d_name;
            if (tid == "." || tid == ".." || tid == std::to_string(pid_) ||
                line(task + tid + "/comm") != name)
                continue;
            const std::string io = task + tid + "/io";
            const long reads = field(io, "syscr:");
            const long calls = field(io, "syscw:");
            const long bytes = field(io, "wchar:");
            if (reads != 0 || calls < 0 || bytes < 0)
                continue;
            // A request is 8 bytes; the sanitizers' runtime writes 16 at a thread's
            // start, which a thread that only does that is left out for.
            const long requests = 2 * calls - bytes / 8;
            if (requests > 0)
                t.requests = std::max(t.requests, 0) + static_cast<int>(requests);
            else if (calls == 0 && field(task + tid + "/status", "voluntary_ctxt_switches:") == 0)
                t.fresh = true;
        }
        ::closedir(d);
        return t;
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

    bool gone() const { return line("/proc/" + std::to_string(pid_) + "/comm").empty(); }

    static std::string line(const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    pid_t pid_;
};

} // namespace tonewell::test
