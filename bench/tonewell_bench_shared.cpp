// What the sections of tonewell-bench share (tonewell_bench.h).

#include "bench/tonewell_bench.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::bench {

// Fractional milliseconds, negative when b lies before a.
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// max_element gives end() on an empty vector, which must not be dereferenced; bench_latency comes
// here with one when no change was written back.
double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

std::string yes_no(bool met) {
    return met ? "**met**" : "**missed**";
}

// R_OK asks whether this process may read the path, not whether it may run it; the same test
// serves for programs and for openbox's ready file.
bool exists(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

// One entry per thread, keyed by its directory name under /proc/PID/task. A process that has gone
// gives an empty map, which used_between sums to zero.
Use use_of(pid_t pid) {
    Use use;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return use;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        TaskUse& t = use[e->d_name];
        std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
        // The first field of schedstat is the thread's time on a CPU in nanoseconds.
        sched >> t.cpu_ns;
        std::ifstream f(tasks + "/" + e->d_name + "/status");
        std::string line;
        // The match must be at the start of the line, or "nonvoluntary_ctxt_switches:" would count
        // too. The label is 24 characters long, and strtoull skips the blanks after it.
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.wakeups = std::strtoull(line.c_str() + 24, nullptr, 10);
    }
    ::closedir(d);
    return use;
}

// What the threads alive at `after` used since `before` (all of it for a new one).
TaskUse used_between(const Use& before, const Use& after) {
    TaskUse sum;
    // Only threads in `after` are walked, so one that ended in between adds nothing.
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const TaskUse then = was == before.end() ? TaskUse{} : was->second;
        // The counters are unsigned; taking off at most `now` keeps a smaller later reading at 0
        // (5 now, 8 before) instead of wrapping round to a huge number.
        sum.cpu_ns += now.cpu_ns - std::min(now.cpu_ns, then.cpu_ns);
        sum.wakeups += now.wakeups - std::min(now.wakeups, then.wakeups);
    }
    return sum;
}

// A field of /proc/PID/status or smaps_rollup, in kB.
long proc_kb(pid_t pid, const char* file, const std::string& field) {
    // atol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120. A process, file
    // or field that is not there gives -1.
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The Threads line is a plain count, so proc_kb's number is used as it stands.
int threads_of(pid_t pid) {
    return static_cast<int>(proc_kb(pid, "status", "Threads"));
}

// Fills in the paths, writes the ALSA configuration and the profile, and points this process's own
// environment at the new directory. When mkdtemp fails, dir stays as it was and the destructor has
// no new directory to remove.
bool World::make(const std::string& bin_dir) {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/tonewell-bench.XXXXXX";
    if (!::mkdtemp(tmpl))
        return false;
    dir = tmpl;
    bin = bin_dir;
    card = dir + "/card";
    profile = dir + "/p.twf";
    plugin = bin + "/../lib/alsa-lib/libasound_module_ctl_tonewell.so";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything is started.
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
World::~World() {
    // An empty dir means there is no directory to remove, and rm must not run on an empty path.
    if (!dir.empty()) {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            say("tonewell-bench: could not remove %s\n", dir.c_str());
    }
}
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
    // The time covers the program's whole life, from before its start until run_to_end returns.
    const auto start = Clock::now();
    const int status = run_to_end(argv, o, 20s);
    const auto end = Clock::now();
    return status == 0 ? ms_between(start, end) : -1.0;
}

std::optional<std::string> figures_of(const World& w, const char* section, const char* program,
                                      const std::vector<std::string>& args,
                                      std::chrono::seconds limit, const char* what) {
    // Nothing comes back when the program is not there or ends with a status other than 0; callers
    // then leave out their section's rows.
    const std::string tool = w.path(program);
    if (!exists(tool)) {
        say("%s: %s not built; skipped\n", section, tool.c_str());
        return std::nullopt;
    }
    std::vector<std::string> argv = {tool};
    std::string shown = tool;
    for (const std::string& a : args) {
        argv.push_back(a);
        shown += " " + a;
    }
    say("%s: %s\n", section, shown.c_str());
    ChildOptions o;
    // The output files lie in the World's directory and go when it does.
    o.stdout_path = w.dir + "/" + section + "-bench.out";
    o.stderr_path = w.dir + "/" + section + "-bench.err";
    if (run_to_end(argv, o, limit) != 0) {
        say("%s: the %s benchmark failed\n", section, what);
        return std::nullopt;
    }
    std::ifstream f(o.stdout_path);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    std::fputs(text.c_str(), stderr);
    return text;
}

bool find_number(const std::string& text, const std::string& label, const std::string& unit,
                 double* out) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(label);
        if (at == std::string::npos)
            continue;
        // Only what follows the label is split into words, and a word counts only if strtod uses
        // it up whole. The word after a number is taken as its unit: for "ms", "4 cset 12.5 ms"
        // passes over 4 and gives 12.5. With no match on a line the search goes on to later ones,
        // and `out` is left alone when none matches.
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
    // The cut is made at the marker itself, so whatever stands before it on its line is left out.
    const auto at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}

} // namespace tonewell::bench
