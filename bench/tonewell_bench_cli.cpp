// tonewell-bench's command line: `tonewell PROFILE` on the simulated card against a
// program that opens the profile and ends.

#include "bench/tonewell_bench.h"
#include "driver/sim/sim_card.h"

#include <string>
#include <vector>

namespace tonewell::bench {

namespace {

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

} // namespace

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

} // namespace tonewell::bench
