// Tonewell against what a user would pick instead, side by side in one run.  Every
// comparison alternates the two commands and gives medians and their ratio; the table
// goes to stdout (Markdown), progress to stderr.  Everything runs in a folder of its
// own, on a simulated card of its own and private X servers, all removed at the end.
//
// usage: tonewell-bench [--quick] [--bin DIR] [--listing FILE]
//                       [--only cli,alsa,servers,pass,start,idle,latency,period,keep]
// The listing (an `amixer contents` of a large card, by default the largest one the tests
// hold) is the card of a second window start.

#include "bench/bench_support.h"
#include "driver/sim/sim_card.h"
#include "tests/support/x_watch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tonewell::bench::executable_folder;
using tonewell::bench::median;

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

struct Row {
    std::string what, tonewell, peer, ratio, target, met;
};

std::vector<Row> g_rows;

void say(const char* fmt, auto... args) {
    std::fprintf(stderr, fmt, args...);
    std::fflush(stderr);
}

std::string fmt(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

std::string yes_no(bool met) {
    return met ? "**met**" : "**missed**";
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

// CPU time of every thread of a process, in nanoseconds.
uint64_t cpu_ns(pid_t pid) {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
        uint64_t ns = 0;
        if (f >> ns)
            total += ns;
    }
    ::closedir(d);
    return total;
}

// A field of /proc/PID/status or smaps_rollup, in kB.
long proc_kb(pid_t pid, const char* file, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Wake-ups of every thread of a process so far: each time one went to sleep of its own
// accord (voluntary_ctxt_switches); preemptions by other work are not the program's.
uint64_t wakeups(pid_t pid) {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(tasks + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::strtoull(line.c_str() + 24, nullptr, 10);
    }
    ::closedir(d);
    return total;
}

int threads_of(pid_t pid) {
    return static_cast<int>(proc_kb(pid, "status", "Threads"));
}

// The private world of one run: card, profile, ALSA setup, runtime folder.
struct World {
    std::string dir, card, profile, bin, plugin;

    bool make(const std::string& bin_dir) {
        char tmpl[] = "/tmp/tonewell-bench.XXXXXX";
        if (!::mkdtemp(tmpl))
            return false;
        dir = tmpl;
        bin = bin_dir;
        card = dir + "/card";
        profile = dir + "/p.twf";
        plugin = bin + "/../lib/alsa-lib/libasound_module_ctl_tonewell.so";
        std::ofstream(dir + "/.asoundrc")
            << "ctl_type.tonewell { lib \"" << plugin << "\" }\nctl.tonewell { type tonewell }\n";
        // A profile unlike the card's initial values, inside every range.
        const uint8_t bytes[33] = {'T', 'W', 'F', 0x1B, 30, 31, 1,  0, 1, 20, 21, 0, 1, 1, 0, 5, 7,
                                   1,   1,   0,   44,   1,  10, 11, 1, 0, 9,  8,  0, 1, 1, 2, 0};
        std::ofstream(profile, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("TONEWELL_SIM_CARD", card.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("ALSA_CONFIG_PATH");
        ::unsetenv("TONEWELL_ALSA_DEVICE");
        ::chmod(dir.c_str(), 0700);
        return true;
    }
    ~World() {
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0)
                say("tonewell-bench: could not remove %s\n", dir.c_str());
        }
    }
    std::string path(const std::string& name) const { return bin + "/" + name; }
};

ChildOptions sim_env() {
    ChildOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"}};
    return o;
}

ChildOptions alsa_env() {
    ChildOptions o;
    o.env = {{"TONEWELL_DRIVER", "alsa"}, {"TONEWELL_ALSA_DEVICE", "tonewell"}};
    return o;
}

// One timed run of a short command: milliseconds, or a negative number on failure.
double timed_run(const std::vector<std::string>& argv, const ChildOptions& o) {
    const auto start = Clock::now();
    const int status = run_to_end(argv, o, 20s);
    const auto end = Clock::now();
    return status == 0 ? ms_between(start, end) : -1.0;
}

// --- command line -------------------------------------------------------------------

// The writes one apply makes on a fresh default card, from the card's journal.
int writes_of_one_apply(const World& w) {
    std::string error;
    auto card = tonewell::driver::SimCard::open_path(w.card, &error);
    if (!card)
        return -1;
    card->reset();
    card->clear_journal();
    if (timed_run({w.path("tonewell"), w.profile}, sim_env()) < 0)
        return -1;
    return static_cast<int>(card->journal().size());
}

void bench_cli(const Settings& s, const World& w) {
    say("cli: tonewell PROFILE against open-and-exit, %d rounds\n", s.cli_rounds);
    const std::vector<std::string> tonewell = {w.path("tonewell"), w.profile};
    const std::vector<std::string> floor = {w.path("tonewell-bench-open-exit"), w.profile};
    const int writes = writes_of_one_apply(w);
    std::vector<double> a, b;
    for (int r = -10; r < s.cli_rounds; ++r) {
        const double ta = timed_run(tonewell, sim_env());
        const double tb = timed_run(floor, sim_env());
        if (ta < 0 || tb < 0) {
            say("cli: a run failed\n");
            return;
        }
        if (r >= 0) {
            a.push_back(ta);
            b.push_back(tb);
        }
    }
    const double ratio = median(a) / median(b);
    g_rows.push_back(
        {fmt("`tonewell PROFILE`, simulated card, %d writes (median of %d)", writes, s.cli_rounds),
         fmt("%.3f ms", median(a)), fmt("open-and-exit %.3f ms", median(b)), fmt("%.2fx", ratio),
         "<= 1.25x", yes_no(ratio <= 1.25)});
}

// --- ALSA, from the driver's own benchmark ------------------------------------------

bool find_number(const std::string& text, const std::string& label, const std::string& unit,
                 double* out) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(label);
        if (at == std::string::npos)
            continue;
        std::istringstream rest(line.substr(at + label.size()));
        std::string word;
        while (rest >> word) {
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (end != word.c_str() && *end == '\0') {
                std::string u;
                rest >> u;
                if (unit.empty() || u == unit) {
                    *out = v;
                    return true;
                }
            }
        }
    }
    return false;
}

// The text from the first line that holds `marker` on; empty when none does.
std::string after(const std::string& text, const std::string& marker) {
    const auto at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}

void bench_alsa(const Settings& s, const World& w) {
    const std::string tool = w.path("tonewell-bench-alsa");
    if (!exists(tool)) {
        say("alsa: %s not built; skipped\n", tool.c_str());
        return;
    }
    say("alsa: %s --runs %d\n", tool.c_str(), s.alsa_runs);
    ChildOptions o;
    o.stdout_path = w.dir + "/alsa-bench.out";
    o.stderr_path = w.dir + "/alsa-bench.err";
    const std::vector<std::string> argv = {tool, "--runs", std::to_string(s.alsa_runs)};
    if (run_to_end(argv, o, 600s) != 0) {
        say("alsa: the ALSA benchmark failed\n");
        return;
    }
    std::ifstream f(o.stdout_path);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    std::fputs(text.c_str(), stderr);
    double alsa_us = 0, sim_us = 0, tw_ms = 0, am_ms = 0, open_ms = 0;
    if (find_number(text, "alsa backend + plugin", "us", &alsa_us) &&
        find_number(text, "sim backend", "us", &sim_us))
        g_rows.push_back({"one refresh pass (one batch for its 14 reads), passes back to back, "
                          "ALSA backend + plugin against `sim`",
                          fmt("%.2f us", alsa_us), fmt("sim %.2f us", sim_us),
                          fmt("%.1fx the cost", alsa_us / sim_us), "(figure)", "-"});
    double cold = 0, floor = 0, job = 0;
    const std::string one_at_a_time = after(text, "one pass at a time");
    if (find_number(one_at_a_time, "handoff and mapping", "us", &cold) &&
        find_number(after(text, "one empty job"), "2 ms apart", "us", &job))
        g_rows.push_back({"what the batch handoff costs one refresh pass through ALSA + plugin "
                          "(a pass 2 ms after the last, against the same element reads inline "
                          "on a handle of its own)",
                          fmt("%.2f us", cold),
                          find_number(one_at_a_time, "8 element reads inline", "us", &floor)
                              ? fmt("reads inline %.2f us; one empty job %.2f us", floor, job)
                              : std::string("-"),
                          "-", "(figure)", "-"});
    const std::string restore = after(text, "profile restore");
    if (!find_number(restore, "tonewell PROFILE", "ms", &tw_ms))
        return;
    if (double by_name = 0; find_number(restore, "reads and writes (C)", "ms", &by_name)) {
        const double ratio = tw_ms / by_name;
        g_rows.push_back({"`tonewell PROFILE` through ALSA + plugin (25 writes), against a C "
                          "program making the same 25 reads and writes by name inline",
                          fmt("%.3f ms", tw_ms), fmt("C by name %.3f ms", by_name),
                          fmt("%.2fx", ratio), "<= 1.05x", yes_no(ratio <= 1.05)});
    }
    if (find_number(restore, "amixer -q -s (25 cset)", "ms", &am_ms)) {
        const double ratio = tw_ms / am_ms;
        g_rows.push_back({"the same, against amixer with the same writes", fmt("%.3f ms", tw_ms),
                          fmt("`amixer -q -D tonewell -s`, 25 `cset` lines, %.3f ms", am_ms),
                          fmt("%.2fx", ratio), "<= 1.0x", yes_no(ratio <= 1.0)});
    }
    if (find_number(restore, "open and close (C)", "ms", &open_ms))
        g_rows.push_back({"the same, against a C program that opens the `tonewell` control "
                          "device and closes it (the floor of any program on it)",
                          fmt("%.3f ms", tw_ms), fmt("open and close %.3f ms", open_ms),
                          fmt("%.2fx", tw_ms / open_ms), "(figure)", "-"});
}

// --- the sound servers, from the driver's own benchmark ----------------------------

void bench_servers(const Settings& s, const World& w) {
    const std::string tool = w.path("tonewell-bench-alsa");
    if (!exists(tool)) {
        say("servers: %s not built; skipped\n", tool.c_str());
        return;
    }
    say("servers: %s --servers --runs %d --idle %d\n", tool.c_str(), s.server_runs, s.server_idle);
    ChildOptions o;
    o.stdout_path = w.dir + "/servers-bench.out";
    o.stderr_path = w.dir + "/servers-bench.err";
    const std::vector<std::string> argv = {tool,     "--servers",
                                           "--runs", std::to_string(s.server_runs),
                                           "--idle", std::to_string(s.server_idle)};
    if (run_to_end(argv, o, 1200s) != 0) {
        say("servers: the sound server benchmark failed\n");
        return;
    }
    std::ifstream f(o.stdout_path);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    std::fputs(text.c_str(), stderr);
    struct Target {
        const char* device;
        double ratio;  // against the C program making the same writes
        double amixer; // against amixer; 0: a figure
    };
    for (const Target& t : {Target{"pipewire", 1.1, 1.0}, Target{"pulse", 1.5, 0}}) {
        const std::string part = after(text, std::string("profile restore on `") + t.device + "`");
        double tw = 0, floor = 0, am = 0, by_name = 0;
        if (!find_number(part, "tonewell PROFILE", "ms", &tw))
            continue;
        if (find_number(part, "reads and writes (C)", "ms", &by_name))
            g_rows.push_back({fmt("`tonewell PROFILE` on `%s` (a PipeWire of its own), against a C "
                                  "program making the same writes by name",
                                  t.device),
                              fmt("%.2f ms", tw), fmt("C by name %.2f ms", by_name),
                              fmt("%.2fx", tw / by_name), fmt("<= %.2gx", t.ratio),
                              yes_no(tw <= t.ratio * by_name)});
        if (find_number(part, "amixer -q -s (4 cset)", "ms", &am))
            g_rows.push_back({fmt("the same, against `amixer -q -D %s -s` setting the same (4 "
                                  "`cset` lines)",
                                  t.device),
                              fmt("%.2f ms", tw), fmt("amixer %.2f ms", am), fmt("%.2fx", tw / am),
                              t.amixer > 0 ? fmt("<= %.2gx", t.amixer) : "(figure)",
                              t.amixer > 0 ? yes_no(tw <= t.amixer * am) : "-"});
        if (find_number(part, "open and close (C)", "ms", &floor))
            g_rows.push_back(
                {fmt("the same, against a C program that opens `%s` and closes it", t.device),
                 fmt("%.2f ms", tw), fmt("open and close %.2f ms", floor), fmt("%.2fx", tw / floor),
                 "(figure)", "-"});
    }
}

// --- one refresh pass, from its own benchmark --------------------------------------

void bench_pass(const Settings& s, const World& w) {
    const std::string tool = w.path("tonewell-bench-pass");
    if (!exists(tool)) {
        say("pass: %s not built; skipped\n", tool.c_str());
        return;
    }
    say("pass: %s\n", tool.c_str());
    ChildOptions o;
    o.stdout_path = w.dir + "/pass-bench.out";
    o.stderr_path = w.dir + "/pass-bench.err";
    const std::vector<std::string> argv = {tool, "--passes", std::to_string(s.passes)};
    if (run_to_end(argv, o, 600s) != 0) {
        say("pass: the pass benchmark failed\n");
        return;
    }
    std::ifstream f(o.stdout_path);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    std::fputs(text.c_str(), stderr);
    double steady = 0, moved = 0, preads = 0;
    if (find_number(text, "nothing moved", "us", &steady) &&
        find_number(text, "14 plain preads", "us", &preads)) {
        const double ratio = steady / preads;
        g_rows.push_back({"one refresh pass on the simulated card (window offscreen, in process), "
                          "against 14 plain `pread` calls on the same card file",
                          fmt("%.2f us", steady), fmt("14 `pread` of value slots %.2f us", preads),
                          fmt("%.2fx", ratio), "<= 1.0x", yes_no(ratio <= 1.0)});
    }
    if (double block = 0; find_number(text, "nothing moved", "us", &steady) &&
                          find_number(text, "one pread of the block", "us", &block))
        g_rows.push_back({"the same pass against one `pread` of the card file's live block, "
                          "from its counters to the last slot the pass reads",
                          fmt("%.2f us", steady), fmt("one `pread` %.2f us", block),
                          fmt("%.2fx", steady / block), "(figure)", "-"});
    if (find_number(text, "nothing moved", "us", &steady) &&
        find_number(text, "7 levels moved", "us", &moved))
        g_rows.push_back(
            {"one refresh pass on the simulated card: 14 reads, nothing moved / "
             "7 sliders moved and written back",
             fmt("%.1f us / %.1f us", steady, moved), "-",
             fmt("%.4f%% / %.4f%% of a 120 ms period", steady / 1200.0, moved / 1200.0), "(figure)",
             "-"});
}

// --- the open window ----------------------------------------------------------------

struct Program {
    std::string label;
    std::vector<std::string> argv;
    ChildOptions env;
};

std::vector<Program> window_programs(const World& w, bool with_alsa_tonewell) {
    std::vector<Program> p;
    p.push_back({"tonewell", {w.path("tonewell")}, sim_env()});
    p.push_back({"qasmixer", {"/usr/bin/qasmixer", "-n", "-D", "tonewell"}, ChildOptions{}});
    if (with_alsa_tonewell)
        p.push_back({"tonewell (ALSA)", {w.path("tonewell")}, alsa_env()});
    return p;
}

// A simulated card of its own made from a listing, the way a user makes one; gives its
// path, or empty when tonewell-card refused the listing.
std::string card_from_listing(const World& w, const std::string& listing, const char* name) {
    ChildOptions o = sim_env();
    const std::string card = w.dir + "/" + name;
    o.env["TONEWELL_SIM_CARD"] = card;
    o.stderr_path = w.dir + "/" + name + ".err";
    if (run_to_end({w.path("tonewell-card"), "reset", "--from", listing}, o, 20s) != 0)
        return {};
    return card;
}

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
    if (window_pid(x, win) == pid)
        return win;
    if (depth > 0)
        for (const xcb_window_t child : x.children(win))
            if (const xcb_window_t client = client_of(x, child, pid, depth - 1))
                return client;
    return 0;
}

// Starts a program on the display and waits for its window.
struct Opened {
    Child child;
    xcb_window_t window = 0;
    double start_ms = -1;
};

Opened open_window(const Program& p, const std::string& display, XWatch& x) {
    Opened o;
    ChildOptions env = p.env;
    env.env["DISPLAY"] = display;
    const auto start = Clock::now();
    o.child.start(p.argv, env);
    const auto end = start + 30s;
    while (Clock::now() < end) {
        Clock::time_point seen;
        const xcb_window_t win = x.wait_mapped(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), &seen);
        if (!win)
            break;
        if (const xcb_window_t client = client_of(x, win, static_cast<uint32_t>(o.child.pid()))) {
            o.window = client;
            o.start_ms = ms_between(start, seen);
            break;
        }
    }
    return o;
}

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
    auto programs = window_programs(w, true);
    if (!with_qasmixer)
        programs.erase(programs.begin() + 1);
    const std::size_t default_at = 0, qasmixer_at = with_qasmixer ? 1 : 0,
                      alsa_at = qasmixer_at + 1;
    const std::string big_card = card_from_listing(w, s.listing, "listing-card");
    const std::string listing_name = s.listing.substr(s.listing.rfind('/') + 1);
    if (big_card.empty()) {
        say("start: tonewell-card could not make a card from %s\n", s.listing.c_str());
    } else {
        Program big{"tonewell (" + listing_name + ")", {w.path("tonewell")}, sim_env()};
        big.env.env["TONEWELL_SIM_CARD"] = big_card;
        programs.push_back(big);
    }
    std::vector<std::vector<double>> times(programs.size());
    for (int r = -2; r < s.start_rounds; ++r) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            Opened o = open_window(programs[i], xvfb.display(), x);
            if (o.start_ms < 0) {
                say("start: %s did not map a window\n", programs[i].label.c_str());
                return;
            }
            std::this_thread::sleep_for(300ms);
            close_window(o, x);
            if (r >= 0)
                times[i].push_back(o.start_ms);
        }
    }
    const double tw = median(times[default_at]), twa = median(times[alsa_at]);
    if (with_qasmixer) {
        const double qa = median(times[qasmixer_at]);
        g_rows.push_back(
            {fmt("window start, exec to mapped under Xvfb (median of %d)", s.start_rounds),
             fmt("%.1f ms", tw), fmt("QasMixer %.1f ms", qa), fmt("%.2fx", tw / qa), "half (0.5x)",
             yes_no(tw <= qa / 2)});
        g_rows.push_back({"the same, Tonewell through ALSA + plugin", fmt("%.1f ms", twa),
                          fmt("QasMixer %.1f ms", qa), fmt("%.2fx", twa / qa), "half (0.5x)",
                          yes_no(twa <= qa / 2)});
    }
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
    const std::string ready = w.dir + "/openbox-ready";
    ChildOptions wm_env;
    wm_env.env["DISPLAY"] = xvfb.display();
    Child wm({"openbox", "--sm-disable", "--startup", "touch " + ready}, wm_env);
    const auto wm_deadline = Clock::now() + 30s;
    while (!exists(ready) && Clock::now() < wm_deadline)
        std::this_thread::sleep_for(20ms);
    if (!exists(ready)) {
        say("start: openbox did not start\n");
        return;
    }
    Opened first = open_window(window_programs(w, false)[0], xvfb.display(), x);
    if (!first.window) {
        say("start: tonewell did not map a window under openbox\n");
        return;
    }
    const Geometry g = x.geometry(first.window);
    close_window(first, x);
    const std::string size = fmt("%dx%d", g.width, g.height);
    const std::vector<Program> programs = {
        window_programs(w, false)[0],
        {"bare", {w.path("tonewell-bench-bare-window"), size}, ChildOptions{}},
        {"bare + QLabel", {w.path("tonewell-bench-bare-window"), size, "--label"}, ChildOptions{}},
    };
    std::vector<std::vector<double>> times(programs.size());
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
    std::vector<Opened> open(programs.size() + (bare ? 1 : 0));
    for (std::size_t i = 0; i < programs.size(); ++i) {
        servers.push_back(std::make_unique<Xvfb>());
        if (!servers.back()->ok()) {
            say("idle: no Xvfb\n");
            return;
        }
        watches.push_back(std::make_unique<XWatch>(servers.back()->display()));
        open[i] = open_window(programs[i], servers.back()->display(), *watches.back());
        if (!open[i].window) {
            say("idle: %s did not map a window\n", programs[i].label.c_str());
            return;
        }
    }
    const std::size_t bare_at = programs.size();
    if (bare) {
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
        programs.push_back(p);
    }
    // The floor: a C loop of the poller's 14 reads every 120 ms through the plugin.
    Child loop;
    loop.start({w.path("tonewell-bench-ctl"), "loop", "tonewell"}, alsa_env());
    std::this_thread::sleep_for(3s);
    std::vector<uint64_t> before(programs.size()), woke_before(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        before[i] = cpu_ns(open[i].child.pid());
        woke_before[i] = wakeups(open[i].child.pid());
    }
    const uint64_t loop_before = cpu_ns(loop.pid());
    const uint64_t loop_woke_before = wakeups(loop.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.idle_seconds));
    const double seconds = ms_between(t0, Clock::now()) / 1000.0;
    const double cycles = seconds * 1000.0 / 120.0;
    const uint64_t loop_ns = cpu_ns(loop.pid()) - loop_before;
    const double loop_pct = 100.0 * static_cast<double>(loop_ns) / 1e9 / seconds;
    const double loop_cycle = static_cast<double>(loop_ns) / 1000.0 / cycles;
    const double loop_woke = static_cast<double>(wakeups(loop.pid()) - loop_woke_before) / cycles;
    const bool loop_ran = loop.running();
    loop.stop();
    say("idle: %-16s cpu %.4f%%  %.1f us a cycle  %.2f wake-ups a cycle\n", "14-read C loop",
        loop_pct, loop_cycle, loop_woke);
    std::vector<double> pct(programs.size()), cycle(programs.size()), woke(programs.size());
    std::vector<long> rss(programs.size()), pss(programs.size());
    std::vector<int> threads(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const pid_t pid = open[i].child.pid();
        const uint64_t ns = cpu_ns(pid) - before[i];
        pct[i] = 100.0 * static_cast<double>(ns) / 1e9 / seconds;
        cycle[i] = static_cast<double>(ns) / 1000.0 / cycles;
        woke[i] = static_cast<double>(wakeups(pid) - woke_before[i]) / cycles;
        rss[i] = proc_kb(pid, "status", "VmRSS");
        pss[i] = proc_kb(pid, "smaps_rollup", "Pss");
        threads[i] = threads_of(pid);
        say("idle: %-16s cpu %.4f%%  %.1f us a cycle  %.2f wake-ups a cycle  rss %ld kB  pss %ld "
            "kB  threads %d\n",
            programs[i].label.c_str(), pct[i], cycle[i], woke[i], rss[i], pss[i], threads[i]);
    }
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
    if (loop_ran && loop_cycle > 0)
        g_rows.push_back(
            {"idle CPU per cycle, the window through ALSA + plugin", fmt("%.1f us", cycle[2]),
             fmt("the C loop of the 14 reads through the plugin, %.1f us", loop_cycle),
             fmt("%.2fx", cycle[2] / loop_cycle), "<= 1.6x", yes_no(cycle[2] <= 1.6 * loop_cycle)});
    g_rows.push_back({"wake-ups per cycle, all threads (voluntary context switches)",
                      fmt("simulated card %.2f, through ALSA %.2f", woke[0], woke[2]),
                      bare ? fmt("bare window %.2f, C loop %.2f", woke[bare_at], loop_woke)
                           : fmt("C loop %.2f", loop_woke),
                      "-", "simulated card <= 2, through ALSA <= 3",
                      yes_no(woke[0] <= 2.05 && woke[2] <= 3.05)});

    auto cpu_ratio = [&](double mine) {
        return pct[1] > 0 ? fmt("%.2fx", mine / pct[1]) : std::string("QasMixer used none");
    };
    g_rows.push_back({fmt("idle CPU of the open window over %d s, poller running", s.idle_seconds),
                      fmt("%.3f%% of one core", pct[0]), fmt("QasMixer %.4f%%", pct[1]),
                      cpu_ratio(pct[0]), "under 0.2%", yes_no(pct[0] < 0.2)});
    g_rows.push_back({"the same, Tonewell through ALSA + plugin", fmt("%.3f%%", pct[2]),
                      fmt("QasMixer %.4f%%", pct[1]), cpu_ratio(pct[2]), "under 0.2%",
                      yes_no(pct[2] < 0.2)});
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
    std::string error;
    auto card = tonewell::driver::SimCard::open_path(w.card, &error);
    if (!card) {
        say("latency: %s\n", error.c_str());
        return;
    }
    card->reset();
    Xvfb xvfb;
    XWatch x(xvfb.display());
    Opened o = open_window(window_programs(w, false)[0], xvfb.display(), x);
    if (!o.window) {
        say("latency: no window\n");
        return;
    }
    std::this_thread::sleep_for(1s);
    std::mt19937 rng(20240611);
    std::vector<double> lat;
    int missed = 0;
    int32_t value = card->get(14, 0);
    for (int i = 0; i < s.changes; ++i) {
        value = (value + 1 + static_cast<int32_t>(rng() % 40)) % 65;
        const auto before = card->journal();
        const uint64_t last = before.empty() ? 0 : before.back().seq;
        const auto start = Clock::now();
        card->put(14, value, 0);
        // Ours is the first entry with the value; the window's is the second.
        bool seen = false;
        while (!seen && Clock::now() - start < 3s) {
            std::this_thread::sleep_for(200us);
            int matching = 0;
            for (const auto& e : card->journal())
                if (e.seq > last && e.id == 14 && e.channel == 0 && e.value == value)
                    ++matching;
            seen = matching >= 2;
        }
        if (seen)
            lat.push_back(ms_between(start, Clock::now()));
        else
            ++missed;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
    }
    close_window(o, x);
    const double worst = maximum(lat);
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
    std::string error;
    auto card = tonewell::driver::SimCard::open_path(w.card, &error);
    if (!card) {
        say("period: %s\n", error.c_str());
        return;
    }
    card->reset();
    Xvfb xvfb;
    XWatch x(xvfb.display());
    Opened o = open_window(window_programs(w, false)[0], xvfb.display(), x);
    if (!o.window) {
        say("period: no window\n");
        return;
    }
    std::this_thread::sleep_for(1s);
    std::vector<double> periods;
    Clock::time_point last_seen{};
    int32_t value = card->get(14, 0);
    for (int i = 0; i <= s.periods; ++i) {
        value = value == 10 ? 11 : 10;
        const auto before = card->journal();
        const uint64_t last = before.empty() ? 0 : before.back().seq;
        card->put(14, value, 0);
        bool seen = false;
        const auto start = Clock::now();
        while (!seen && Clock::now() - start < 5s) {
            std::this_thread::sleep_for(100us);
            int matching = 0;
            for (const auto& e : card->journal())
                if (e.seq > last && e.id == 14 && e.channel == 0 && e.value == value)
                    ++matching;
            seen = matching >= 2;
        }
        if (!seen) {
            say("period: a change was never shown\n");
            break;
        }
        const auto now = Clock::now();
        if (i > 0)
            periods.push_back(ms_between(last_seen, now));
        last_seen = now;
    }
    close_window(o, x);
    if (periods.empty())
        return;
    const double least = *std::min_element(periods.begin(), periods.end());
    g_rows.push_back(
        {fmt("poller period, from write-back to write-back (%zu passes)", periods.size()),
         fmt("median %.1f ms (%.1f to %.1f)", median(periods), least, maximum(periods)), "-",
         fmt("%.2fx the design's 120 ms", median(periods) / 120.0), "(figure)", "-"});
}

// --- keep ---------------------------------------------------------------------------

// Times the threads of a process were put to sleep and woken, voluntarily or not.
long wake_ups(pid_t pid) {
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string status = "task/" + std::string(e->d_name) + "/status";
        total += proc_kb(pid, status.c_str(), "voluntary_ctxt_switches") +
                 proc_kb(pid, status.c_str(), "nonvoluntary_ctxt_switches");
    }
    ::closedir(d);
    return total;
}

// `tonewell --keep` left alone on the simulated card and through the plugin, with the
// open window on the simulated card beside it over the same seconds: the window's
// poller wakes every 120 ms, the keep only when something happens.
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
    std::vector<long> before;
    for (Measured& m : runs)
        before.push_back(wake_ups(m.child.pid()));
    const long window_before = opened.window ? wake_ups(opened.child.pid()) : -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long window_woke = opened.window ? wake_ups(opened.child.pid()) - window_before : -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const bool alive = runs[i].child.running();
        const long woke = wake_ups(runs[i].child.pid()) - before[i];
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

std::set<std::string> split(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.insert(item);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    s.bin = executable_folder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            s.cli_rounds = 60;
            s.start_rounds = 3;
            s.managed_rounds = 4;
            s.idle_seconds = 5;
            s.changes = 10;
            s.alsa_runs = 10;
            s.passes = 200;
            s.periods = 10;
            s.server_runs = 10;
            s.server_idle = 5;
        } else if (a == "--bin" && i + 1 < argc) {
            s.bin = argv[++i];
        } else if (a == "--listing" && i + 1 < argc) {
            s.listing = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            s.only = split(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tonewell-bench [--quick] [--bin DIR] [--listing FILE] "
                                 "[--only cli,alsa,servers,pass,start,idle,latency,period,keep]\n");
            return 2;
        }
    }
    World w;
    if (!w.make(s.bin)) {
        say("tonewell-bench: cannot make a work folder\n");
        return 1;
    }
    const bool window = exists(s.bin + "/../lib/tonewell/tonewell-window.so");
    const bool qasmixer = exists("/usr/bin/qasmixer");
    if (s.wanted("cli"))
        bench_cli(s, w);
    if (s.wanted("alsa"))
        bench_alsa(s, w);
    if (s.wanted("servers"))
        bench_servers(s, w);
    if (s.wanted("pass"))
        bench_pass(s, w);
    if (!window)
        say("no window module: window figures skipped\n");
    if (!qasmixer)
        say("no /usr/bin/qasmixer (apt-get install qasmixer): QasMixer comparisons skipped\n");
    if (window && s.wanted("start")) {
        bench_start(s, w, qasmixer);
        bench_start_managed(s, w);
    }
    if (window && qasmixer && s.wanted("idle"))
        bench_idle(s, w);
    if (window && s.wanted("latency"))
        bench_latency(s, w);
    if (window && s.wanted("period"))
        bench_period(s, w);
    if (s.wanted("keep"))
        bench_keep(s, w, window);

    std::printf("| measure | Tonewell | against | ratio | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : g_rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.tonewell.c_str(),
                    r.peer.c_str(), r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    return g_rows.empty() ? 1 : 0;
}
