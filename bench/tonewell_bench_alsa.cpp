// tonewell-bench's ALSA figures, from the driver's own benchmark (tonewell-bench-alsa):
// a pass and a restore through the plugin against their floors and amixer.

#include "bench/tonewell_bench.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonewell::bench {

// Runs the separate benchmark program once, then picks its figures out of the printed text by
// label and turns them into table rows. A label that is not found costs the row that needs it, or
// just part of a cell; a failed run or a missing restore time ends the section early. Rows come
// out in the order they are pushed here.
void bench_alsa(const Settings& s, const World& w) {
    const std::optional<std::string> figures = figures_of(
        w, "alsa", "tonewell-bench-alsa", {"--runs", std::to_string(s.alsa_runs)}, 600s, "ALSA");
    // figures_of has already reported the reason under "alsa", so the section just adds no rows.
    if (!figures)
        return;
    const std::string& text = *figures;
    double alsa_us = 0, sim_us = 0, tw_ms = 0, am_ms = 0, open_ms = 0;
    // Both figures must be found before the ratio is formed, which keeps the initial 0 of sim_us
    // out of the division. With 30 us against 12 us the row reads "2.5x the cost".
    if (find_number(text, "alsa backend + plugin", "us", &alsa_us) &&
        find_number(text, "sim backend", "us", &sim_us))
        g_rows.push_back({"one refresh pass (one batch for its 14 reads), passes back to back, "
                          "ALSA backend + plugin against `sim`",
                          fmt("%.2f us", alsa_us), fmt("sim %.2f us", sim_us),
                          fmt("%.1fx the cost", alsa_us / sim_us), "(figure)", "-"});
    double cold = 0, floor = 0, job = 0;
    const std::string one_at_a_time = after(text, "one pass at a time");
    // The inline floor is optional: it is looked up while the row is being built, and when it is
    // absent the against column is "-". The condition runs before fmt reads floor, so the value is
    // filled in by then.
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
    // Cutting the text at a heading matters because labels recur: "open and close (C)" is looked
    // up again for the notch, and "tonewell PROFILE" for the hung server. The cut has no end, so
    // the first match after the heading counts.
    const std::string restore = after(text, "profile restore");
    // tw_ms is the numerator of the next three rows. Without it the function ends, and the notch
    // and hung server rows are not added either.
    if (!find_number(restore, "tonewell PROFILE", "ms", &tw_ms))
        return;
    if (double by_name = 0; find_number(restore, "reads and writes (C)", "ms", &by_name)) {
        const double ratio = tw_ms / by_name;
        // The target is tested on the unrounded ratio: 1.052 prints as "1.05x" but does not meet
        // 1.05.
        g_rows.push_back({"`tonewell PROFILE` through ALSA + plugin (25 writes), against a C "
                          "program making the same 25 reads and writes by name inline",
                          fmt("%.3f ms", tw_ms), fmt("C by name %.3f ms", by_name),
                          fmt("%.2fx", ratio), "<= 1.05x", yes_no(ratio <= 1.05)});
    }
    if (find_number(restore, "amixer -q -s (25 cset)", "ms", &am_ms)) {
        const double ratio = tw_ms / am_ms;
        // Being level with amixer is not enough here: 1.8 ms against 2.0 ms gives 0.90 and meets
        // the target, 1.00 does not.
        g_rows.push_back({"the same, against amixer with the same writes", fmt("%.3f ms", tw_ms),
                          fmt("`amixer -q -D tonewell -s`, 25 `cset` lines, %.3f ms", am_ms),
                          fmt("%.2fx", ratio), "<= 0.95x", yes_no(ratio <= 0.95)});
    }
    if (find_number(restore, "open and close (C)", "ms", &open_ms))
        g_rows.push_back({"the same, against a C program that opens the `tonewell` control "
                          "device and closes it (the floor of any program on it)",
                          fmt("%.3f ms", tw_ms), fmt("open and close %.3f ms", open_ms),
                          fmt("%.2fx", tw_ms / open_ms), "(figure)", "-"});
    const std::string notch = after(text, "a key binding's notch");
    if (double tw = 0, am = 0, floor_ms = 0;
        find_number(notch, "tonewell --master up", "ms", &tw) &&
        find_number(notch, "amixer -q sset Master 5%+", "ms", &am) &&
        find_number(notch, "open and close (C)", "ms", &floor_ms)) {
        const double ratio = tw / am;
        // Only the amixer ratio is judged; the open and close time is shown for scale, yet the row
        // is dropped without it.
        g_rows.push_back({"a key binding's notch: `tonewell --master up` through ALSA + plugin "
                          "(no session bus), against `amixer -q -D tonewell sset Master 5%+`",
                          fmt("%.3f ms", tw),
                          fmt("amixer %.3f ms; open and close %.3f ms", am, floor_ms),
                          fmt("%.2fx", ratio), "<= 1.1x", yes_no(ratio <= 1.1)});
    }
    const std::string hung = after(text, "apply on a hung server");
    // These figures are in seconds, and the target is an absolute time, so the ratio column stays
    // "-". Only apply_s is held to the limit; the other two are shown beside it.
    if (double apply_s = 0, check_s = 0, worker_s = 0;
        find_number(hung, "tonewell PROFILE", "s", &apply_s) &&
        find_number(hung, "tonewell --check", "s", &check_s) &&
        find_number(hung, "with the worker (--hold)", "s", &worker_s))
        g_rows.push_back({"`tonewell PROFILE` on `pipewire` with a server that takes every "
                          "connection and never answers, spawn to exit (status 2, one line)",
                          fmt("%.3f s", apply_s),
                          fmt("`--check` %.3f s; the apply with the deadline worker (`--hold 1`) "
                              "%.3f s",
                              check_s, worker_s),
                          "-", "<= 0.35 s", yes_no(apply_s <= 0.35)});
}

} // namespace tonewell::bench
