#pragma once

// What the sections of tonewell-bench share: a run's settings, the table's rows, the
// private world every section runs in, what a process has used, and the open window.
// Each section is a file of its own (tonewell_bench_*.cpp); the options and the table
// are in tonewell_bench.cpp.

#include "bench/bench_support.h"
#include "tests/support/x_watch.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tonewell::bench {

using namespace tonewell::test;
using namespace std::chrono_literals;

struct Settings {
    std::string bin;
    std::string listing = TONEWELL_SOURCE_DIR "/tests/data/cards/19-emu10k1-sblive-2002.txt";
    std::set<std::string> only;
    int cli_rounds = 400;
    int start_rounds = 12;
    int managed_rounds = 20;
    int idle_seconds = 30;
    int changes = 50;
    int alsa_runs = 60;
    int passes = 2000;
    int periods = 40;
    int server_runs = 40;
    int server_idle = 30;
    bool wanted(const std::string& s) const { return only.empty() || only.count(s) > 0; }
};

// A row of the table, a figure beside its floor or peer; in the order the sections add
// them.
struct Row {
    std::string what, tonewell, peer, ratio, target, met;
};

inline std::vector<Row> g_rows;

// Progress, on stderr; a figure's text.
void say(const char* fmt, auto... args) {
    std::fprintf(stderr, fmt, args...);
    std::fflush(stderr);
}

std::string fmt(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

double ms_between(Clock::time_point a, Clock::time_point b);
double maximum(const std::vector<double>& v);
std::string yes_no(bool met);
bool exists(const std::string& path);

// What every thread of a process has used so far: CPU time (schedstat) and wake-ups.
// A wake-up is a time a thread went to sleep of its own accord and was woken
// (voluntary_ctxt_switches; preemptions by other work are not the program's): the one
// meaning of the word in every figure.  By thread, so that a span is counted over the
// threads alive at its end: a thread that ends in between (Qt's pooled threads end
// after 30 s idle) would take what it used before the span out of a process's sum.
struct TaskUse {
    uint64_t cpu_ns = 0;
    uint64_t wakeups = 0;
};
using Use = std::map<std::string, TaskUse>;

Use use_of(pid_t pid);

// What the threads alive at `after` used since `before` (all of it for a new one).
TaskUse used_between(const Use& before, const Use& after);

// A field of /proc/PID/status or smaps_rollup, in kB.
long proc_kb(pid_t pid, const char* file, const std::string& field);

int threads_of(pid_t pid);

// The private world of one run: card, profile, ALSA setup, runtime folder, all removed
// at the end.
struct World {
    std::string dir, card, profile, bin, plugin;

    bool make(const std::string& bin_dir);
    ~World();
    std::string path(const std::string& name) const { return bin + "/" + name; }
};

// A program's environment on the simulated card, and through ALSA on the plugin.
ChildOptions sim_env();
ChildOptions alsa_env();

// One timed run of a short command: milliseconds, or a negative number on failure.
double timed_run(const std::vector<std::string>& argv, const ChildOptions& o);

// What one of the benchmark programs beside this one prints, run to its end with its
// output kept in the world's folder (SECTION-bench.out, .err) and passed on to stderr;
// nothing, said under `section`, when it is not built or fails.
std::optional<std::string> figures_of(const World& w, const char* section, const char* program,
                                      const std::vector<std::string>& args,
                                      std::chrono::seconds limit, const char* what);

// What the benchmark programs print: the first number after `label` on a line that
// holds it, followed by `unit` when one is given.
bool find_number(const std::string& text, const std::string& label, const std::string& unit,
                 double* out);
// The text from the first line that holds `marker` on; empty when none does.
std::string after(const std::string& text, const std::string& marker);

// The open window (tonewell_bench_window.cpp).
struct Program {
    std::string label;
    std::vector<std::string> argv;
    ChildOptions env;
};

// The programs whose windows are measured: Tonewell on the simulated card, QasMixer,
// and Tonewell through ALSA when asked.
std::vector<Program> window_programs(const World& w, bool with_alsa_tonewell);

// Starts a program on the display and waits for its window.
struct Opened {
    Child child;
    xcb_window_t window = 0;
    double start_ms = -1;
};

Opened open_window(const Program& p, const std::string& display, XWatch& x);
void close_window(Opened& o, XWatch& x);

// The sections, each adding its rows.
void bench_cli(const Settings& s, const World& w);     // tonewell_bench_cli.cpp
void bench_alsa(const Settings& s, const World& w);    // tonewell_bench_alsa.cpp
void bench_servers(const Settings& s, const World& w); // tonewell_bench_servers.cpp
void bench_pass(const Settings& s, const World& w);    // tonewell_bench_pass.cpp
// tonewell_bench_window.cpp
void bench_start(const Settings& s, const World& w, bool with_qasmixer);
void bench_start_managed(const Settings& s, const World& w);
void bench_idle(const Settings& s, const World& w);
void bench_latency(const Settings& s, const World& w);
void bench_period(const Settings& s, const World& w);
void bench_keep(const Settings& s, const World& w, bool window); // tonewell_bench_keep.cpp
void bench_tray(const Settings& s, const World& w);              // tonewell_bench_tray.cpp

} // namespace tonewell::bench
