// tonewell-bench's keep: `tonewell --keep` left alone, its wake-ups beside the open
// window's.

#include "bench/tonewell_bench.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::bench {

// `tonewell --keep` left alone on the simulated card and through the plugin, with the
// open window on the simulated card beside it over the same seconds: the window's
// poller wakes every 120 ms, the keep only when something happens.  Wake-ups as every
// figure counts them (use_of): the times a thread slept of its own accord.
void bench_keep(const Settings& s, const World& w, bool window) {
    const int seconds = s.idle_seconds >= 30 ? 10 : 5;
    say("keep: wake-ups over %d s with nothing happening\n", seconds);
    struct Measured {
        std::string label;
        Child child;
    };
    std::vector<Measured> runs;
    for (const auto& [label, env] : {std::pair{"tonewell --keep", sim_env()},
                                     std::pair{"tonewell --keep (ALSA)", alsa_env()}}) {
        ChildOptions o = env;
        o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + w.dir + "/no-system-bus";
        Measured m{label, {}};
        m.child.start({w.path("tonewell"), "--keep", w.profile}, o);
        runs.push_back(std::move(m));
    }
    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<XWatch> watch;
    Opened opened;
    if (window) {
        xvfb = std::make_unique<Xvfb>();
        if (xvfb->ok()) {
            watch = std::make_unique<XWatch>(xvfb->display());
            opened = open_window(window_programs(w, false)[0], xvfb->display(), *watch);
        }
    }
    std::this_thread::sleep_for(2s); // the applies done, the window settled
    const auto woke_since = [](pid_t pid, const Use& before) {
        return static_cast<long>(used_between(before, use_of(pid)).wakeups);
    };
    std::vector<Use> before;
    for (Measured& m : runs)
        before.push_back(use_of(m.child.pid()));
    const Use window_before = opened.window ? use_of(opened.child.pid()) : Use{};
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long window_woke = opened.window ? woke_since(opened.child.pid(), window_before) : -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const bool alive = runs[i].child.running();
        const long woke = woke_since(runs[i].child.pid(), before[i]);
        say("keep: %-24s %ld wake-ups%s\n", runs[i].label.c_str(), woke,
            alive ? "" : " (ended early)");
        g_rows.push_back(
            {fmt("wake-ups of %s over %d s, nothing happening", runs[i].label.c_str(), seconds),
             alive ? fmt("%ld", woke) : std::string("ended"),
             window_woke >= 0 ? fmt("the open window %ld", window_woke) : "-", "-",
             fmt("at most %d", seconds), yes_no(alive && woke <= seconds)});
        runs[i].child.stop();
    }
    if (opened.window)
        close_window(opened, *watch);
}

} // namespace tonewell::bench
