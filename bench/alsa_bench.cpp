// What going through ALSA costs, on the simulated card behind the plugin:
//  - one refresh pass (the poller's 14 reads) through the ALSA backend, against the
//    same through the sim backend, in this process;
//  - a profile restore, `tonewell PROFILE` through ALSA, against `amixer -q -s` fed the
//    same 25 writes as cset lines, and against `amixer info`, which opens the same
//    control device, prints the card's name and ends: the floor for any program that
//    uses the device.  Each run a process of its own, the three run alternately.
// With --servers, the same on a real PipeWire of its own (the `pipewire` device) instead:
//  - one refresh pass through the pipewire plugin, against 14 plain libasound reads;
//  - `tonewell PROFILE` against `amixer -q -D pipewire -s` with the same element writes;
//  - the idle CPU of the open window on `pipewire`, on a private Xvfb.
// Prints figures; asserts nothing.  Works in a folder of its own, removed at the end.
//
// usage: tonewell-bench-alsa [--refreshes N] [--runs N] [--servers [--idle SECONDS]]

#include "bench/bench_support.h"
#include "driver/backend.h"
#include "driver/mapping/default_card.h"
#include "driver/sim/sim_card.h"
#include "tests/support/pipewire_session.h"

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
    for (const ElementInfo& e : elements())
        values[static_cast<std::size_t>(e.id - 1)] = {e.initial[0], e.initial[1]};
    std::string out;
    for (const Write& w : kRestore) {
        const ElementInfo& e = *find_element(w.id);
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

double refresh_us(Backend& b, int passes) {
    int64_t sink = 0;
    const auto start = Clock::now();
    for (int p = 0; p < passes; ++p)
        for (const auto& [id, ch] : kRefresh)
            sink += b.get_value(0, id, ch);
    const double us = ms_since(start) * 1000.0 / passes;
    if (sink < 0)
        std::fprintf(stderr, "tonewell-bench-alsa: some reads failed\n");
    return us;
}

// CPU time of a process so far (all its threads), from schedstat.
double cpu_ms(pid_t pid) {
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (f >> run)
                ns += run;
        }
        ::closedir(d);
    }
    return ns / 1e6;
}

// The sound server part: a PipeWire of its own, the `pipewire` device.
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
    ::setenv("TONEWELL_ALSA_DEVICE", "pipewire", 1);
    set_driver_messages(false);

    auto alsa = make_alsa_backend();
    refresh_us(*alsa, 100);
    std::vector<double> through;
    for (int block = 0; block < 10; ++block)
        through.push_back(refresh_us(*alsa, std::max(refreshes / 100, 1)));
    alsa.reset();
    std::printf("refresh pass on `pipewire`, %d passes, in process:\n", refreshes / 10);
    std::printf("  alsa backend + plugin   %8.2f us per pass (Master's 2 reads; the rest absent)\n",
                median(through));

    // The profile's writes that reach this device, as the apply leaves them.
    std::ofstream(dir + "/p.twf", std::ios::binary) << profile_bytes();
    const std::string lines = "cset iface=MIXER,name='Master Playback Volume' 51200,51200\n"
                              "cset iface=MIXER,name='Master Playback Switch' off\n"
                              "cset iface=MIXER,name='Capture Volume' 10570,12684\n"
                              "cset iface=MIXER,name='Capture Switch' on\n";
    const std::vector<std::string> tonewell = {bin + "/tonewell", dir + "/p.twf"};
    const std::vector<std::string> amixer = {"amixer", "-q", "-D", "pipewire", "-s"};
    std::vector<double> t_tonewell, t_amixer;
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        failures += run(tonewell, "") != 0;
        t_tonewell.push_back(ms_since(start));
        start = Clock::now();
        failures += run(amixer, lines) != 0;
        t_amixer.push_back(ms_since(start));
    }
    std::printf("profile restore on `pipewire`, a process per run, %d runs each, alternating:\n",
                runs);
    std::printf("  tonewell PROFILE        median %7.2f ms  mean %7.2f ms\n", median(t_tonewell),
                mean(t_tonewell));
    std::printf("  amixer -q -s (4 cset)   median %7.2f ms  mean %7.2f ms\n", median(t_amixer),
                mean(t_amixer));
    std::printf("  tonewell / amixer       %7.2fx (median)\n",
                median(t_tonewell) / std::max(median(t_amixer), 1e-9));
    if (failures)
        std::fprintf(stderr, "tonewell-bench-alsa: %d runs failed\n", failures);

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
    const double before = cpu_ms(window.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double used = cpu_ms(window.pid()) - before;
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
        std::vector<double> through_alsa, through_sim;
        for (int block = 0; block < 10; ++block) {
            through_alsa.push_back(refresh_us(*alsa, std::max(refreshes / 10, 1)));
            through_sim.push_back(refresh_us(*sim, std::max(refreshes / 10, 1)));
        }
        std::printf("refresh pass, 14 reads, %d passes each, in process:\n", refreshes);
        std::printf("  alsa backend + plugin   %8.2f us per pass  (%.3f us per read)\n",
                    median(through_alsa), median(through_alsa) / 14);
        std::printf("  sim backend             %8.2f us per pass  (%.3f us per read)\n",
                    median(through_sim), median(through_sim) / 14);

        std::printf("  alsa / sim              %8.1fx\n",
                    median(through_alsa) / std::max(median(through_sim), 1e-9));

        const std::vector<std::string> tonewell = {bin + "/tonewell", dir + "/p.twf"};
        const std::vector<std::string> amixer = {"amixer", "-q", "-D", "tonewell", "-s"};
        const std::vector<std::string> open_only = {"amixer", "-D", "tonewell", "info"};
        const std::string lines = cset_lines();
        std::vector<double> t_tonewell, t_amixer, t_true, t_open;
        bool wrong = false;
        for (int r = 0; r < runs; ++r) {
            auto bare = Clock::now();
            run({"true"}, "");
            t_true.push_back(ms_since(bare));
            card->reset();
            auto start = Clock::now();
            const int a = run(tonewell, "");
            t_tonewell.push_back(ms_since(start));
            wrong = wrong || a != 0 || !card_holds_restore(*card);
            card->reset();
            start = Clock::now();
            const int b = run(amixer, lines);
            t_amixer.push_back(ms_since(start));
            wrong = wrong || b != 0 || !card_holds_restore(*card);
            card->reset();
            start = Clock::now();
            const int c = run(open_only, "");
            t_open.push_back(ms_since(start));
            wrong = wrong || c != 0;
            if (b != 0 && r == 0)
                std::fprintf(stderr,
                             "tonewell-bench-alsa: amixer failed (status %d); a sanitized "
                             "build's plugin cannot load into amixer, use a plain build\n",
                             b);
        }
        std::printf("profile restore, %zu writes through ALSA, a process per run, %d runs each, "
                    "alternating:\n",
                    kRestore.size(), runs);
        std::printf("  tonewell PROFILE        median %7.2f ms  mean %7.2f ms\n",
                    median(t_tonewell), mean(t_tonewell));
        std::printf("  amixer -q -s (%zu cset)  median %7.2f ms  mean %7.2f ms\n", kRestore.size(),
                    median(t_amixer), mean(t_amixer));
        std::printf("  amixer info (open only) median %7.2f ms  mean %7.2f ms\n", median(t_open),
                    mean(t_open));
        std::printf("  /bin/true, for scale    median %7.2f ms  mean %7.2f ms\n", median(t_true),
                    mean(t_true));
        std::printf("  amixer / tonewell       %7.2fx (median)\n",
                    median(t_amixer) / std::max(median(t_tonewell), 1e-9));
        std::printf("  tonewell / open only    %7.2fx (median)\n",
                    median(t_tonewell) / std::max(median(t_open), 1e-9));
        if (wrong) {
            std::fprintf(stderr, "tonewell-bench-alsa: a run failed or left the card wrong\n");
            status = 1;
        }
    }
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "tonewell-bench-alsa: could not remove %s\n", dir.c_str());
    return status;
}
