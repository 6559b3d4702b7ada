// tonewell-bench's open window: its start under Xvfb and under a window manager, its
// idle cost beside QasMixer and its floors, how soon it follows an outside change, and
// the poller's real period.

#include "bench/tonewell_bench.h"
#include "driver/sim/sim_card.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::bench {

namespace {

// A simulated card of its own made from a listing, the way a user makes one; gives its
// path, or empty when tonewell-card refused the listing.
std::string card_from_listing(const World& w, const std::string& listing, const char* name) {
    // The variable is set for this one child, so tonewell-card writes a file of its own under
    // `name` and the World's default card is left alone.
    ChildOptions o = sim_env();
    const std::string card = w.dir + "/" + name;
    o.env["TONEWELL_SIM_CARD"] = card;
    o.stderr_path = w.dir + "/" + name + ".err";
    if (run_to_end({w.path("tonewell-card"), "reset", "--from", listing}, o, 20s) != 0)
        return {};
    return card;
}

// The property comes as raw bytes, and memcpy reads the 32-bit number without asking for
// alignment. A window without it gives 0.
uint32_t window_pid(XWatch& x, xcb_window_t win) {
    const std::string v = x.property(win, "_NET_WM_PID");
    uint32_t pid = 0;
    if (v.size() >= 4)
        std::memcpy(&pid, v.data(), 4);
    return pid;
}

// The window of process `pid` that a newly mapped top-level window is or holds, else 0.
// Under a window manager the top level mapped is the manager's frame, mapped once the
// program's window is inside it: that is when the window appears.
xcb_window_t client_of(XWatch& x, xcb_window_t win, uint32_t pid, int depth = 3) {
    // The window itself is tried first, then its children, depth first. With depth 3 the search
    // reaches three levels below the mapped window, enough to get through a frame that wraps the
    // client more than once.
    if (window_pid(x, win) == pid)
        return win;
    if (depth > 0)
        for (const xcb_window_t child : x.children(win))
            if (const xcb_window_t client = client_of(x, child, pid, depth - 1))
                return client;
    return 0;
}

// The window on the simulated card reset to its first values, settled for a second:
// what the figures of how it follows an outside change start from.  Nothing, said under
// `section`, without a card or a window.
struct Following {
    // The order of the members matters: xvfb has to exist before x connects to its display.
    // Destruction runs the other way, so o goes first and the watch goes before its server.
    std::unique_ptr<driver::SimCard> card;
    Xvfb xvfb;
    XWatch x{xvfb.display()};
    Opened o;
};

// Opens the card, resets it, and only then starts the window, so that the window's first reading
// is of the reset values. bench_latency and bench_period both end without a row when this gives
// null.
std::unique_ptr<Following> follow(const World& w, const char* section) {
    auto f = std::make_unique<Following>();
    std::string error;
    f->card = driver::SimCard::open_path(w.card, &error);
    if (!f->card) {
        say("%s: %s\n", section, error.c_str());
        return nullptr;
    }
    f->card->reset();
    f->o = open_window(window_programs(w, false)[0], f->xvfb.display(), f->x);
    if (!f->o.window) {
        say("%s: no window\n", section);
        return nullptr;
    }
    // Start-up work should be over before the first outside change is timed.
    std::this_thread::sleep_for(1s);
    return f;
}

// Master's left channel set to `value` from outside, then the card's journal looked at
// every `step`, for up to `limit`, for the window's write-back: ours is the first entry
// with the value, the window's the second.  When the value was put, or nothing when
// the window never wrote it back.
std::optional<Clock::time_point> put_until_written_back(driver::SimCard& card, int32_t value,
                                                        Clock::duration limit,
                                                        Clock::duration step) {
    // Taken before the put, so that both the put's own entry and the window's come after `last`,
    // while older entries with the same value are left out.
    const auto before = card.journal();
    const uint64_t last = before.empty() ? 0 : before.back().seq;
    const auto start = Clock::now();
    // The value has to differ from the one the card holds, or the slider does not move and no
    // second entry comes. Both callers see to that.
    card.put(14, value, 0);
    while (Clock::now() - start < limit) {
        // The write-back is noticed up to one step late, plus the time to read the journal. What
        // is returned is the start; the caller reads the clock itself for the end.
        std::this_thread::sleep_for(step);
        int matching = 0;
        for (const auto& e : card.journal())
            if (e.seq > last && e.id == 14 && e.channel == 0 && e.value == value)
                ++matching;
        if (matching >= 2)
            return start;
    }
    return std::nullopt;
}

} // namespace

// The order is part of the contract: callers use 0 for the simulated card, 1 for QasMixer and 2
// for ALSA as fixed indexes. A new program in between would shift the figures onto the wrong rows.
std::vector<Program> window_programs(const World& w, bool with_alsa_tonewell) {
    std::vector<Program> p;
    p.push_back({"tonewell", {w.path("tonewell")}, sim_env()});
    p.push_back({"qasmixer", {"/usr/bin/qasmixer", "-n", "-D", "tonewell"}, ChildOptions{}});
    if (with_alsa_tonewell)
        p.push_back({"tonewell (ALSA)", {w.path("tonewell")}, alsa_env()});
    return p;
}

// Starts the program and waits up to 30 s for a window that belongs to it. On failure the child
// still comes back in the result with no window set, so callers must test before using it.
Opened open_window(const Program& p, const std::string& display, XWatch& x) {
    Opened o;
    // A copy, so that the same Program can be started again on another display.
    ChildOptions env = p.env;
    env.env["DISPLAY"] = display;
    const auto start = Clock::now();
    o.child.start(p.argv, env);
    const auto end = start + 30s;
    while (Clock::now() < end) {
        Clock::time_point seen;
        // Each wait gets only what is left of the 30 s, so windows of other processes mapping
        // meanwhile cannot stretch the limit.
        const xcb_window_t win = x.wait_mapped(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), &seen);
        if (!win)
            break;
        // A mapped window that neither is nor holds one of this child's is passed over and the
        // wait goes on. The start time is taken from `seen`, so the walk through the window tree
        // is not counted in it.
        if (const xcb_window_t client = client_of(x, win, static_cast<uint32_t>(o.child.pid()))) {
            o.window = client;
            o.start_ms = ms_between(start, seen);
            break;
        }
    }
    return o;
}

// Asks the window to close and gives the program 3 s to end by itself; stop() is for one that does
// not. Without a window only the wait and the stop are left.
void close_window(Opened& o, XWatch& x) {
    if (o.window)
        x.request_close(o.window);
    if (!o.child.wait_for(3s))
        o.child.stop();
}

void bench_start(const Settings& s, const World& w, bool with_qasmixer) {
    say("start: exec to mapped under Xvfb, %d rounds\n", s.start_rounds);
    Xvfb xvfb;
    if (!xvfb.ok()) {
        say("start: no Xvfb\n");
        return;
    }
    XWatch x(xvfb.display());
    // QasMixer stands at index 1; taking it out moves the ALSA entry from 2 to 1, which the
    // indexes below allow for.
    auto programs = window_programs(w, true);
    if (!with_qasmixer)
        programs.erase(programs.begin() + 1);
    // With QasMixer the indexes are 0, 1, 2; without it ALSA is at 1. The 0 given to qasmixer_at
    // then is a filler, read only under with_qasmixer.
    const std::size_t default_at = 0, qasmixer_at = with_qasmixer ? 1 : 0,
                      alsa_at = qasmixer_at + 1;
    // The card is made before the rounds, so that its making is in no start time.
    const std::string big_card = card_from_listing(w, s.listing, "listing-card");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string listing_name = s.listing.substr(s.listing.rfind('/') + 1);
    if (big_card.empty()) {
        say("start: tonewell-card could not make a card from %s\n", s.listing.c_str());
    } else {
        // Goes in last, at alsa_at + 1; the size of `programs` later tells whether it is there.
        Program big{"tonewell (" + listing_name + ")", {w.path("tonewell")}, sim_env()};
        big.env.env["TONEWELL_SIM_CARD"] = big_card;
        programs.push_back(big);
    }
    std::vector<std::vector<double>> times(programs.size());
    // Rounds -2 and -1 run like the others but are not recorded, so first loads from disk stay out
    // of the medians. The programs take turns within a round, which spreads a slow spell of the
    // machine over them.
    for (int r = -2; r < s.start_rounds; ++r) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            Opened o = open_window(programs[i], xvfb.display(), x);
            // One failed start ends the section without rows, since medians over unequal rounds
            // would not compare.
            if (o.start_ms < 0) {
                say("start: %s did not map a window\n", programs[i].label.c_str());
                return;
            }
            // The window gets a moment to finish its start before it is asked to close; the time
            // is already taken by then.
            std::this_thread::sleep_for(300ms);
            close_window(o, x);
            if (r >= 0)
                times[i].push_back(o.start_ms);
        }
    }
    const double tw = median(times[default_at]), twa = median(times[alsa_at]);
    if (with_qasmixer) {
        const double qa = median(times[qasmixer_at]);
        // Met means at most half of QasMixer's time: against 200 ms, 100 ms is met and 101 ms is
        // missed.
        g_rows.push_back(
            {fmt("window start, exec to mapped under Xvfb (median of %d)", s.start_rounds),
             fmt("%.1f ms", tw), fmt("QasMixer %.1f ms", qa), fmt("%.2fx", tw / qa), "half (0.5x)",
             yes_no(tw <= qa / 2)});
        g_rows.push_back({"the same, Tonewell through ALSA + plugin", fmt("%.1f ms", twa),
                          fmt("QasMixer %.1f ms", qa), fmt("%.2fx", twa / qa), "half (0.5x)",
                          yes_no(twa <= qa / 2)});
    }
    // True only when the listing's card was made and its program added.
    if (programs.size() > alsa_at + 1) {
        const double big = median(times[alsa_at + 1]);
        g_rows.push_back({fmt("window start on the largest listing (`%s`, made the simulated card "
                              "with `tonewell-card reset --from`)",
                              listing_name.c_str()),
                          fmt("%.1f ms", big), fmt("default card %.1f ms", tw),
                          fmt("%.2fx", big / tw), "within 1.2x", yes_no(big <= 1.2 * tw)});
    }
}

// Under a window manager, as on a desktop: Tonewell against a bare QMainWindow of its
// window's size (taken from Tonewell's first start), with nothing in it and with one
// QLabel, the three alternating on one Xvfb with openbox.
void bench_start_managed(const Settings& s, const World& w) {
    say("start: exec to mapped under Xvfb + openbox, %d rounds\n", s.managed_rounds);
    if (!exists(w.path("tonewell-bench-bare-window"))) {
        say("start: no tonewell-bench-bare-window\n");
        return;
    }
    Xvfb xvfb;
    if (!xvfb.ok()) {
        say("start: no Xvfb\n");
        return;
    }
    XWatch x(xvfb.display());
    // openbox runs the startup command once it is up, so the file's appearance is the sign that
    // windows will be managed. Starting earlier could map a window without a frame.
    const std::string ready = w.dir + "/openbox-ready";
    ChildOptions wm_env;
    wm_env.env["DISPLAY"] = xvfb.display();
    Child wm({"openbox", "--sm-disable", "--startup", "touch " + ready}, wm_env);
    const auto wm_deadline = Clock::now() + 30s;
    while (!exists(ready) && Clock::now() < wm_deadline)
        std::this_thread::sleep_for(20ms);
    // The loop ends on the file or on the deadline; this second look tells which.
    if (!exists(ready)) {
        say("start: openbox did not start\n");
        return;
    }
    // This start only supplies the size and is not among the recorded times.
    Opened first = open_window(window_programs(w, false)[0], xvfb.display(), x);
    if (!first.window) {
        say("start: tonewell did not map a window under openbox\n");
        return;
    }
    // Has to be read while the window still exists, before close_window.
    const Geometry g = x.geometry(first.window);
    close_window(first, x);
    const std::string size = fmt("%dx%d", g.width, g.height);
    // The medians below take these by position: Tonewell, bare, bare with label.
    const std::vector<Program> programs = {
        window_programs(w, false)[0],
        {"bare", {w.path("tonewell-bench-bare-window"), size}, ChildOptions{}},
        {"bare + QLabel", {w.path("tonewell-bench-bare-window"), size, "--label"}, ChildOptions{}},
    };
    std::vector<std::vector<double>> times(programs.size());
    // As in bench_start, the first two rounds are thrown away.
    for (int r = -2; r < s.managed_rounds; ++r) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            Opened o = open_window(programs[i], xvfb.display(), x);
            if (o.start_ms < 0) {
                say("start: %s did not map a window under openbox\n", programs[i].label.c_str());
                return;
            }
            std::this_thread::sleep_for(300ms);
            close_window(o, x);
            if (r >= 0)
                times[i].push_back(o.start_ms);
        }
    }
    // Only the empty window carries a limit: at 100 ms for it, Tonewell may take 130 ms. The one
    // with a label is given as a figure.
    const double tw = median(times[0]), bare = median(times[1]), label = median(times[2]);
    g_rows.push_back(
        {fmt("window start, exec to mapped under Xvfb + openbox (median of %d)", s.managed_rounds),
         fmt("%.1f ms", tw), fmt("bare QMainWindow %s %.1f ms", size.c_str(), bare),
         fmt("%.2fx", tw / bare), "<= 1.3x", yes_no(tw <= 1.3 * bare)});
    g_rows.push_back({"the same against the bare QMainWindow holding one QLabel",
                      fmt("%.1f ms", tw), fmt("bare + QLabel %.1f ms", label),
                      fmt("%.2fx", tw / label), "(figure)", "-"});
}

// All windows open at once, each on its own display, so that they share the 30 s; the
// bare window with its 120 ms QTimer on Tonewell's display, beside it.
void bench_idle(const Settings& s, const World& w) {
    say("idle: %d s of open windows\n", s.idle_seconds);
    auto programs = window_programs(w, true);
    const bool bare = exists(w.path("tonewell-bench-bare-window"));
    std::vector<std::unique_ptr<Xvfb>> servers;
    std::vector<std::unique_ptr<XWatch>> watches;
    // Declared after the servers and watches, so on any return the programs are let go first and
    // their displays last. The extra place is for the bare window.
    std::vector<Opened> open(programs.size() + (bare ? 1 : 0));
    for (std::size_t i = 0; i < programs.size(); ++i) {
        servers.push_back(std::make_unique<Xvfb>());
        if (!servers.back()->ok()) {
            say("idle: no Xvfb\n");
            return;
        }
        watches.push_back(std::make_unique<XWatch>(servers.back()->display()));
        // Program i is on display i, and close_window further down relies on the same pairing.
        open[i] = open_window(programs[i], servers.back()->display(), *watches.back());
        if (!open[i].window) {
            say("idle: %s did not map a window\n", programs[i].label.c_str());
            return;
        }
    }
    // Taken before the bare program is added, so it is the index of that program, 3, and is used
    // for lookups only when `bare` is true.
    const std::size_t bare_at = programs.size();
    if (bare) {
        // The bare window copies Tonewell's size so that both have the same area to draw; the size
        // is kept at 1 or more.
        const Geometry g = watches[0]->geometry(open[0].window);
        const Program p{"bare + QTimer",
                        {w.path("tonewell-bench-bare-window"),
                         fmt("%dx%d", std::max(g.width, 1), std::max(g.height, 1)), "--timer",
                         "120"},
                        ChildOptions{}};
        open[bare_at] = open_window(p, servers[0]->display(), *watches[0]);
        if (!open[bare_at].window) {
            say("idle: the bare window did not map\n");
            return;
        }
        // Added only after its window is open, so that every entry of `programs` has its
        // counterpart in `open`.
        programs.push_back(p);
    }
    // The floor: a C loop of the poller's 14 reads every 120 ms through the plugin.
    Child loop;
    loop.start({w.path("tonewell-bench-ctl"), "loop", "tonewell"}, alsa_env());
    // All programs have to be past their start before the first counters are read.
    std::this_thread::sleep_for(3s);
    std::vector<Use> before(programs.size());
    // The counters are read in the same order before and after the sleep, so each process is
    // measured over nearly the same span.
    for (std::size_t i = 0; i < programs.size(); ++i)
        before[i] = use_of(open[i].child.pid());
    const Use loop_before = use_of(loop.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.idle_seconds));
    const double seconds = ms_between(t0, Clock::now()) / 1000.0;
    // The number of 120 ms periods in the measured time: 30 s make 250. It is worked out from the
    // clock, not counted in the programs.
    const double cycles = seconds * 1000.0 / 120.0;
    std::vector<TaskUse> used(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i)
        used[i] = used_between(before[i], use_of(open[i].child.pid()));
    const TaskUse loop_used = used_between(loop_before, use_of(loop.pid()));
    const uint64_t loop_ns = loop_used.cpu_ns;
    const double loop_pct = 100.0 * static_cast<double>(loop_ns) / 1e9 / seconds;
    // Microseconds per cycle: 25 ms of CPU over 250 cycles is 100 us.
    const double loop_cycle = static_cast<double>(loop_ns) / 1000.0 / cycles;
    const double loop_woke = static_cast<double>(loop_used.wakeups) / cycles;
    // Asked before stop(), after which it could no longer tell whether the loop lasted the whole
    // run. A loop that ended early gets no comparison row.
    const bool loop_ran = loop.running();
    loop.stop();
    say("idle: %-16s cpu %.4f%%  %.1f us a cycle  %.2f wake-ups a cycle\n", "14-read C loop",
        loop_pct, loop_cycle, loop_woke);
    std::vector<double> pct(programs.size()), cycle(programs.size()), woke(programs.size());
    std::vector<long> rss(programs.size()), pss(programs.size());
    std::vector<int> threads(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // Memory and threads are read after the second counters, so the reading is not in the idle
        // figures, and before the windows close, while /proc still has the processes.
        const pid_t pid = open[i].child.pid();
        const uint64_t ns = used[i].cpu_ns;
        pct[i] = 100.0 * static_cast<double>(ns) / 1e9 / seconds;
        cycle[i] = static_cast<double>(ns) / 1000.0 / cycles;
        woke[i] = static_cast<double>(used[i].wakeups) / cycles;
        rss[i] = proc_kb(pid, "status", "VmRSS");
        pss[i] = proc_kb(pid, "smaps_rollup", "Pss");
        threads[i] = threads_of(pid);
        say("idle: %-16s cpu %.4f%%  %.1f us a cycle  %.2f wake-ups a cycle  rss %ld kB  pss %ld "
            "kB  threads %d\n",
            programs[i].label.c_str(), pct[i], cycle[i], woke[i], rss[i], pss[i], threads[i]);
    }
    // The bare window shares display 0 with Tonewell and so is closed through that display's
    // watch.
    for (std::size_t i = 0; i < programs.size(); ++i)
        close_window(open[i], i == bare_at ? *watches[0] : *watches[i]);

    if (bare)
        g_rows.push_back(
            {fmt("idle CPU per 120 ms cycle, the window on the simulated card (%d s)",
                 s.idle_seconds),
             fmt("%.1f us", cycle[0]),
             fmt("bare QMainWindow with a 120 ms QTimer, same display, %.1f us", cycle[bare_at]),
             fmt("%.2fx", cycle[0] / cycle[bare_at]), "<= 1.5x",
             yes_no(cycle[0] <= 1.5 * cycle[bare_at])});
    // Index 2 is the ALSA entry of window_programs. The loop makes the same reads without a
    // window, so the quotient shows what the window adds.
    if (loop_ran && loop_cycle > 0)
        g_rows.push_back(
            {"idle CPU per cycle, the window through ALSA + plugin", fmt("%.1f us", cycle[2]),
             fmt("the C loop of the 14 reads through the plugin, %.1f us", loop_cycle),
             fmt("%.2fx", cycle[2] / loop_cycle), "<= 1.6x", yes_no(cycle[2] <= 1.6 * loop_cycle)});
    // Each limit has 0.05 to spare over the printed one, so a stray wake-up now and then does not
    // miss it: over 250 cycles that is about 12 of them.
    g_rows.push_back({"wake-ups per cycle, all threads (voluntary context switches)",
                      fmt("simulated card %.2f, through ALSA %.2f", woke[0], woke[2]),
                      bare ? fmt("bare window %.2f, C loop %.2f", woke[bare_at], loop_woke)
                           : fmt("C loop %.2f", loop_woke),
                      "-", "simulated card <= 2, through ALSA <= 3",
                      yes_no(woke[0] <= 2.05 && woke[2] <= 3.05)});

    // QasMixer's share can be 0 when it sleeps through the run; words then take the place of a
    // division by zero.
    auto cpu_ratio = [&](double mine) {
        return pct[1] > 0 ? fmt("%.2fx", mine / pct[1]) : std::string("QasMixer used none");
    };
    g_rows.push_back({fmt("idle CPU of the open window over %d s, poller running", s.idle_seconds),
                      fmt("%.3f%% of one core", pct[0]), fmt("QasMixer %.4f%%", pct[1]),
                      cpu_ratio(pct[0]), "under 0.2%", yes_no(pct[0] < 0.2)});
    g_rows.push_back({"the same, Tonewell through ALSA + plugin", fmt("%.3f%%", pct[2]),
                      fmt("QasMixer %.4f%%", pct[1]), cpu_ratio(pct[2]), "under 0.2%",
                      yes_no(pct[2] < 0.2)});
    // Compared in whole kB as twice Tonewell's against QasMixer's, which needs no rounding; the
    // MiB are for reading only.
    g_rows.push_back({"resident memory of the open window (VmRSS, after the idle run)",
                      fmt("%.1f MiB", rss[0] / 1024.0), fmt("QasMixer %.1f MiB", rss[1] / 1024.0),
                      fmt("%.2fx", static_cast<double>(rss[0]) / rss[1]), "half (0.5x)",
                      yes_no(rss[0] * 2 <= rss[1])});
    g_rows.push_back({"proportional memory (Pss)", fmt("%.1f MiB", pss[0] / 1024.0),
                      fmt("QasMixer %.1f MiB", pss[1] / 1024.0),
                      fmt("%.2fx", static_cast<double>(pss[0]) / pss[1]), "(figure)", "-"});
}

// An outside change to Master, until the window writes it back: its change handler runs
// only when the slider moved, so the write-back is the window showing the value.
void bench_latency(const Settings& s, const World& w) {
    say("latency: %d outside changes to Master\n", s.changes);
    const std::unique_ptr<Following> f = follow(w, "latency");
    if (!f)
        return;
    // A fixed seed gives the same values and pauses on every run, so runs can be compared.
    std::mt19937 rng(20240611);
    std::vector<double> lat;
    int missed = 0;
    int32_t value = f->card->get(14, 0);
    for (int i = 0; i < s.changes; ++i) {
        // Steps on by 1 to 40 and wraps within 0 to 64: 50 with a step of 31 makes 81, which
        // becomes 16. As the step is never a multiple of 65, the new value differs from the last,
        // which the write-back needs.
        value = (value + 1 + static_cast<int32_t>(rng() % 40)) % 65;
        // The clock is read as soon as the write-back is found, so the figure includes up to a 200
        // us step of looking. A change not written back within 3 s is counted as missed and adds
        // no time.
        if (const auto put = put_until_written_back(*f->card, value, 3s, 200us))
            lat.push_back(ms_between(*put, Clock::now()));
        else
            ++missed;
        // A pause of 0 to 119 ms lets the changes fall at varied points of the poller's period
        // instead of in step with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
    }
    close_window(f->o, f->x);
    const double worst = maximum(lat);
    // A worst case of 180 ms is printed as 1.50 passes. One missed change is enough to fail the
    // verdict, since its time is not in the maximum.
    g_rows.push_back({fmt("outside change to the window showing it, %d changes", s.changes),
                      fmt("median %.1f ms, max %.1f ms%s", median(lat), worst,
                          missed ? fmt(", %d never shown", missed).c_str() : ""),
                      "-", fmt("max = %.2f passes", worst / 120.0), "max within 240 ms",
                      yes_no(missed == 0 && worst <= 240.0)});
}

// The poller's real period.  Each outside change is made as soon as the window has
// written the last one back, so every change is shown by the very next pass: the time
// from one write-back to the next is one period of the poller.
void bench_period(const Settings& s, const World& w) {
    say("period: %d passes seen through write-backs\n", s.periods);
    const std::unique_ptr<Following> f = follow(w, "period");
    if (!f)
        return;
    std::vector<double> periods;
    Clock::time_point last_seen{};
    int32_t value = f->card->get(14, 0);
    // Runs one time more than the periods wanted: the first change only sets last_seen, and each
    // later one closes a period.
    for (int i = 0; i <= s.periods; ++i) {
        // Swaps between 10 and 11, going to 10 from any other starting value, so that every put
        // moves the slider.
        value = value == 10 ? 11 : 10;
        // Looks every 100 us, since a late sighting shifts the end of one period and the start of
        // the next.
        if (!put_until_written_back(*f->card, value, 5s, 100us)) {
            say("period: a change was never shown\n");
            // The periods gathered so far are kept, and the row states how many there were.
            break;
        }
        const auto now = Clock::now();
        if (i > 0)
            periods.push_back(ms_between(last_seen, now));
        last_seen = now;
    }
    close_window(f->o, f->x);
    // Nothing was measured when the first or second change was not shown; the minimum below needs
    // at least one element.
    if (periods.empty())
        return;
    const double least = *std::min_element(periods.begin(), periods.end());
    // The factor is the median over 120: 126 ms is printed as 1.05x.
    g_rows.push_back(
        {fmt("poller period, from write-back to write-back (%zu passes)", periods.size()),
         fmt("median %.1f ms (%.1f to %.1f)", median(periods), least, maximum(periods)), "-",
         fmt("%.2fx the design's 120 ms", median(periods) / 120.0), "(figure)", "-"});
}

} // namespace tonewell::bench
