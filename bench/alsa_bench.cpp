// What going through ALSA costs, on the simulated card behind the plugin:
//  - one refresh pass (the poller's 14 reads) through the ALSA backend, against the
//    same through the sim backend, and against the elements it reads read inline with
//    libasound on a handle of this process's own (the floor: what is left is the
//    handoff to the deadline worker and the mapping); beside it one empty job's round
//    trip through a DeadlineCall, the handoff alone;
//  - a profile restore, `tonewell PROFILE` through ALSA, against a C program that
//    opens the same control device and closes it (tonewell-bench-ctl open: the floor for
//    any program that uses the device), a C program making the same 25 reads and writes
//    by name (tonewell-bench-ctl apply: what the writes themselves cost), `amixer -q -s`
//    fed the same 25 writes as cset lines, and `amixer info`.  Each run a process of its
//    own, all run alternately;
//  - `tonewell PROFILE` and `--check` on `pipewire` with a server that takes every
//    connection and never answers (tests/support/hung_server.h), spawn to exit, beside
//    the same apply as a mode that keeps the deadline worker runs it (`--hold`, which
//    gives each hung call up and goes on).
// With --servers, the same on a real PipeWire of its own (the `pipewire` and `pulse`
// devices) instead:
//  - one refresh pass through each plugin;
//  - `tonewell PROFILE` against the device's open and close and against
//    `amixer -q -D DEVICE -s` with the same element writes;
//  - the idle CPU of the open window on `pipewire`, on a private Xvfb.
// Prints figures; asserts nothing.  Works in a folder of its own, removed at the end.
//
// usage: tonewell-bench-alsa [--refreshes N] [--runs N] [--servers [--idle SECONDS]]

#include "bench/bench_support.h"
#include "driver/alsa/deadline_call.h"
#include "driver/backend.h"
#include "driver/mapping/default_card.h"
#include "driver/sim/sim_card.h"
#include "tests/support/hung_server.h"
#include "tests/support/pipewire_session.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using tonewell::bench::executable_folder;
using tonewell::bench::median;

using namespace tonewell::driver;
using Clock = std::chrono::steady_clock;

// The poller's reads, in its order.
constexpr std::array<std::array<int32_t, 2>, 14> kRefresh = {{
    {14, 0},
    {15, 0},
    {2, 0},
    {2, 1},
    {4, 0},
    {4, 1},
    {1, 0},
    {1, 1},
    {3, 0},
    {3, 1},
    {6, 0},
    {6, 1},
    {7, 0},
    {7, 1},
}};

struct Write {
    int32_t id, channel, value;
};

// A restore's 25 writes in the command line's order, with values unlike the initial ones;
// the input source last.
constexpr std::array<Write, 25> kRestore = {{
    {1, 0, 10}, {1, 1, 20}, {2, 0, 0}, {2, 1, 1},  {3, 0, 30}, {3, 1, 40},  {4, 0, 1},
    {4, 1, 0},  {6, 0, 3},  {6, 1, 4}, {7, 0, 1},  {7, 1, 0},  {14, 0, 50}, {15, 0, 0},
    {8, 0, 5},  {8, 1, 6},  {9, 0, 0}, {9, 1, 1},  {10, 0, 7}, {10, 1, 8},  {11, 0, 1},
    {11, 1, 1}, {5, 0, 2},  {5, 1, 2}, {13, 0, 1},
}};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Runs a program with the given input on stdin, output dropped; gives its exit status.
int run(const std::vector<std::string>& args, const std::string& input) {
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        return -1;
    }
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0)
        std::perror("tonewell-bench-alsa: write");
    ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The restore as amixer lines: each write sets its whole element as it stands after it.
std::string cset_lines() {
    std::array<std::array<int32_t, 2>, kElementCount> values{};
    for (const ElementInfo& e : default_card_elements())
        values[static_cast<std::size_t>(e.id - 1)] = {e.initial[0], e.initial[1]};
    std::string out;
    for (const Write& w : kRestore) {
        const ElementInfo& e = *default_card_element(w.id);
        auto& v = values[static_cast<std::size_t>(w.id - 1)];
        v[static_cast<std::size_t>(w.channel)] = w.value;
        out += "cset iface=MIXER,name='" + std::string(e.name) +
               "',index=" + std::to_string(e.index) + " " + std::to_string(v[0]);
        if (e.channels == 2)
            out += "," + std::to_string(v[1]);
        out += "\n";
    }
    return out;
}

std::string profile_bytes() {
    std::string p(33, '\0');
    p.replace(0, 4, "TWF\x1b");
    // Byte offsets of the restore's writes, in its order; id 5 takes byte 30 twice.
    constexpr std::array<int, 25> offsets = {4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17, 19,
                                             20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 30, 31};
    for (std::size_t i = 0; i < kRestore.size(); ++i)
        p[static_cast<std::size_t>(offsets[i])] = static_cast<char>(kRestore[i].value);
    return p;
}

bool card_holds_restore(SimCard& card) {
    for (const Write& w : kRestore)
        if (card.get(w.id, w.channel) != w.value)
            return false;
    return true;
}

// Passes as the window makes them: one batch, its 14 answers handed back with it.
double refresh_us(Backend& b, int passes) {
    std::array<ValueRead, kRefresh.size()> reads{};
    for (std::size_t i = 0; i < reads.size(); ++i)
        reads[i] = {kRefresh[i][0], kRefresh[i][1]};
    std::array<ReadAnswer, kRefresh.size()> answers{};
    bool answered = false;
    int64_t sink = 0;
    const auto start = Clock::now();
    for (int p = 0; p < passes; ++p) {
        b.begin_reads(reads, answers, answered);
        for (const ReadAnswer& a : answers)
            sink += a.failed ? -1 : a.value;
        b.end_reads();
    }
    const double us = ms_since(start) * 1000.0 / passes;
    if (sink < 0)
        std::fprintf(stderr, "tonewell-bench-alsa: some reads failed\n");
    return us;
}

// The same passes one at a time, with a pause between them long enough for the deadline
// worker to fall asleep, as it does between the poller's passes: only the passes are timed.
double cold_refresh_us(Backend& b, int passes) {
    std::vector<double> each;
    for (int p = 0; p < passes; ++p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        each.push_back(refresh_us(b, 1));
    }
    return median(each);
}

// The elements a pass reads, each once, read inline with libasound on a handle of this
// process's own: what a pass has to do on the device, with no handoff.
double inline_reads_us(const char* device, int passes, bool cold) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, device, 0) < 0)
        return -1;
    snd_ctl_elem_value_t* v = nullptr;
    snd_ctl_elem_value_alloca(&v);
    constexpr unsigned kElements[] = {14, 15, 2, 4, 1, 3, 6, 7};
    std::vector<double> each;
    for (int p = 0; p < passes; ++p) {
        if (cold)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        for (unsigned numid : kElements) {
            snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
            snd_ctl_elem_value_set_numid(v, numid);
            snd_ctl_elem_read(ctl, v);
        }
        each.push_back(ms_since(start) * 1000.0);
    }
    snd_ctl_close(ctl);
    return median(each);
}

// One empty job through a DeadlineCall: the handoff alone, back to back (the worker
// still spinning for work) and one at a time (the worker asleep).
double handoff_us(int calls, bool cold) {
    DeadlineCall deadline;
    std::vector<double> each;
    for (int i = 0; i < calls; ++i) {
        if (cold)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        deadline.call([](std::unique_ptr<WorkerOwned>&, CallValues) { return 0; });
        each.push_back(ms_since(start) * 1000.0);
    }
    return median(each);
}

// CPU time of each thread of a process so far, from schedstat, by thread id.
std::map<std::string, double> cpu_ms_by_thread(pid_t pid) {
    std::map<std::string, double> ms;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (f >> run)
                ms[e->d_name] = run / 1e6;
        }
        ::closedir(d);
    }
    return ms;
}

// What the threads alive at the end used since `before`: a thread that ended in
// between (Qt's pooled threads end when idle) would take its earlier time out of a sum.
double cpu_ms_since(pid_t pid, const std::map<std::string, double>& before) {
    double used = 0;
    for (const auto& [tid, now] : cpu_ms_by_thread(pid)) {
        const auto was = before.find(tid);
        used += now - (was == before.end() ? 0 : std::min(now, was->second));
    }
    return used;
}

// The profile restore on one device, a process per run, alternating: `tonewell PROFILE`,
// the C program that opens the device and closes it, and amixer with `lines`.
struct Restore {
    std::vector<double> tonewell, open_close, amixer, amixer_info, by_name;
    int failures = 0;
};

// `set_lines`: the writes for `tonewell-bench-ctl set`, on a device whose elements are not
// the default card's; empty: `tonewell-bench-ctl apply`, the default card's 25.
Restore restore_runs(const std::string& bin, const std::string& dir, const std::string& device,
                     const std::string& lines, int runs, SimCard* card, bool with_info,
                     const std::string& set_lines = {}) {
    const std::vector<std::string> tonewell = {bin + "/tonewell", dir + "/p.twf"};
    const std::vector<std::string> open_close = {bin + "/tonewell-bench-ctl", "open", device};
    const std::vector<std::string> amixer = {"amixer", "-q", "-D", device, "-s"};
    const std::vector<std::string> info = {"amixer", "-D", device, "info"};
    const std::vector<std::string> by_name = {bin + "/tonewell-bench-ctl",
                                              set_lines.empty() ? "apply" : "set", device};
    Restore r;
    for (int i = -2; i < runs; ++i) {
        const bool kept = i >= 0;
        if (card)
            card->reset();
        auto start = Clock::now();
        int status = run(tonewell, "");
        if (kept)
            r.tonewell.push_back(ms_since(start));
        r.failures += status != 0 || (card && !card_holds_restore(*card));
        start = Clock::now();
        status = run(open_close, "");
        if (kept)
            r.open_close.push_back(ms_since(start));
        r.failures += status != 0;
        if (card)
            card->reset();
        start = Clock::now();
        status = run(amixer, lines);
        if (kept)
            r.amixer.push_back(ms_since(start));
        r.failures += status != 0 || (card && !card_holds_restore(*card));
        if (status != 0 && i == -2)
            std::fprintf(stderr,
                         "tonewell-bench-alsa: amixer failed (status %d); a sanitized "
                         "build's plugin cannot load into amixer, use a plain build\n",
                         status);
        if (with_info) {
            start = Clock::now();
            status = run(info, "");
            if (kept)
                r.amixer_info.push_back(ms_since(start));
            r.failures += status != 0;
        }
        // The same reads and writes by name, inline in a C program: what the writes
        // themselves cost on this device.
        if (card)
            card->reset();
        start = Clock::now();
        status = run(by_name, set_lines);
        if (kept)
            r.by_name.push_back(ms_since(start));
        r.failures += status != 0 || (card && !card_holds_restore(*card));
    }
    return r;
}

void print_restore(const Restore& r, const std::string& device, std::size_t writes) {
    std::printf("  tonewell PROFILE        median %7.2f ms  mean %7.2f ms\n", median(r.tonewell),
                mean(r.tonewell));
    std::printf("  open and close (C)      median %7.2f ms  mean %7.2f ms  (tonewell-bench-ctl "
                "open %s)\n",
                median(r.open_close), mean(r.open_close), device.c_str());
    std::printf("  amixer -q -s (%zu cset)  median %7.2f ms  mean %7.2f ms\n", writes,
                median(r.amixer), mean(r.amixer));
    if (!r.amixer_info.empty())
        std::printf("  amixer info (open only) median %7.2f ms  mean %7.2f ms\n",
                    median(r.amixer_info), mean(r.amixer_info));
    if (!r.by_name.empty())
        std::printf("  reads and writes (C)    median %7.2f ms  mean %7.2f ms  (tonewell-bench-ctl "
                    "apply %s)\n",
                    median(r.by_name), mean(r.by_name), device.c_str());
    std::printf("  tonewell / open-close   %7.2fx (median)\n",
                median(r.tonewell) / std::max(median(r.open_close), 1e-9));
    std::printf("  tonewell / amixer       %7.2fx (median)\n",
                median(r.tonewell) / std::max(median(r.amixer), 1e-9));
    if (!r.by_name.empty())
        std::printf("  tonewell / C by name    %7.2fx (median)\n",
                    median(r.tonewell) / std::max(median(r.by_name), 1e-9));
    if (r.failures)
        std::fprintf(stderr, "tonewell-bench-alsa: %d runs failed on %s\n", r.failures,
                     device.c_str());
}

// A key binding's notch: `tonewell --master up` (down on every other round, so that
// neither ends at a stop) against `amixer -q -D DEVICE sset Master 5%+` (5%-) on the same
// device, beside the device's open and close; a process per run, alternating.  With no
// session bus, as amixer has none: nothing is shown, what is left of the on-screen level
// is its look for a bus.
struct Notch {
    std::vector<double> tonewell, amixer, open_close;
    int failures = 0;
};

Notch notch_runs(const std::string& bin, const std::string& dir, const std::string& device,
                 int runs) {
    const std::string bus_before = std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                       ? std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                       : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-session-bus").c_str(), 1);
    const std::vector<std::string> open_close = {bin + "/tonewell-bench-ctl", "open", device};
    Notch r;
    for (int i = -2; i < runs; ++i) {
        const bool kept = i >= 0;
        const bool up = (i & 1) == 0;
        auto start = Clock::now();
        int status = run({bin + "/tonewell", "-D", device, "--master", up ? "up" : "down"}, "");
        if (kept)
            r.tonewell.push_back(ms_since(start));
        r.failures += status != 0;
        start = Clock::now();
        status = run({"amixer", "-q", "-D", device, "sset", "Master", up ? "5%+" : "5%-"}, "");
        if (kept)
            r.amixer.push_back(ms_since(start));
        r.failures += status != 0;
        start = Clock::now();
        status = run(open_close, "");
        if (kept)
            r.open_close.push_back(ms_since(start));
        r.failures += status != 0;
    }
    if (bus_before.empty())
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_before.c_str(), 1);
    return r;
}

bool bench_notch(const std::string& bin, const std::string& dir, const std::string& device,
                 int runs) {
    const Notch r = notch_runs(bin, dir, device, runs);
    std::printf("a key binding's notch on Master through ALSA, a process per run, %d runs each, "
                "alternating:\n",
                runs);
    std::printf("  tonewell --master up    median %7.2f ms  mean %7.2f ms\n", median(r.tonewell),
                mean(r.tonewell));
    std::printf("  amixer -q sset Master 5%%+ median %7.2f ms  mean %7.2f ms\n", median(r.amixer),
                mean(r.amixer));
    std::printf("  open and close (C)      median %7.2f ms  mean %7.2f ms  (the floor)\n",
                median(r.open_close), mean(r.open_close));
    std::printf("  tonewell / amixer       %7.2fx (median; target <= 1.1x)\n",
                median(r.tonewell) / std::max(median(r.amixer), 1e-9));
    std::printf("  tonewell / open-close   %7.2fx (median)\n",
                median(r.tonewell) / std::max(median(r.open_close), 1e-9));
    if (r.failures)
        std::fprintf(stderr, "tonewell-bench-alsa: %d notch runs failed on %s\n", r.failures,
                     device.c_str());
    return r.failures == 0;
}

// The apply and the check on a server that never answers; false when a run did not end
// as a hung device's does (status 2).
bool bench_hung_server(const std::string& bin, const std::string& dir, int runs) {
    if (!alsa_defines_ctl("pipewire")) {
        std::printf("hung server: skipped, no ctl.pipewire in the ALSA configuration\n");
        return true;
    }
    tonewell::test::HungServer server(dir + "/run");
    if (!server.error().empty()) {
        std::fprintf(stderr, "tonewell-bench-alsa: %s\n", server.error().c_str());
        return false;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime_before = runtime ? runtime : "";
    server.use_here();
    ::setenv("TONEWELL_ALSA_DEVICE", "pipewire", 1);
    const std::string profile = dir + "/p.twf";
    const std::vector<std::vector<std::string>> commands = {
        {bin + "/tonewell", profile},
        {bin + "/tonewell", "--check", profile},
        {bin + "/tonewell", "--hold", "1", profile},
    };
    std::vector<std::vector<double>> took(commands.size());
    int failures = 0;
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const auto start = Clock::now();
            failures += run(commands[c], "") != 2;
            took[c].push_back(ms_since(start) / 1000);
        }
    ::setenv("TONEWELL_ALSA_DEVICE", "tonewell", 1);
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", runtime_before.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::printf("apply on a hung server (`pipewire`, a server that never answers), a process "
                "per run, %d runs each, alternating:\n",
                runs);
    std::printf("  tonewell PROFILE        median %7.3f s\n", median(took[0]));
    std::printf("  tonewell --check        median %7.3f s\n", median(took[1]));
    std::printf("  with the worker (--hold) median %7.3f s\n", median(took[2]));
    if (failures)
        std::fprintf(stderr, "tonewell-bench-alsa: %d runs on the hung server did not end with "
                             "status 2\n",
                     failures);
    return failures == 0;
}

// The sound server part: a PipeWire of its own, the `pipewire` and `pulse` devices.
int bench_servers(int refreshes, int runs, int idle_seconds, const std::string& bin,
                  const std::string& dir) {
    using tonewell::test::PipewireSession;
    if (const std::string why = PipewireSession::missing(); !why.empty()) {
        std::printf("sound servers: skipped, %s\n", why.c_str());
        return 0;
    }
    PipewireSession pw;
    if (!pw.start()) {
        std::fprintf(stderr, "tonewell-bench-alsa: %s\n", pw.error().c_str());
        return 1;
    }
    pw.use_here();
    // The profile's writes that reach these devices, as the apply leaves them.
    std::ofstream(dir + "/p.twf", std::ios::binary) << profile_bytes();
    const std::string lines = "cset iface=MIXER,name='Master Playback Volume' 51200,51200\n"
                              "cset iface=MIXER,name='Master Playback Switch' off\n"
                              "cset iface=MIXER,name='Capture Volume' 10570,12684\n"
                              "cset iface=MIXER,name='Capture Switch' on\n";
    const std::string set_lines = "Master Playback Volume=51200,51200\n"
                                  "Master Playback Switch=off\n"
                                  "Capture Volume=10570,12684\n"
                                  "Capture Switch=on,on\n";
    int failures = 0;
    for (const char* device : {"pipewire", "pulse"}) {
        ::setenv("TONEWELL_ALSA_DEVICE", device, 1);
        auto alsa = make_alsa_backend();
        refresh_us(*alsa, 100);
        std::vector<double> through;
        for (int block = 0; block < 10; ++block)
            through.push_back(refresh_us(*alsa, std::max(refreshes / 100, 1)));
        const double cold = cold_refresh_us(*alsa, 200);
        alsa.reset();
        std::printf("refresh pass on `%s`, %d passes, in process:\n", device, refreshes / 10);
        std::printf("  alsa backend + plugin   %8.2f us per pass (Master's 2 reads; the rest "
                    "absent)\n",
                    median(through));
        std::printf("  one at a time           %8.2f us per pass (2 ms apart, the worker "
                    "asleep)\n",
                    cold);

        const Restore r = restore_runs(bin, dir, device, lines, runs, nullptr, false, set_lines);
        std::printf("profile restore on `%s`, a process per run, %d runs each, alternating:\n",
                    device, runs);
        print_restore(r, device, 4);
        failures += r.failures;
    }
    ::setenv("TONEWELL_ALSA_DEVICE", "pipewire", 1);

    // The open window, left alone: what its poller costs on this device.
    tonewell::test::Xvfb x;
    if (!x.ok()) {
        std::printf("idle window on `pipewire`: skipped, no Xvfb\n");
        return failures ? 1 : 0;
    }
    tonewell::test::ChildOptions o;
    o.env = pw.env();
    o.unset_env = pw.unset_env();
    o.env["DISPLAY"] = x.display();
    o.env["TONEWELL_DRIVER"] = "alsa";
    o.env["TONEWELL_ALSA_DEVICE"] = "pipewire";
    tonewell::test::Child window({bin + "/tonewell"}, o);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto before = cpu_ms_by_thread(window.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double used = cpu_ms_since(window.pid(), before);
    const double wall = ms_since(start);
    if (!window.running()) {
        std::fprintf(stderr, "tonewell-bench-alsa: the window ended: %s\n", window.err().c_str());
        return 1;
    }
    std::printf("idle window on `pipewire`, %d s:\n", idle_seconds);
    std::printf("  tonewell (ALSA, pipewire) %6.3f %% of a core (%.1f ms CPU)\n",
                100.0 * used / wall, used);
    return failures ? 1 : 0;
}

int parse_count(const char* text, int fallback) {
    const int n = std::atoi(text);
    return n > 0 ? n : fallback;
}

} // namespace

int main(int argc, char** argv) {
    int refreshes = 20000;
    int runs = 40;
    int idle_seconds = 30;
    bool servers = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--servers") == 0)
            servers = true;
        else if (value && std::strcmp(argv[i], "--refreshes") == 0)
            refreshes = parse_count(argv[++i], refreshes);
        else if (value && std::strcmp(argv[i], "--runs") == 0)
            runs = parse_count(argv[++i], runs);
        else if (value && std::strcmp(argv[i], "--idle") == 0)
            idle_seconds = parse_count(argv[++i], idle_seconds);
    }
    const std::string bin = executable_folder();
    const std::string plugin = bin + "/../lib/alsa-lib/libasound_module_ctl_tonewell.so";
    if (::access(plugin.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "tonewell-bench-alsa: no plugin at %s; build it first\n",
                     plugin.c_str());
        return 1;
    }

    char folder[] = "/tmp/tonewell-bench-alsa.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("tonewell-bench-alsa: mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    std::ofstream(dir + "/.asoundrc")
        << "ctl_type.tonewell { lib \"" << plugin << "\" }\nctl.tonewell { type tonewell }\n";
    std::ofstream(dir + "/p.twf", std::ios::binary) << profile_bytes();
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("TONEWELL_SIM_CARD", (dir + "/card").c_str(), 1);
    ::setenv("TONEWELL_ALSA_DEVICE", "tonewell", 1);
    ::setenv("TONEWELL_DRIVER", "alsa", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");

    int status = 0;
    std::string error;
    auto card = servers ? nullptr : SimCard::open(&error);
    if (servers) {
        status = bench_servers(refreshes, runs, idle_seconds, bin, dir);
    } else if (!card) {
        std::fprintf(stderr, "tonewell-bench-alsa: %s\n", error.c_str());
        status = 1;
    } else {
        auto alsa = make_alsa_backend();
        auto sim = make_sim_backend();
        refresh_us(*alsa, 100); // opens the device, looks the elements up
        refresh_us(*sim, 100);
        std::vector<double> through_alsa, through_sim, inline_reads;
        for (int block = 0; block < 10; ++block) {
            through_alsa.push_back(refresh_us(*alsa, std::max(refreshes / 10, 1)));
            through_sim.push_back(refresh_us(*sim, std::max(refreshes / 10, 1)));
            inline_reads.push_back(inline_reads_us("tonewell", std::max(refreshes / 10, 1), false));
        }
        const double cold_alsa = cold_refresh_us(*alsa, 400);
        const double cold_inline = inline_reads_us("tonewell", 400, true);
        std::printf("refresh pass, 14 reads, %d passes each, in process:\n", refreshes);
        std::printf("  alsa backend + plugin   %8.2f us per pass  (%.3f us per read)\n",
                    median(through_alsa), median(through_alsa) / 14);
        std::printf("  sim backend             %8.2f us per pass  (%.3f us per read)\n",
                    median(through_sim), median(through_sim) / 14);
        std::printf("  alsa / sim              %8.1fx\n",
                    median(through_alsa) / std::max(median(through_sim), 1e-9));
        std::printf("  8 element reads inline  %8.2f us per pass  (libasound, this thread, the "
                    "same device)\n",
                    median(inline_reads));
        std::printf("one pass at a time, 2 ms apart (the deadline worker asleep), 400 each:\n");
        std::printf("  alsa backend + plugin   %8.2f us per pass\n", cold_alsa);
        std::printf("  8 element reads inline  %8.2f us per pass\n", cold_inline);
        std::printf("  handoff and mapping     %8.2f us per pass (the difference)\n",
                    cold_alsa - cold_inline);
        std::printf("one empty job through a DeadlineCall, 2000 each:\n");
        std::printf("  back to back            %8.2f us\n", handoff_us(2000, false));
        std::printf("  2 ms apart              %8.2f us\n", handoff_us(2000, true));

        const Restore r = restore_runs(bin, dir, "tonewell", cset_lines(), runs, card.get(), true);
        std::printf("profile restore, %zu writes through ALSA, a process per run, %d runs each, "
                    "alternating:\n",
                    kRestore.size(), runs);
        print_restore(r, "tonewell", kRestore.size());
        if (r.failures) {
            std::fprintf(stderr, "tonewell-bench-alsa: a run failed or left the card wrong\n");
            status = 1;
        }
        if (!bench_notch(bin, dir, "tonewell", runs * 2))
            status = 1;
        if (!bench_hung_server(bin, dir, std::max(runs / 6, 3)))
            status = 1;
    }
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "tonewell-bench-alsa: could not remove %s\n", dir.c_str());
    return status;
}
